#pragma once

// The log decoder's module: what the engine asks of this service kind. The decoder service it
// builds, initialises and releases lives in ZtDecoderShared.

#include "ZtEngine/Module.h"

#include <memory>

namespace zt {

class DecoderServer;
class ResetServices;

class LogDecoderModule : public Module {
public:
    LogDecoderModule();
    ~LogDecoderModule() override;

    void create(std::shared_ptr<ServerManager> serverManager) override;
    void init(std::shared_ptr<ServerManager> serverManager) override;
    char const* name() const override { return "logdecoder"; }
    boost::locale::message prettyName() const override;
    void exit(std::shared_ptr<ServerManager> serverManager) override;
    unsigned short defaultPort() const override { return 50002; }
    std::string workingDirectory() const override { return "/var/kestrovane/logdecoder/metadb"; }
    unsigned snmpOID() const override { return 10; }

private:
    std::unique_ptr<ResetServices> _resetServices;
    std::unique_ptr<DecoderServer> _server;
};

} // namespace zt
