#include "ZtStream/StreamText.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

std::string describeByteSize(std::uint64_t bytes)
{
    return ByteSize(bytes).toString(2, true);
}

std::string describeStream(char const* format, std::string const& name, std::uint64_t position, std::uint64_t size)
{
    return fi18n(format, name, position, describeByteSize(size));
}

} // namespace zt
