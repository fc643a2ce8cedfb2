#include "ZtDecoderShared/ServiceValidations.h"

#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtStream/File.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <charconv>
#include <vector>

namespace zt {

namespace {

[[noreturn]] void serviceValidationRefuse(std::string const& message, char const* function, int line)
{
    ThrowException(ValidationError(message, "Validation", 122), function, line);
}

class FolderExistsValidation : public Validation {
public:
    std::string_view name() const override { return "folderExists"; }
    std::string description() const override
    {
        return fi18n("One or more existing directories separated by semicolons");
    }
    void validate(std::string const& value) const override
    {
        DbStorageLocations locations;
        try {
            locations = DbDirectory::parseLocations(value, "MB", tier::Hot);
        } catch (std::exception const& e) {
            serviceValidationRefuse(fi18n("Value '%1%' is not a directory list: %2%", value, e.what()),
                                    __PRETTY_FUNCTION__, __LINE__);
        }
        for (DbDirectory const& location : locations)
            if (!location.getDirectory().isDirectory())
                serviceValidationRefuse(fi18n("The directory '%1%' does not exist",
                                              location.getDirectory().getPathnameString()),
                                        __PRETTY_FUNCTION__, __LINE__);
    }
    using Validation::validate;
};

class ColdTierLocationValidation : public Validation {
public:
    explicit ColdTierLocationValidation(std::string what) : _what(std::move(what)) {}
    std::string_view name() const override { return "coldTier"; }
    std::string description() const override
    {
        return fi18n("An empty value or one %1% location without '=' or ';'", _what);
    }
    void validate(std::string const& value) const override
    {
        if (value.find_first_of("=;") != std::string::npos)
            serviceValidationRefuse(fi18n("The cold tier %1% location '%2%' may not contain '=' or ';'", _what, value),
                                    __PRETTY_FUNCTION__, __LINE__);
    }
    using Validation::validate;

private:
    std::string _what;
};

class ForwardingValidation : public Validation {
public:
    std::string_view name() const override { return "forwarding"; }
    std::string description() const override
    {
        return fi18n("Named parameter lists, %1%", "'<name>=tcp|tls|udp,<hostname>,<port>[,retainsource|rfc3164]'");
    }
    void validate(std::string const& value) const override
    {
        std::vector<std::string> items;
        boost::split(items, value, boost::is_any_of(" \t"), boost::token_compress_on);
        for (std::string const& item : items) {
            if (item.empty())
                continue;
            if (!destination(item))
                serviceValidationRefuse(fi18n("Invalid forwarding destination '%1%'", item), __PRETTY_FUNCTION__,
                                        __LINE__);
        }
    }
    using Validation::validate;

private:
    static bool destination(std::string const& item)
    {
        auto const equals = item.find('=');
        if (equals == 0 || equals == std::string::npos)
            return false;
        std::vector<std::string> parts;
        boost::split(parts, item.substr(equals + 1), boost::is_any_of(","));
        if (parts.size() < 3 || parts.size() > 4)
            return false;
        if (parts[0] != "tcp" && parts[0] != "tls" && parts[0] != "udp")
            return false;
        if (parts[1].empty())
            return false;
        unsigned port = 0;
        auto const [end, error] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), port);
        if (error != std::errc() || end != parts[2].data() + parts[2].size() || port == 0 || port > 65535)
            return false;
        return parts.size() == 3 || parts[3] == "retainsource" || parts[3] == "rfc3164";
    }
};

} // namespace

ValidationPtr GetFolderExistsValidation()
{
    static ValidationPtr const instance = std::make_shared<FolderExistsValidation>();
    return instance;
}

ValidationPtr ColdTierValidation(std::string const& what)
{
    return std::make_shared<ColdTierLocationValidation>(what);
}

ValidationPtr ForwardingDestinationValidation()
{
    static ValidationPtr const instance = std::make_shared<ForwardingValidation>();
    return instance;
}

} // namespace zt
