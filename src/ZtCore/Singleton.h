#pragma once

// A process-wide object created once, on first use, and destroyed at process exit.

#include <memory>
#include <mutex>

namespace zt {

template <class T>
class Singleton {
public:
    static T& instance()
    {
        // std::call_once: its ordering is visible to the thread sanitizer, Boost's atomic once is not.
        std::call_once(flag(), [] { holder().reset(new T()); });
        return *holder();
    }

    Singleton() = delete;

private:
    static std::once_flag& flag()
    {
        static std::once_flag once;
        return once;
    }

    static std::unique_ptr<T>& holder()
    {
        static std::unique_ptr<T> object;
        return object;
    }
};

} // namespace zt
