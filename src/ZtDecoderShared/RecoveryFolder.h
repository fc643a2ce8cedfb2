#pragma once

// "recovery": the bookkeeping of services that aggregate from this one. At start it checks the
// state of the application's databases; the ranges of lost sessions it records for each
// aggregating device come with the recovery file of aggregation.

#include "ZtNetwork/FolderNode.h"

#include <memory>
#include <string>

namespace zt {

class DataApp;
class SdkFolder;

class RecoveryFolder : public FolderNode {
public:
    static constexpr char const* NAME = "recovery";

    /// `role`: the owner's management role.
    explicit RecoveryFolder(std::string role);
    ~RecoveryFolder() override;

    /// The start check, once the application's databases were opened; logs under `module`.
    void init(DataApp const& app, std::string const& module, std::shared_ptr<SdkFolder> const& sdk);
    std::string const& role() const { return _role; }

private:
    std::string _role;
};

} // namespace zt
