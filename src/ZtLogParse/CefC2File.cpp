#include "ZtLogParse/CefC2File.h"

#include "ZtLogParse/DeviceDeclarations.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <fstream>

namespace zt::lumivane {

namespace {

char const* const CEF_FILE_MODULE = "LogParse";
char const* const ROOT = "DEVICEMESSAGES";

XmlElement const* topLevelRoot(XmlDocument const& document) { return document.getElementByTagName(ROOT, 1); }

} // namespace

CefC2File::CefContentXml::CefContentXml(std::filesystem::path p) : path(std::move(p)) {}

CefC2File::CefContentXml::~CefContentXml() = default;

XmlElement const* CefC2File::CefContentXml::getRoot() const
{
    if (!document)
        return nullptr;
    if (XmlElement const* const root = topLevelRoot(*document))
        return root;
    return document->getDocumentElement();
}

CefC2File::CefC2File(VariableMapBase* variables, std::filesystem::path path, LuaState* lua,
                     std::filesystem::path contentRoot)
    : LumivaneFile("cef", "cef", "cef", variables, std::move(path), false, lua, std::move(contentRoot))
{
}

std::unique_ptr<XmlDocument> CefC2File::loadCefStart(std::string text, std::string& encoding)
{
    auto document = XmlDocument::create();
    document->load(std::move(text));
    if (std::string declared = declaredEncoding(*document); !declared.empty())
        encoding = std::move(declared);
    if (topLevelRoot(*document) == nullptr)
        Log::log(LogLevel::Warning, CEF_FILE_MODULE, fi18n("Missing root element DEVICEMESSAGES for cef file"));
    return document;
}

void CefC2File::init(LookupPtr const& lookup, std::set<std::string> const& listed, bool disableListed)
{
    {
        std::ifstream in(_file, std::ios::binary);
        if (!in)
            return;
    }
    bool const disabled = disableListed ? listed.count("cef") > 0 : listed.count("cef") == 0;
    if (disabled) {
        _status = AVAILABLE;
        return;
    }
    try {
        auto const directory = _file.parent_path();
        CefContentXml files[] = {CefContentXml(_file), CefContentXml(directory / "cef-tokens.xml"),
                                 CefContentXml(directory / "cef-custom.xml")};
        for (auto& content : files)
            loadHeaders(lookup, content);
        for (auto const& content : files)
            loadLookup(content.getRoot(), _variables, [this](std::string const& name) { addVariableName(name); });
        for (MessageDefinition* header : _headers) {
            if (auto* vendorMap = dynamic_cast<VendorMapFunction*>(header->messageIdFunction().get()))
                vendorMap->setMap(&deviceMappings());
            else
                Log::log(LogLevel::Warning, CEF_FILE_MODULE,
                         fi18n("CEF header %1% MessageID function not properly defined.", header->id()));
        }
        for (auto const& content : files)
            loadMessages(lookup, content);
        for (auto const& content : files)
            loadTypeParsing(content);
        finishedTypeLoading();
        _status = LOADED;
    } catch (Exception const& e) {
        Log::log(LogLevel::Failure, CEF_FILE_MODULE, fi18n("Loading content cef failed, it may be partially loaded. %1%",
                                                  e.message()));
    } catch (...) {
        Log::log(LogLevel::Failure, CEF_FILE_MODULE, fi18n("Loading content cef failed, it may be partially loaded."));
    }
}

void CefC2File::loadHeaders(LookupPtr const& lookup, CefContentXml& content)
{
    std::optional<std::string> text = readContentFile(content.path);
    if (!text)
        return;
    content.document = loadCefStart(std::move(*text), content.encoding);
    Log::log(LogLevel::Debug, CEF_FILE_MODULE, fi18n("Loading cef definitions from %1%", content.path.string()));
    XmlElement const* const root = content.getRoot();
    if (root == nullptr)
        return;
    for (XmlNode const* element : root->getElementsByTagName("VALUEMAP", XmlNode::MAX_DEPTH))
        insertValueMap(_failedValueMaps, _valueMaps, element);
    // Header content is never read as ISO-8859-1 text.
    readDefinitions(root->getElementsByTagName("HEADER", XmlNode::MAX_DEPTH), std::string(), lookup, _headers,
                    _failedHeaders);
}

void CefC2File::loadMessages(LookupPtr const& lookup, CefContentXml const& content)
{
    if (XmlElement const* const root = content.getRoot())
        readDefinitions(root->getElementsByTagName("MESSAGE", XmlNode::MAX_DEPTH), content.encoding, lookup,
                        _messages, _failedMessages);
}

void CefC2File::loadTypeParsing(CefContentXml const& content)
{
    if (XmlElement const* const root = content.getRoot())
        loadTypeParsing(root, content.path.filename().string());
}

} // namespace zt::lumivane
