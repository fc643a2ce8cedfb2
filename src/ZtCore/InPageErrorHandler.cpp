#include "ZtCore/InPageErrorHandler.h"

#include "ZtCore/ZtI18n.h"

#include <boost/format.hpp>

#include <cstring>
#include <locale>

namespace zt {

void MemcpyFunctor::operator()() const
{
    if (_length > 0)
        std::memcpy(_destination, _source, _length);
}

namespace detail {

namespace {

std::string reasonFor(int code)
{
    switch (code) {
    case BUS_ADRALN: return i18n("invalid address alignment").str();
    case BUS_ADRERR: return i18n("nonexistent physical address").str();
    case BUS_OBJERR: return i18n("object-specific hardware error").str();
    default: return "unknown";
    }
}

} // namespace

InPageException::InPageException(void* address, int code) : Exception("", "Utils", 0)
{
    boost::format format("%1%: %2%", std::locale::classic());
    format % reasonFor(code) % address;
    setMessage(format.str());
}

} // namespace detail

} // namespace zt
