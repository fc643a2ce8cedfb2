#pragma once

// The write-cache stream of the stores: a cached file stream that reports each write-back.

#include "ZtStream/Compression/FileStreamCache.h"

#include <functional>
#include <memory>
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

    // A newly created file behind a cache: over the given buffer when it holds memory, else a fresh
    // cache of cacheSize bytes.
    static std::shared_ptr<ObjectStoreFileStreamCache> createNew(File const& file, HugeBuffer* buffer,
                                                                 unsigned int cacheSize, std::function<void()> callback)
    {
        using Create = FlagValidator<NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive>;
        if (buffer && buffer->size() != 0)
            return std::make_shared<ObjectStoreFileStreamCache>(file, Create(), std::move(*buffer), std::move(callback));
        return std::make_shared<ObjectStoreFileStreamCache>(file, Create(), cacheSize, std::move(callback));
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
