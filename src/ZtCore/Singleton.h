#pragma once

// A process-wide object created once, on first use, and destroyed at process exit.

#include <boost/thread/once.hpp>

#include <memory>

namespace zt {

template <class T>
class Singleton {
public:
    static T& instance()
    {
        boost::call_once(flag(), [] { holder().reset(new T()); });
        return *holder();
    }

    Singleton() = delete;

private:
    static boost::once_flag& flag()
    {
        static boost::once_flag once = BOOST_ONCE_INIT;
        return once;
    }

    static std::unique_ptr<T>& holder()
    {
        static std::unique_ptr<T> object;
        return object;
    }
};

} // namespace zt
