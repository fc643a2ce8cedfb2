#pragma once

// The exception family: every failure carries a message, a module name and a code.
// Throw through zt::ThrowException(object, __PRETTY_FUNCTION__, __LINE__), which attaches the
// throwing function and line and makes the object capturable with boost::current_exception().

#include <boost/exception/exception.hpp>

#include <exception>
#include <string>
#include <type_traits>

namespace zt {

class Exception : public boost::exception, public std::exception {
public:
    // A module name outside [A-Za-z0-9 -.:_] is a programming error and fails an assertion.
    Exception(std::string const& message, std::string const& module, int code);
    ~Exception() noexcept override;

    char const* what() const noexcept override;

    std::string const& message() const noexcept { return _message; }
    std::string const& module() const noexcept { return _module; }
    int code() const noexcept { return _code; }

    static bool isValidModuleName(std::string const& name);

protected:
    void setMessage(std::string message) { _message = std::move(message); }
    void appendMessage(std::string const& text) { _message += text; }

private:
    std::string _message;
    std::string _module;
    int _code;
};

// A failed operating-system call; the code is the errno, whose text is appended to the message.
class OsError : public Exception {
public:
    OsError(std::string const& message, std::string const& module, int code);
};

// An operating-system refusal for lack of permission; the detail usually names the path.
class AccessDeniedError : public Exception {
public:
    explicit AccessDeniedError(char const* detail);
};

// Stored data of an unexpected format version.
class VersionError : public Exception {
public:
    VersionError(std::string const& message, std::string const& module, int code, int found, int expected);

    int found() const noexcept { return _found; }
    int expected() const noexcept { return _expected; }

private:
    int _found;
    int _expected;
};

// Query data refused because the user lacks a role; the message never names either.
class RoleException : public Exception {
public:
    RoleException(std::string const& user, std::string const& role, std::string const& module, int code);

    std::string const& user() const noexcept { return _user; }
    std::string const& role() const noexcept { return _role; }

private:
    std::string _user;
    std::string _role;
};

#define ZT_SIMPLE_EXCEPTION_(Name)                                                                                     \
    class Name : public Exception {                                                                                    \
    public:                                                                                                            \
        Name(std::string const& message, std::string const& module, int code) : Exception(message, module, code) {}  \
    }

ZT_SIMPLE_EXCEPTION_(LogicError);
ZT_SIMPLE_EXCEPTION_(IoError);
ZT_SIMPLE_EXCEPTION_(SecurityError);
ZT_SIMPLE_EXCEPTION_(AuthenticationError);
ZT_SIMPLE_EXCEPTION_(DecryptionError);
ZT_SIMPLE_EXCEPTION_(RuntimeError);
ZT_SIMPLE_EXCEPTION_(RangeError);
ZT_SIMPLE_EXCEPTION_(ArgumentError);
ZT_SIMPLE_EXCEPTION_(SerializationError);

#undef ZT_SIMPLE_EXCEPTION_

// The calling thread's errno, and the system library's text for an error number.
int ZtGetLastError();
std::string DecipherGetLastError(int error);

// Attach boost's throw-function slot and an errinfo_at_line value. The function text is kept by
// pointer and must live for the whole run (a __PRETTY_FUNCTION__ literal does).
void AddThrowFunction(boost::exception const& e, char const* function);
void AddLineInfo(boost::exception const& e, int line);

namespace impl {

template <class T>
[[noreturn]] void ThrowEx(T const& e, char const* function, int line)
{
    AddThrowFunction(e, function);
    AddLineInfo(e, line);
    throw boost::enable_current_exception(e);
}

} // namespace impl

[[noreturn]] void ThrowException(Exception const& e, char const* function, int line);
[[noreturn]] void ThrowException(OsError const& e, char const* function, int line);
[[noreturn]] void ThrowException(AccessDeniedError const& e, char const* function, int line);
[[noreturn]] void ThrowException(VersionError const& e, char const* function, int line);
[[noreturn]] void ThrowException(RoleException const& e, char const* function, int line);
[[noreturn]] void ThrowException(LogicError const& e, char const* function, int line);
[[noreturn]] void ThrowException(IoError const& e, char const* function, int line);
[[noreturn]] void ThrowException(SecurityError const& e, char const* function, int line);
[[noreturn]] void ThrowException(AuthenticationError const& e, char const* function, int line);
[[noreturn]] void ThrowException(DecryptionError const& e, char const* function, int line);
[[noreturn]] void ThrowException(RuntimeError const& e, char const* function, int line);
[[noreturn]] void ThrowException(RangeError const& e, char const* function, int line);
[[noreturn]] void ThrowException(ArgumentError const& e, char const* function, int line);
[[noreturn]] void ThrowException(SerializationError const& e, char const* function, int line);

// Any other type that carries boost error information: further classes of the family, and standard
// exceptions wrapped with boost::enable_error_info.
template <class T, std::enable_if_t<std::is_base_of_v<boost::exception, T>, int> = 0>
[[noreturn]] void ThrowException(T const& e, char const* function, int line)
{
    impl::ThrowEx<T>(e, function, line);
}

} // namespace zt
