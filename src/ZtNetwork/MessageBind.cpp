#include "ZtNetwork/MessageBind.h"

#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Values/NumberValidation.h"

#include <algorithm>

namespace zt {

ConfinedPathValidation::ConfinedPathValidation(std::filesystem::path root) : _root(root.lexically_normal()) {}

std::string_view ConfinedPathValidation::name() const
{
    return "confined-path";
}

std::string ConfinedPathValidation::description() const
{
    return fi18n("The value must be a path inside '%1%'", _root.string());
}

void ConfinedPathValidation::validate(std::string const& value) const
{
    if (value.empty() || value.find('\0') != std::string::npos)
        ThrowException(ValidationError(fi18n("The path '%1%' is not acceptable", value), "Validation", 122),
                       __PRETTY_FUNCTION__, __LINE__);
    std::filesystem::path const given(value);
    std::filesystem::path const full = (given.is_absolute() ? given : _root / given).lexically_normal();
    // Component by component, so that "/data2" is not inside "/data" and ".." cannot climb out.
    auto const [rootEnd, fullEnd] = std::mismatch(_root.begin(), _root.end(), full.begin(), full.end());
    bool const inside = rootEnd == _root.end() || (std::next(rootEnd) == _root.end() && rootEnd->empty());
    if (!inside || fullEnd == full.end() || *fullEnd == "..")
        ThrowException(ValidationError(fi18n("The path '%1%' is outside '%2%'", value, _root.string()), "Validation",
                                       122),
                       __PRETTY_FUNCTION__, __LINE__);
}

namespace detail {

void throwUnconfinedPath(net::MsgName const& message, std::string const& parameter)
{
    ThrowException(LogicError(fi18n("The parameter '%1%' of message '%2%' builds a file path and needs a validation "
                                    "that confines it",
                                    parameter, message.name()),
                              "Network", 1),
                   __PRETTY_FUNCTION__, __LINE__);
}

std::string ExtractArg(StringParams const& params, ChannelNodePtr, ParameterDescriptor<std::string> const& d)
{
    return params[d.key()];
}

std::string const& ExtractArg(StringParams const& params, ChannelNodePtr,
                              ParameterDescriptor<std::string const&> const& d)
{
    return params[d.key()];
}

bool ExtractArg(StringParams const& params, ChannelNodePtr, ParameterDescriptor<bool> const& d)
{
    std::string const& value = params[d.key()];
    return !value.empty() && convertBool(value);
}

boost::posix_time::ptime ExtractArg(StringParams const& params, ChannelNodePtr,
                                    ParameterDescriptor<boost::posix_time::ptime> const& d)
{
    std::string const& value = params[d.key()];
    if (value.empty())
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return DateTimeValidation::convert(value);
}

ByteSize ExtractArg(StringParams const& params, ChannelNodePtr, ParameterDescriptor<ByteSize> const& d)
{
    if (!params.exists(d.key()))
        return ByteSize();
    return ByteSize(params[d.key()], "B");
}

ChannelNodePtr ExtractArg(StringParams const&, ChannelNodePtr channel, ParameterDescriptor<PipeArgumentTag> const&)
{
    return channel;
}

} // namespace detail

} // namespace zt
