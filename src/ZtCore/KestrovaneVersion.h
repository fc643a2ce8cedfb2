#pragma once

// The product version of a stored configuration or content file: major.minor.patch.build with an
// optional three-part release, and comparisons between versions.

#include <string>

namespace zt {

class KestrovaneVersion {
public:
    explicit KestrovaneVersion(std::string version, std::string release = std::string());

    std::string const& getVersion() const { return _version; }

    // Completes missing components with ".0"; true when every component is "0" or a non-zero
    // number and at least one is non-zero. The empty version is valid.
    bool validateAndOrRepair();

    // Component 0..3 of the version, 4..6 of the release; -1 when empty or missing.
    int getComponent(int i) const;

    bool isEarlierMajorMinor(int major, int minor) const;
    bool isFutureMajorMinor(int major, int minor) const;
    bool isEqualMajorMinor(int major, int minor) const;
    bool isEarlier(KestrovaneVersion const& other) const;
    bool isFuture(KestrovaneVersion const& other) const;

private:
    int compare(KestrovaneVersion const& other) const;

    std::string _version;
    std::string _release;
};

} // namespace zt
