#include "ZtNetwork/MsgName.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <ostream>

namespace zt::net {

void MsgName::assign(std::string const& name)
{
    if (name.size() > MaxLength)
        ThrowException(LogicError(fi18n("Invalid message name '%1%', names cannot be longer than %2% characters",
                                        name, static_cast<unsigned>(MaxLength)),
                                  "Network", 119),
                       __PRETTY_FUNCTION__, __LINE__);
    std::uint64_t value = 0;
    std::memcpy(&value, name.data(), name.size());
    _name.value = value;
}

void MsgName::assign(char const* name)
{
    ZtAssert(name != nullptr);
    assign(std::string(name));
}

std::string MsgName::name() const
{
    char bytes[MaxLength];
    std::memcpy(bytes, &_name.value, MaxLength);
    return std::string(bytes, strnlen(bytes, MaxLength));
}

std::ostream& operator<<(std::ostream& out, MsgName const& name)
{
    return out << name.name();
}

} // namespace zt::net
