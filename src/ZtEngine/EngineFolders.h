#pragma once

// The service-independent folders of the tree in their least form: "/logs" with "log.dir" and
// "log.levels" and a text log file, "/rest" with its settings (no REST server runs yet),
// "/services" and "/storedproc" (nothing registers there yet).

#include "ZtNetwork/FolderNode.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class FileLog;

class LogsFolder : public FolderNode {
public:
    static constexpr char const* ROLE_LOGS = "logs.manage";

    explicit LogsFolder(std::string module);
    ~LogsFolder() override;

    void onTreeAdd(ServerManagerPtr const& manager) override;
    // Opens "<log.dir>/<module>.log" and sets the log's levels from "log.levels".
    void init(std::string const& logDir, std::string const& levels);

    // "info,warning" -> the level mask; an unknown name throws zt::ArgumentError.
    static int parseLevels(std::string const& levels);

private:
    std::string _module;
    std::shared_ptr<FileLog> _fileLog;
};

class RestFolder : public FolderNode {
public:
    RestFolder(std::string module, std::uint16_t port);
    void onTreeAdd(ServerManagerPtr const& manager) override;

private:
    std::uint16_t _port;
};

class ServicesFolder : public FolderNode {
public:
    static constexpr char const* ROLE_SERVICES = "services.manage";
    ServicesFolder();
};

class LuaSPFolder : public FolderNode {
public:
    explicit LuaSPFolder(std::string module);
};

// A value fit for a log line: the value of a password setting is masked.
std::string loggableConfigValue(std::string const& path, std::string const& value);

} // namespace zt
