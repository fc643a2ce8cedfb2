#pragma once

// The write-cache stream of the stores: a cached file stream that reports each write-back.

#include "ZtStream/Compression/FileStreamCache.h"

#include <functional>
#include <utility>

namespace zt {

class ObjectStoreFileStreamCache : public FileStreamCache {
public:
    template <Access A, Creation C, Share S>
    ObjectStoreFileStreamCache(File const& file, FlagValidator<A, C, S> validator, unsigned int cacheSize,
                               std::function<void()> callback)
        : FileStreamCache(file, validator, cacheSize)
        , _callback(std::move(callback))
    {
    }
    template <Access A, Creation C, Share S>
    ObjectStoreFileStreamCache(File const& file, FlagValidator<A, C, S> validator, HugeBuffer&& buffer,
                               std::function<void()> callback)
        : FileStreamCache(file, validator, std::move(buffer), false)
        , _callback(std::move(callback))
    {
    }

    void flushed() override
    {
        if (_callback)
            _callback();
    }

private:
    std::function<void()> _callback;
};

} // namespace zt
