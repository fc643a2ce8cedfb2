#pragma once

// The legacy CEF content: "cef.xml" with its "cef-tokens.xml" and "cef-custom.xml" overlays in the
// "cef" device directory, read as one device file (CEF headers and messages) that is also the CEF
// lookup of the content.

#include "ZtLogParse/CefLookup.h"
#include "ZtLogParse/LumivaneFile.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace zt {
class XmlDocument;
}

namespace zt::lumivane {

class CefC2File : public LumivaneFile, public CefLookup {
public:
    // One of the three files while it is read.
    struct CefContentXml {
        explicit CefContentXml(std::filesystem::path p);
        ~CefContentXml();

        // The top-level DEVICEMESSAGES element, else the document element; null without a document.
        XmlElement const* getRoot() const;

        std::filesystem::path path;
        std::unique_ptr<XmlDocument> document;
        std::string encoding;
    };

    // `path` is the directory's "cef.xml"; with a content root, every file read must lie inside it.
    CefC2File(VariableMapBase* variables, std::filesystem::path path, LuaState* lua = nullptr,
              std::filesystem::path contentRoot = {});

    void init(LookupPtr const& lookup, std::set<std::string> const& listed, bool disableListed) override;

    void loadHeaders(LookupPtr const& lookup, CefContentXml& content);
    void loadMessages(LookupPtr const& lookup, CefContentXml const& content);
    // The typed-parsing content of one of the files; each file adds to the selectors and typed
    // variables of the ones before it.
    void loadTypeParsing(CefContentXml const& content);
    using LumivaneFile::loadTypeParsing;
    // The parsed text; the XML declaration's encoding goes to `encoding`.
    static std::unique_ptr<XmlDocument> loadCefStart(std::string text, std::string& encoding);
};

} // namespace zt::lumivane
