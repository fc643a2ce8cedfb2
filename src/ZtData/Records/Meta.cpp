#include "ZtData/Records/Meta.h"

#include <cstring>

namespace zt {

Meta::~Meta()
{
    releaseValue();
}

void Meta::releaseValue()
{
    if (value.size > ztVariantMaxSize && value.value.xdata)
        variant::DeallocateExtended(value);
}

void Meta::reset()
{
    releaseValue();
    id = 0;
    count = 0;
    std::memset(&type, 0, sizeof(type));
    flags = 0;
    sessionId = 0;
    getVariant().reset();
}

void Meta::init(uint64_t newId, char const* key, uint64_t newSessionId, uint32_t newFlags)
{
    reset();
    setValues(newId, newSessionId);
    setType(key);
    setFlags(newFlags);
}

void Meta::init(uint64_t newId, TYPE const& key, uint64_t newSessionId, uint32_t newFlags)
{
    reset();
    setValues(newId, newSessionId);
    type = key;
    setFlags(newFlags);
}

void Meta::copy(Meta const& other)
{
    if (this == &other)
        return;
    id = other.id;
    count = other.count;
    type = other.type;
    flags = other.flags;
    sessionId = other.sessionId;
    getVariant() = other.getValue();
}

std::string Meta::getType() const
{
    return std::string(type.name, ::strnlen(type.name, sizeof(type.name)));
}

void Meta::getType(std::string& out) const
{
    out.assign(type.name, ::strnlen(type.name, sizeof(type.name)));
}

void Meta::setType(char const* name)
{
    std::size_t i = 0;
    for (; i < sizeof(type.name) && name && name[i]; ++i)
        type.name[i] = name[i];
    for (; i < sizeof(type.name); ++i)
        type.name[i] = '\0';
}

bool Meta::isType(char const* name) const
{
    for (std::size_t i = 0; i < sizeof(type.name); ++i) {
        if (type.name[i] != name[i])
            return false;
        if (name[i] == '\0')
            return true;
    }
    return true;
}

uint32_t Meta::wipe(std::string const& pattern)
{
    uint32_t const n = value.size;
    uint8_t* bytes = variant::GetReadBuffer(value);
    // An empty pattern writes its terminating NUL.
    char const* p = pattern.c_str();
    std::size_t const plen = pattern.empty() ? 1 : pattern.size();
    std::size_t j = 0;
    for (uint32_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(p[j]);
        j = (j + 1 == plen) ? 0 : j + 1;
    }
    return n;
}

} // namespace zt
