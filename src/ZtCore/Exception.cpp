#include "ZtCore/Exception.h"

#include "ZtCore/Assert.h"

#include <boost/exception/errinfo_at_line.hpp>
#include <boost/exception/info.hpp>
#include <boost/format.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace zt {

Exception::Exception(std::string const& message, std::string const& module, int code)
    : _message(message), _module(module), _code(code)
{
    ZtAssert(isValidModuleName(_module));
}

Exception::~Exception() noexcept = default;

char const* Exception::what() const noexcept
{
    return _message.c_str();
}

bool Exception::isValidModuleName(std::string const& name)
{
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            continue;
        if (c != ' ' && c != '-' && c != '.' && c != ':' && c != '_')
            return false;
    }
    return true;
}

OsError::OsError(std::string const& message, std::string const& module, int code) : Exception(message, module, code)
{
    appendMessage((boost::format(" [OS Error: (%1%) - %2%]") % code % DecipherGetLastError(code)).str());
}

AccessDeniedError::AccessDeniedError(char const* detail) : Exception("Access Denied: ", "", 110)
{
    appendMessage(detail);
}

VersionError::VersionError(std::string const& message, std::string const& module, int code, int found, int expected)
    : Exception(message, module, code), _found(found), _expected(expected)
{
    std::ostringstream text;
    text << message << ": Expected version " << std::hex << std::showbase << std::internal << std::setfill('0')
         << std::setw(10) << static_cast<unsigned int>(expected) << ", found " << static_cast<unsigned int>(found);
    setMessage(text.str());
}

RoleException::RoleException(std::string const& user, std::string const& role, std::string const& module, int code)
    : Exception("Insufficient permissions for the requested data.", module, code), _user(user), _role(role)
{
}

int ZtGetLastError()
{
    return errno;
}

std::string DecipherGetLastError(int error)
{
    // strerror_r (GNU form) is thread-safe where strerror is not.
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

void AddThrowFunction(boost::exception const& e, char const* function)
{
    e << boost::throw_function(function);
}

void AddLineInfo(boost::exception const& e, int line)
{
    e << boost::errinfo_at_line(line);
}

#define ZT_THROW_OVERLOAD_(Type)                                                                                       \
    void ThrowException(Type const& e, char const* function, int line)                                                \
    {                                                                                                                  \
        impl::ThrowEx<Type>(e, function, line);                                                                        \
    }

ZT_THROW_OVERLOAD_(Exception)
ZT_THROW_OVERLOAD_(OsError)
ZT_THROW_OVERLOAD_(AccessDeniedError)
ZT_THROW_OVERLOAD_(VersionError)
ZT_THROW_OVERLOAD_(RoleException)
ZT_THROW_OVERLOAD_(LogicError)
ZT_THROW_OVERLOAD_(IoError)
ZT_THROW_OVERLOAD_(SecurityError)
ZT_THROW_OVERLOAD_(AuthenticationError)
ZT_THROW_OVERLOAD_(DecryptionError)
ZT_THROW_OVERLOAD_(RuntimeError)
ZT_THROW_OVERLOAD_(RangeError)
ZT_THROW_OVERLOAD_(ArgumentError)
ZT_THROW_OVERLOAD_(SerializationError)

#undef ZT_THROW_OVERLOAD_

} // namespace zt
