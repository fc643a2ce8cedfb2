#pragma once

// The decoder service of one process: it puts the service's folders into the node tree, brings the
// data layers up in a fixed order (databases, index, SDK, decoder) and down in the reverse one, and
// answers the "reset" message of "/decoder".

#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/ResetMessage.h"

#include "ZtNetwork/ServerManager.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt {

class DataCollection;

class DecoderServer {
public:
    /// What the service needs from the rest of the process: the system and logs folders' reset
    /// steps, and the registration of the service's roles.
    struct Environment {
        ResetServices* reset = nullptr;
        std::function<void(std::string const& role, std::string const& description)> addRole;
    };

    DecoderServer(char const* moduleName, ServerManagerPtr manager, CaptureMode mode, Environment const& environment);
    virtual ~DecoderServer();
    DecoderServer(DecoderServer const&) = delete;
    DecoderServer& operator=(DecoderServer const&) = delete;

    /// Databases, index, SDK, decoder; the first failure ends it.
    void init();
    /// Decoder, SDK, index, databases: every layer goes down, each failure is logged.
    void deinit();

    /// The options handed to the SDK, index and database folders.
    static StringParams folderOptions(std::string const& moduleName);
    /// The service's roles and their descriptions, in registration order.
    static std::vector<std::pair<std::string, std::string>> serviceRoles();

    class DecoderReseter : public ResetMessageHandler<DecoderFolder> {
    public:
        DecoderReseter(DecoderFolder& folder, ResetServices& services, ServerManagerPtr manager);
        void attach(DecoderServer* server) { _server = server; }
        void resetData(bool data, bool index, bool manifest, StringParams const& params) override;

    private:
        ServerManagerPtr _manager;
        DecoderServer* _server = nullptr;
    };

private:
    ServerManagerPtr _manager;
    char const* _moduleName;
    std::unique_ptr<DataCollection> _collection;
    std::unique_ptr<DecoderReseter> _reseter;
};

} // namespace zt
