#pragma once

#include <functional>
#include <utility>

namespace zt {

// A scope guard: runs the function once when it leaves its scope, on return and on exception.
class finally {
public:
    explicit finally(std::function<void()> const& function) : _function(function) {}
    ~finally()
    {
        if (_function)
            _function();
    }
    finally(finally const&) = delete;
    finally& operator=(finally const&) = delete;

private:
    std::function<void()> _function;
};

} // namespace zt
