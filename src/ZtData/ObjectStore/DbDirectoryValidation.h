#pragma once

// Checks a database-directory setting ("path[=[=]size];path2...") before it is applied, and the
// directories of a parsed setting against the volumes that hold them.

#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtUtils/Values/Validation.h"

#include <string>
#include <string_view>

namespace zt {

class DbDirectoryValidation : public Validation {
public:
    explicit DbDirectoryValidation(bool allowEmpty);
    ~DbDirectoryValidation() override;

    std::string_view name() const override;
    std::string description() const override;
    // Refuses what validateAndParse refuses.
    void validate(std::string const& value) const override;
    using Validation::validate;

    // The directories of the setting (default unit "MB", hot tier); refuses an empty setting unless
    // empty settings are allowed, and lets the parser's failures through.
    DbStorageLocations validateAndParse(std::string const& value) const;

    // Refuses two existing directories on one volume, and a size larger than its volume's capacity.
    // Directories that do not exist are skipped.
    static void validateSpacePerDirectory(std::string const& module, DbStorageLocations const& locations);

private:
    bool _allowEmpty;
};

} // namespace zt
