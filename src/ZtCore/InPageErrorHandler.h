#pragma once

// Turns a bus fault inside a guarded page operation (a mapped file truncated underneath, a failing
// disk) into zt::detail::InPageException. The SIGBUS action that throws the fault's siginfo_t out
// of the handler is installed by the native POSIX file layer.

#include "ZtCore/Exception.h"

#include <signal.h>

#include <type_traits>

namespace zt {

// A guarded copy of non-overlapping bytes.
class MemcpyFunctor {
public:
    MemcpyFunctor(void* destination, void const* source, unsigned long length)
        : _destination(destination), _source(source), _length(length)
    {
    }

    void operator()() const;

private:
    void* _destination;
    void const* _source;
    unsigned long _length;
};

namespace detail {

// A bus fault at an address; module "Utils", code 0, message "<reason>: <address>".
class InPageException : public Exception {
public:
    InPageException(void* address, int code);
};

} // namespace detail

// Runs the operation; a siginfo_t thrown out of it (a bus fault) becomes InPageException, any
// other exception passes unchanged.
template <class PageOperation>
void InPageErrorWrap(PageOperation const& operation)
{
    try {
        operation();
    } catch (siginfo_t const& info) {
        // The copy names its guard with the qualified type, whatever the compiler's own spelling.
        char const* function = std::is_same_v<PageOperation, MemcpyFunctor>
                                   ? "void zt::InPageErrorWrap(const PageOperation&) [with PageOperation = zt::MemcpyFunctor]"
                                   : __PRETTY_FUNCTION__;
        ThrowException(detail::InPageException(info.si_addr, info.si_code), function, __LINE__);
    }
}

} // namespace zt
