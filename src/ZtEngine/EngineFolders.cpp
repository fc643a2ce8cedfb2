#include "ZtEngine/EngineFolders.h"

#include "ZtCore/Exception.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtStream/Log/FileLog.h"

#include <boost/algorithm/string.hpp>

#include <vector>

namespace zt {

namespace {

constexpr unsigned long ENGINE_LOG_FILE_MAX = 10ul * 1024 * 1024;

} // namespace

LogsFolder::LogsFolder(std::string module) : FolderNode("logs"), _module(std::move(module)) {}

LogsFolder::~LogsFolder()
{
    if (_fileLog)
        if (Log* const log = Log::get())
            log->removeSink(_fileLog->getClassName());
}

void LogsFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    FolderNodePtr const config = addChildFolder("config");
    config->addChildConfig("log.dir", fi18n("Log Directory"), FileLocations::getLogPath("").getPathnameString(),
                           ROLE_LOGS, nullptr);
    config->addChildConfig("log.levels", fi18n("Log Levels"), "info,warning,failure,audit", ROLE_LOGS, nullptr);
}

int LogsFolder::parseLevels(std::string const& levels)
{
    std::vector<std::string> names;
    boost::split(names, levels, boost::is_any_of(", "), boost::token_compress_on);
    int mask = 0;
    for (std::string const& name : names)
        if (!name.empty())
            mask |= LogEntry::toLogLevelEnum(boost::to_lower_copy(name));
    return mask;
}

void LogsFolder::init(std::string const& logDir, std::string const& levels)
{
    int const mask = parseLevels(levels);
    auto const sink = std::make_shared<FileLog>(File(logDir) / File(_module + ".log"), ENGINE_LOG_FILE_MAX, true);
    Log* const log = Log::get();
    if (!log)
        return;
    log->addSink(sink);
    _fileLog = sink;
    log->setLoggingFlags(mask);
}

RestFolder::RestFolder(std::string, std::uint16_t port) : FolderNode("rest"), _port(port) {}

void RestFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    FolderNodePtr const config = addChildFolder("config");
    config->addChildConfig("port", fi18n("Port"), std::to_string(_port), "sys.manage", nullptr);
    config->addChildConfig("enabled", fi18n("Enabled"), "on", "sys.manage", nullptr);
    config->addChildConfig("ssl", fi18n("SSL"), "off", "sys.manage", nullptr);
}

ServicesFolder::ServicesFolder() : FolderNode("services") {}

LuaSPFolder::LuaSPFolder(std::string) : FolderNode("storedproc") {}

std::string loggableConfigValue(std::string const& path, std::string const& value)
{
    std::string const lower = boost::to_lower_copy(path);
    if (lower.find("password") != std::string::npos)
        return "********";
    return value;
}

} // namespace zt
