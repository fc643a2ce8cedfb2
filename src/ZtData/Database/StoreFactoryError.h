#pragma once

// What every store factory of the databases shares when it creates a store file: the error it
// raises when the file already exists, and the opening of the new file.

#include "ZtStream/File.h"

#include <cstdint>
#include <utility>

namespace zt {

namespace detail {

[[noreturn]] void throwNewStoreExists(File const& path);

// Opens a new store file through a reader made for it; the file must not exist, neither before
// (opening would read and keep it) nor as the open finds it.
template <class ReaderPtr, class Buffer>
ReaderPtr openNewStore(ReaderPtr reader, File const& path, unsigned int magic, std::uint64_t startingId,
                       Buffer&& buffer)
{
    reader->header.startingId = startingId;
    bool existed;
    if (buffer.size())
        existed = reader->store.open(path, magic, reader->version, reader->header, std::forward<Buffer>(buffer));
    else
        existed = reader->store.open(path, magic, reader->version, reader->header);
    if (existed)
        throwNewStoreExists(path);
    reader->store.getManifest().setStartingId(startingId);
    return reader;
}

} // namespace detail

} // namespace zt
