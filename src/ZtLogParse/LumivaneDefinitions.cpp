#include "ZtLogParse/LumivaneDefinitions.h"

#include "ZtLogParse/CefC2File.h"
#include "ZtLogParse/DeviceFileInfo.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtLua/LuaState.h"
#include "ZtStream/File.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace zt::lumivane {

namespace {

char const* const DEFINITIONS_MODULE = "LogParse";

void info(std::string const& text)
{
    Log::log(LogLevel::Info, DEFINITIONS_MODULE, text);
}

[[noreturn]] void listingFailed(std::filesystem::path const& devices, std::error_code const& error)
{
    ThrowException(Exception(fi18n("Failed to list device definitions %1%: %2%", "\"" + devices.string() + "\"",
                                   error.message()),
                             std::string(), 1),
                   __PRETTY_FUNCTION__, __LINE__);
}

// Equal types keep a fixed order (their directories'), so the result never depends on which loader
// thread finished first.
bool orderLoaded(ParseFile const* a, ParseFile const* b)
{
    if (orderParseFile(a, b))
        return true;
    if (orderParseFile(b, a))
        return false;
    return a->getFile() < b->getFile();
}

} // namespace

LumivaneDefinitions::LumivaneDefinitions(LookupPtr lookup) : FileDefinitions(std::move(lookup), &_variableTable) {}

LumivaneDefinitions::~LumivaneDefinitions()
{
    // The files and their definitions go before the interpreter they may refer to.
    _loaded.clear();
    _available.clear();
    _deviceTypes.clear();
    _files.clear();
}

bool LumivaneDefinitions::setVariableHandles(MetaRegistrationCallback const& handles)
{
    return _variableTable.setHandles(handles);
}

void LumivaneDefinitions::load(File const& root, LookupPtr const& lookup, std::string const& disabled)
{
    _variableTable.loadLegacy(root);
    if (!_luaState)
        _luaState = std::make_unique<LuaState>();

    std::filesystem::path const rootPath(root.getPathnameString());
    std::filesystem::path const devices = rootPath / "lumivane" / "etc" / "devices";
    info(fi18n("Loading device definitions '%1%' ", devices.string()));

    bool disableListed = true;
    std::set<std::string> listed;
    std::size_t start = 0;
    while (start <= disabled.size()) {
        std::size_t const comma = std::min(disabled.find(',', start), disabled.size());
        std::string const item = disabled.substr(start, comma - start);
        if (!item.empty()) {
            if (item == "*" && listed.empty())
                disableListed = false;
            listed.insert(item);
        }
        start = comma + 1;
    }

    std::deque<std::filesystem::path> defaults;
    std::deque<std::filesystem::path> queue;
    std::error_code error;
    auto const canonicalRoot = std::filesystem::canonical(rootPath, error);
    if (error)
        listingFailed(devices, error);
    std::filesystem::directory_iterator it(devices, error);
    for (std::filesystem::directory_iterator const end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_directory(typeError))
            continue;
        if (!isInsideContentRoot(canonicalRoot, it->path())) {
            Log::log(LogLevel::Warning, DEFINITIONS_MODULE,
                     fi18n("Device directory %1% lies outside the content root %2%, not read",
                           "\"" + it->path().string() + "\"", "\"" + canonicalRoot.string() + "\""));
            continue;
        }
        (it->path().filename() == "default" ? defaults : queue).push_back(it->path());
    }
    if (error)
        listingFailed(devices, error);

    auto const legacyLookup = std::dynamic_pointer_cast<LumivaneLookup>(lookup);
    std::mutex mutex;
    if (!defaults.empty()) {
        LoadAttributes attributes{disableListed, listed, defaults, mutex, legacyLookup, canonicalRoot};
        loadParallel(attributes);
        if (!_files.empty())
            _defaultParser = dynamic_cast<LumivaneFile*>(_files.back().get());
    }
    {
        LoadAttributes attributes{disableListed, listed, queue, mutex, legacyLookup, canonicalRoot};
        std::vector<std::thread> threads;
        threads.reserve(_loaderThreads);
        for (unsigned i = 0; i < _loaderThreads; ++i)
            threads.emplace_back([this, &attributes] { loadParallel(attributes); });
        for (auto& thread : threads)
            thread.join();
    }

    std::stable_sort(_loaded.begin(), _loaded.end(), orderLoaded);
    std::stable_sort(_available.begin(), _available.end(), orderLoaded);
    for (ParseFile const* file : _available)
        _deviceTypes[file->type()] = file;
    info(fi18n("Files have been disabled '%1%'", disabled));
}

