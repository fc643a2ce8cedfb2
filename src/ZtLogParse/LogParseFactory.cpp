#include "ZtLogParse/LogParseFactory.h"

#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/HeaderGroup.h"
#include "ZtLogParse/LumivaneDefinitions.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseFile.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"

namespace zt::lumivane {

LogParseFactory::LogParseFactory(std::string const& configPath, std::string const& disabledDevices,
                                 LogParseParams params)
    : _configPath(configPath), _disabledDevices(disabledDevices),
      _contentFormat((params.flags & LogParseParams::LumivaneDefinitions) != 0 ? 1 : 2),
      _strictDisabling((params.flags & LogParseParams::StrictDisabling) != 0),
      _thresholdPercent(params.headerThresholdPercent), _thresholdMinScore(params.headerThresholdMinScore),
      _prioritizeThreshold(params.headerPrioritizeThreshold), _mappingMinutes(params.dynamicMappingMinutes)
{
}

LogParseFactory::~LogParseFactory() = default;

std::uint64_t LogParseFactory::headerCount() const
{
    return _headerGroup ? _headerGroup->size() : 0;
}

std::vector<ParseFile*> const& LogParseFactory::fileList(FileDefinitions const& definitions) const
{
    return _strictDisabling ? definitions.loaded() : definitions.available();
}

void LogParseFactory::initialize(MetaRegistrationCallback const& callback)
{
    std::lock_guard const lock(_mutex);
    initializeLocked(callback);
}

void LogParseFactory::initializeLocked(MetaRegistrationCallback const& callback)
{
    if (!File(_configPath).exists())
        ThrowException(InitializationError(fi18n("Configuration path does not exist: %1%", _configPath)),
                       __PRETTY_FUNCTION__, __LINE__);
    if (_initialized) {
        if (_definitions->setVariableHandles(callback))
            return;
        // The shared variable table holds one handle per variable, read by other threads while they
        // parse: a new handle space gets its own load.
        Log::log(LogLevel::Info, "LogParse",
                 fi18n("Meta keys were registered anew since the log content was loaded; loading it again"));
    }
    load(callback);
}

LogParseFactory::Content LogParseFactory::acquire(MetaRegistrationCallback const& callback, MessageGroups& groups)
{
    std::lock_guard const lock(_mutex);
    initializeLocked(callback);
    fillMessages(groups);
    return Content{_definitions, _headerGroup, _messageIds};
}

LogParseFactory::MessageIdRanges LogParseFactory::initMessageIds(FileDefinitions const& definitions)
{
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> offsets;
    std::vector<char> buffer;
    for (auto const* file : fileList(definitions)) {
        for (auto const* message : file->messages()) {
            auto const& id = message->vendorId();
            if (offsets.count(id) != 0)
                continue;
            offsets.emplace(id, std::make_pair(buffer.size(), buffer.size() + id.size()));
            buffer.insert(buffer.end(), id.begin(), id.end());
        }
    }
    // A new buffer: the message groups of an earlier load point into the one they share.
    _messageIds = std::make_shared<std::vector<char>>(std::move(buffer));
    // Ranges only after the buffer has its final place.
    MessageIdRanges ranges;
    char const* const base = _messageIds->data();
    for (auto const& [id, offset] : offsets)
        ranges.emplace(id, CharRange(base + offset.first, base + offset.second));
    return ranges;
}

void LogParseFactory::load(MetaRegistrationCallback const& callback)
{
    if (_contentFormat != 1)
        ThrowException(InitializationError(fi18n("Content format %1% is not supported", _contentFormat)),
                       __PRETTY_FUNCTION__, __LINE__);

    // A retried load starts from empty tables, so that file positions agree with the new header group.
    _initialized = false;
    _fileCount = _groupCount = _messageCount = 0;
    _groups.clear();
    _messageIds = std::make_shared<std::vector<char>>();
    _definitions.reset();
    _headerGroup.reset();

    File const root(_configPath);
    auto lookup = std::make_shared<LumivaneLookup>();
    lookup->load(root);
    auto definitions = std::make_shared<LumivaneDefinitions>(lookup);
    definitions->load(root, lookup, _disabledDevices);
    // A fresh table takes any handles.
    definitions->setVariableHandles(callback);

    auto headerGroup = std::make_shared<SharedHeaderGroup>();
    headerGroup->setThresholdPercent(_thresholdPercent);
    headerGroup->setThresholdMinimum(_thresholdMinScore);
    headerGroup->setPrioritizationThreshold(_prioritizeThreshold);
    headerGroup->setDynamicMappingMinutes(_mappingMinutes);

    auto const messageIdRanges = initMessageIds(*definitions);
    auto const& files = fileList(*definitions);
    _groups.reserve(files.size());
    for (auto const* file : files) {
        ++_fileCount;
        std::string const& device = file->type();
        for (auto const& text : file->failedValueMaps())
            Log::log(LogLevel::Warning, "LogParse", fi18n("Failed to load value map in file %1%: %2%", device, text));
        for (auto const& text : file->failedRegx())
            Log::log(LogLevel::Warning, "LogParse", fi18n("Failed to load regex in file %1%: %2%", device, text));
        for (auto const& failure : file->failedMessages())
            Log::log(LogLevel::Warning, "LogParse",
                     fi18n("Message parse failure in file %1%: %2%", device, failure.text));
        for (auto const& failure : file->failedHeaders())
            Log::log(LogLevel::Warning, "LogParse", fi18n("Header parse failure in file %1%: %2%", device, failure.text));

        // The header group names a file when its first header passes the early checks, even when
        // that header then fails to compile: look at the group, not at the headers that compiled.
        auto const namedBefore = headerGroup->fileCount();
        std::uint64_t index = 0;
        for (auto* header : file->headers()) {
            ++index;
            try {
                headerGroup->add(device, index, header);
            } catch (ContentException const& e) {
                Log::log(LogLevel::Failure, "LogParse",
                         fi18n("Invalid header for %1%, id %2%: %3%", device, header->id(), e.message()));
            }
        }
        if (headerGroup->fileCount() == namedBefore)
            headerGroup->skipFile(device);
        ZtAssert(headerGroup->fileCount() == _fileCount);

        std::map<std::string, std::vector<MessageDefinition*>, std::less<>> byId;
        for (auto* message : file->messages())
            byId[message->vendorId()].push_back(message);

        _groups.resize(_fileCount);
        auto& groups = _groups.back();
        for (auto const& [id, messages] : byId) {
            auto const range = messageIdRanges.find(id);
            ZtAssert(range != messageIdRanges.end());
            auto group = std::make_shared<SharedScanGroup>(device, messages);
            _messageCount += group->size();
            groups.push_back(G{range->second, std::move(group)});
        }
        _groupCount += groups.size();
    }
    headerGroup->initialize();

    _lookup = std::move(lookup);
    _definitions = std::move(definitions);
    _headerGroup = std::move(headerGroup);
    _initialized = true;
    Log::log(LogLevel::Info, "LogParse",
             fi18n("Log analysis initialized: %1% files; %2% headers; %3% groups; %4% messages", fileCount(),
                   headerCount(), groupCount(), messageCount()));
}

std::shared_ptr<FileDefinitions> LogParseFactory::getDefinitions(MetaRegistrationCallback const& callback)
{
    if (callback)
        initialize(callback);
    // A retried load replaces the pointer: read it under the lock.
    std::lock_guard const lock(_mutex);
    return _definitions;
}

void LogParseFactory::getMessages(MessageGroups& groups) const
{
    std::lock_guard const lock(_mutex);
    fillMessages(groups);
}

void LogParseFactory::fillMessages(MessageGroups& groups) const
{
    groups.clear();
    groups.resize(_groups.size());
    for (std::size_t file = 0; file < _groups.size(); ++file)
        for (auto const& g : _groups[file])
            groups[file].emplace(g.messageId, std::make_shared<ScanGroup>(g.group));
}

} // namespace zt::lumivane
