#pragma once

// One logged-in session of a client connection, under the connection's "sessions" folder. Its rights
// (the security context) are built before it joins the tree, from the user name, the authentication
// type and the parameters the server chose for it; a login whose rights cannot be built fails.

#include "ZtCore/StringParams.h"
#include "ZtNetwork/FolderNode.h"

#include <memory>
#include <string>
#include <vector>

namespace zt {

class SecurityContext;

class SessionNode : public FolderNode {
public:
    static constexpr std::uint64_t TYPE = 0x4100000000000ull;

    SessionNode(std::string username, std::string authType, StringParams params, std::vector<std::uint32_t> route,
                std::shared_ptr<SecurityContext const> security);

    std::string getTypeString() const override { return "session"; }
    std::string const& getUsername() const { return _username; }
    std::string const& getAuthType() const { return _authType; }
    StringParams const& getParams() const { return _params; }
    std::shared_ptr<SecurityContext const> getSecurity() const;

    void onTreeAdd(ServerManagerPtr const& manager) override;

private:
    std::string _username;
    std::string _authType;
    StringParams _params;
    std::vector<std::uint32_t> _route;
    std::shared_ptr<SecurityContext const> _security;
};

} // namespace zt