void LumivaneDefinitions::loadParallel(LoadAttributes& attributes)
{
    for (;;) {
        std::filesystem::path directory;
        {
            std::lock_guard lock(attributes.mutex);
            if (attributes.paths.empty())
                return;
            directory = attributes.paths.front();
            attributes.paths.pop_front();
        }
        try {
            loadDevice(attributes, directory);
        } catch (...) {
            // Nothing a device's content raises may end a loader thread; the device is dropped.
            std::string reason = "unknown error";
            try {
                throw;
            } catch (std::exception const& e) {
                reason = e.what();
            } catch (...) {
            }
            Log::log(LogLevel::Warning, DEFINITIONS_MODULE,
                     fi18n("Device %1% failed to load, device not loaded: %2%", "\"" + directory.string() + "\"",
                           reason));
        }
    }
}

void LumivaneDefinitions::loadDevice(LoadAttributes& attributes, std::filesystem::path const& directory)
{
    std::pair<std::string, FileStruct> device;
    if (attributes.lookup)
        attributes.lookup->loadDevice(directory.string(), device);
    std::string const name = directory.filename().string();
    if (name == "cef") {
        loadCef(attributes, directory);
        return;
    }
    if (deviceFileList(directory.string()).empty())
        return;
    auto file = std::make_unique<LumivaneFile>(device.second.databaseName, device.second.deviceGroup,
                                               device.second.displayName, &_variableTable, directory, false,
                                               _luaState.get(), attributes.root);
    file->init(attributes.lookup, attributes.listedNames, attributes.disableListed);
    if (!boost::algorithm::iequals(file->type(), name)) {
        Log::log(LogLevel::Warning, DEFINITIONS_MODULE,
                 fi18n("Device name %1% does not match parent directory %2%, device not loaded", file->type(), name));
        return;
    }
    if (file->status() == ParseFile::LOADED && (!file->messages().empty() || !file->getParseRules()->empty())) {
        info(fi18n("Device '%1%' content loaded", file->type()));
        std::lock_guard lock(attributes.mutex);
        _loaded.push_back(file.get());
        _available.push_back(file.get());
        _files.push_back(std::move(file));
    } else if (file->status() == ParseFile::AVAILABLE) {
        info(fi18n("File %1% content available", file->type()));
        std::lock_guard lock(attributes.mutex);
        _available.push_back(file.get());
        _files.push_back(std::move(file));
    } else {
        info(fi18n("Device '%1%' has no content to load", file->type()));
    }
}

void LumivaneDefinitions::loadCef(LoadAttributes& attributes, std::filesystem::path const& directory)
{
    std::filesystem::path const path = directory / "cef.xml";
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return;
    auto file = std::make_unique<CefC2File>(&_variableTable, path, _luaState.get(), attributes.root);
    file->init(attributes.lookup, attributes.listedNames, attributes.disableListed);
    if (file->status() == ParseFile::LOADED && !file->headers().empty()) {
        info(fi18n("File %1% content loaded", file->type()));
        std::lock_guard lock(attributes.mutex);
        _loaded.push_back(file.get());
        _available.push_back(file.get());
        _cefDefinition = file.get();
        _files.push_back(std::move(file));
    } else if (file->status() == ParseFile::AVAILABLE) {
        info(fi18n("File %1% content available", file->type()));
        file->setDiscoverable(false);
        std::lock_guard lock(attributes.mutex);
        _available.push_back(file.get());
        _cefDefinition = file.get();
        _files.push_back(std::move(file));
    }
}

} // namespace zt::lumivane
