// Duties of the server manager towards the service's surroundings: the data resets that run at
// shutdown once the tree is released, the external configuration request, and the report of nodes
// that outlive the tree.

#include "ZtNetwork/ServerManager.h"

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerNodeFactory.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/ObjectStore/ObjectStoreDatabaseBase.h"
#include "ZtStream/File.h"
#include "ZtStream/Log/FileLog.h"

#include <boost/filesystem/operations.hpp>

#include <iostream>

namespace zt {

namespace {

constexpr unsigned long DATA_RESET_LOG_MAX = 1048576;
constexpr char const* DATA_RESET = "DataReset";

// Where the lines of one reset run go: the process log, the reset log file when one is open, and
// standard output.
class ResetReport {
public:
    explicit ResetReport(std::string const& auditFile, std::string const& audit)
    {
        if (auditFile.empty())
            return;
        try {
            _file.open(File(auditFile), DATA_RESET_LOG_MAX, true);
            _open = true;
            _file.writeEntry(LogEntry(LogLevel::Audit, DATA_RESET, audit));
        } catch (...) {
            // The resets run without their log.
        }
    }
    ~ResetReport()
    {
        try {
            _file.close();
        } catch (...) {
        }
    }
    ResetReport(ResetReport const&) = delete;
    ResetReport& operator=(ResetReport const&) = delete;

    void log(LogLevel level, std::string const& text)
    {
        Log::log(level, DATA_RESET, text);
        if (!_open)
            return;
        try {
            _file.writeEntry(LogEntry(level, DATA_RESET, text));
        } catch (...) {
        }
    }
    // Logged and printed alike.
    void both(std::string const& text)
    {
        log(LogLevel::Info, text);
        print(text);
    }
    static void print(std::string const& text) { std::cout << text << std::endl; }

private:
    FileLog _file;
    bool _open = false;
};

void resetOne(ServerManager::DataResetInfo const& reset, ResetReport& report)
{
    File const path(reset.path);
    if (reset.filePrefix.empty()) {
        if (!path.exists())
            return;
        boost::system::error_code ignored;
        if (path.isDirectory()) {
            report.both("Deleting directory: " + reset.path);
            boost::filesystem::remove_all(path.getPathname(), ignored);
        } else {
            report.both("Deleting file: " + reset.path);
            boost::filesystem::remove(path.getPathname(), ignored);
        }
        return;
    }
    if (reset.filePrefix == "*") {
        report.both("Deleting all files in: " + reset.path);
        if (!path.isDirectory())
            return;
        boost::system::error_code error;
        for (boost::filesystem::directory_iterator it(path.getPathname(), error), end; !error && it != end;
             it.increment(error)) {
            boost::filesystem::path const entry = it->path();
            if (!reset.fileExtension.empty() && entry.extension().string() != reset.fileExtension)
                continue;
            boost::system::error_code ignored;
            boost::filesystem::remove_all(entry, ignored);
        }
        return;
    }
    std::string const files = reset.path + " " + reset.filePrefix + "*." + reset.fileExtension;
    if (reset.filesCreatedAfter.is_not_a_date_time()) {
        report.both("Truncating database: " + files);
    } else {
        std::string const time = toSimpleString(reset.filesCreatedAfter);
        report.log(LogLevel::Info, "Truncating database files created after " + time + ": " + files);
        ResetReport::print("Truncating database files created on or after " + time + ": " + files);
    }
    std::uint32_t const deleted =
        truncateDatabase(path, reset.filePrefix, reset.fileExtension, reset.filesCreatedAfter);
    report.both("Truncated database: " + files + " - " + std::to_string(deleted) + " files deleted");
}

} // namespace

// ---- data resets

void ServerManager::addDataReset(std::string const& path)
{
    _dataResets.push_back({path, "", "", boost::posix_time::ptime()});
}

void ServerManager::addDataReset(std::string const& path, std::string const& filePrefix,
                                 std::string const& fileExtension, boost::posix_time::ptime const& filesCreatedAfter)
{
    // A time bound only means something for a database truncation.
    ZtAssert(filesCreatedAfter.is_not_a_date_time() || (!filePrefix.empty() && filePrefix != "*"));
    _dataResets.push_back({path, filePrefix, fileExtension, filesCreatedAfter});
}

void ServerManager::setDataResetAudit(std::string const& text)
{
    _dataResetAudit = text;
    try {
        ConfigNodePtr const logDir = getConfigPath("/logs/config/log.dir", true);
        DbStorageLocations const locations = DbDirectory::parseLocations(logDir->getValue(), "MB", tier::Hot);
        if (!locations.empty())
            _dataResetAuditFile = (locations.front().getDirectory() / File("data-reset-log.txt")).getPathnameString();
    } catch (...) {
        // The audit file stays as it was.
    }
}

void ServerManager::runDataResets()
{
    ResetReport report(_dataResetAuditFile, _dataResetAudit);
    try {
        for (auto const& reset : _dataResets) {
            try {
                resetOne(reset, report);
            } catch (std::exception const& error) {
                ResetReport::print(error.what());
            }
        }
        _dataResets.clear();
    } catch (std::exception const& error) {
        ResetReport::print(error.what());
        report.log(LogLevel::Failure, error.what());
    } catch (...) {
        report.log(LogLevel::Failure, "Unknown error performing a data reset");
    }
}

void ServerManager::performDataReset()
{
    // The tree goes first: nodes still referenced elsewhere stay alive and are reported below.
    removeAllChildren();
    _factories.clear();
    runDataResets();
    debugNodeLeaks();
    std::size_t entries = 0;
    {
        std::lock_guard const lock(_handleMutex);
        entries = _handleMap.size();
    }
    std::string const text = "ServerManager: Handle map has " + std::to_string(entries) + " entries";
    OUTPUT_STRING(text);
    ResetReport::print(text);
}

void ServerManager::debugNodeLeaks()
{
    std::lock_guard const lock(_handleMutex);
    for (auto const& [handle, weak] : _handleMap) {
        ServerNodePtr const node = weak.lock();
        if (!node)
            continue;
        std::string const text = "LEAKED: " + node->getPath() + "  use_count: " + std::to_string(node.use_count() - 1);
        ResetReport::print(text);
        OUTPUT_STRING(text);
    }
}

// ---- external configuration

void ServerManager::makeExternalConfigServerRequest()
{
    if (_externalConfigRequest.empty()) {
        Log::log(LogLevel::Warning, "Config-Server", fi18n("No transport available to make external config-server request"));
        return;
    }
    try {
        std::list<ServerNodePtr> nodes;
        findIf(std::back_inserter(nodes),
               [](ServerNodePtr const& node) {
                   std::uint64_t const type = node->getType();
                   return (type & TYPE_EXTERNAL) && !(type & TYPE_HIDDEN);
               },
               0xFFFF);
        for (auto const& node : nodes)
            OUTPUT_STRING(node->getPath());
        StatNodePtr const serviceName = getStatPath("/sys/stats/service.name", true);
        std::list<ExternalConfigNodeValue> values;
        _externalConfigRequest(nodes, getUuidString(), serviceName->getValue(), _module, values);
    } catch (std::exception const& error) {
        Log::log("AMQP", error);
    }
}

} // namespace zt
