#pragma once

// The device content of one parser load, compiled once and shared by every parse thread: the
// device definitions, one shared header group over all device files and one shared message group
// per device file and message id. The first thread that asks for the definitions loads everything;
// later threads only register their own meta handles. Each thread's content engine then takes the
// shared header group and builds its own message groups on the shared ones.

#include "ZtCore/Exception.h"
#include "ZtLogParse/Group.h"
#include "ZtLogParse/LogParseParams.h"
#include "ZtLogParse/VariableDefinition.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt::lumivane {

class FileDefinitions;
class Lookup;
class ParseFile;
class SharedHeaderGroup;
class SharedScanGroup;

// A content load that could not be done; empty module, code 1.
class InitializationError : public Exception {
public:
    explicit InitializationError(std::string const& message) : Exception(message, "", 1) {}
};

class LogParseFactory {
public:
    // One message group of a device file: the message id (a range into the factory's id buffer) and
    // the compiled patterns of the file's messages with that id.
    struct G {
        CharRange messageId;
        std::shared_ptr<SharedScanGroup> group;
    };

    // Reads nothing: the content is loaded by the first initialize.
    LogParseFactory(std::string const& configPath, std::string const& disabledDevices, LogParseParams params);
    LogParseFactory(LogParseFactory const&) = delete;
    LogParseFactory& operator=(LogParseFactory const&) = delete;
    virtual ~LogParseFactory();

    // Loads the content on the first successful call (a failed load leaves nothing behind and the
    // next call loads again) and registers the callback's meta handles on every call. A callback
    // whose handles differ from those the content was loaded with (its parser manager registered
    // its keys against another language) loads the content again for them; parsers that still hold
    // the earlier load keep it, whole, until they let go. Throws
    // InitializationError for a missing content directory or an unsupported content format; errors
    // of the lookup's and the definitions' loads propagate.
    virtual void initialize(MetaRegistrationCallback const& callback);

    // With a callback, initialize first; the definitions, or null before the first load.
    std::shared_ptr<FileDefinitions> getDefinitions(MetaRegistrationCallback const& callback);
    std::shared_ptr<SharedHeaderGroup> getHeaderGroup() const { return _headerGroup; }
    // The caller's own message groups: one map per compiled device file, at the header group's
    // file positions, from message id to a group sharing the compiled patterns.
    void getMessages(MessageGroups& groups) const;

    // One load, taken whole: the pieces agree even when another thread loads again meanwhile. The
    // message groups' ids point into `messageIds`.
    struct Content {
        std::shared_ptr<FileDefinitions> definitions;
        std::shared_ptr<SharedHeaderGroup> headerGroup;
        std::shared_ptr<std::vector<char> const> messageIds;
    };
    // initialize, then the load and the caller's message groups, under one hold of the lock.
    Content acquire(MetaRegistrationCallback const& callback, MessageGroups& groups);

    bool initialized() const { return _initialized; }
    std::uint64_t fileCount() const { return _fileCount; }
    std::uint64_t headerCount() const;
    std::uint64_t groupCount() const { return _groupCount; }
    std::uint64_t messageCount() const { return _messageCount; }
    // The compiled device files' message groups, by file position.
    std::vector<std::vector<G>> const& groups() const { return _groups; }
    // Every distinct message id once, back to back.
    std::vector<char> const& messageIds() const { return *_messageIds; }

private:
    using MessageIdRanges = std::map<std::string, CharRange, std::less<>>;

    void load(MetaRegistrationCallback const& callback);
    void initializeLocked(MetaRegistrationCallback const& callback);
    void fillMessages(MessageGroups& groups) const;
    std::vector<ParseFile*> const& fileList(FileDefinitions const& definitions) const;
    MessageIdRanges initMessageIds(FileDefinitions const& definitions);

    std::string _configPath;
    bool _initialized = false;
    mutable std::mutex _mutex;
    std::shared_ptr<FileDefinitions> _definitions;
    std::shared_ptr<SharedHeaderGroup> _headerGroup;
    std::shared_ptr<Lookup> _lookup;
    std::string _disabledDevices;
    std::uint32_t _contentFormat;
    bool _strictDisabling;
    std::uint32_t _thresholdPercent;
    std::uint32_t _thresholdMinScore;
    std::uint32_t _prioritizeThreshold;
    std::uint32_t _mappingMinutes;
    std::uint64_t _fileCount = 0;
    std::uint64_t _groupCount = 0;
    std::uint64_t _messageCount = 0;
    std::vector<std::vector<G>> _groups;
    std::shared_ptr<std::vector<char>> _messageIds = std::make_shared<std::vector<char>>();
};

using LogParseFactoryPtr = std::shared_ptr<LogParseFactory>;

} // namespace zt::lumivane
