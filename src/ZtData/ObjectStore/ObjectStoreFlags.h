#pragma once

// The flags word shared by every store kind, its text form, the user header record of database
// store files and the one block-codec choice that writers and the integrity check share.

#include "ZtStream/Compression/Compressor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zt {

struct ObjectStoreFlags {
    enum : std::uint32_t {
        COMPRESSION_GZIP = 0x1,
        NEW_FILE_GROUP = 0x2,
        OPEN_TRUNCATE = 0x4,
        OPEN_EXISTING_ONLY = 0x8,
        OPEN_READ_ONLY = 0x10,
        SYNC_ON_CLOSE = 0x20,
        HASH_MD5 = 0x100,
        HASH_SHA1 = 0x200,
        HASH_SHA256 = 0x400,
        HASH_MASK = 0xF00,
        LENGTH_OPTIMIZATION_MODE = 0x1000,
        BLOCK_COMPRESS_ZSTD = 0x10000,
        BLOCK_COMPRESS_LZMA = 0x20000,
        BLOCK_COMPRESS_BZIP2 = 0x40000,
        BLOCK_COMPRESS_ZLIB = 0x80000,
        BLOCK_COMPRESS_MASK = 0xF0000,
        OBJECT_SIZE_16_BITS = 0x100000,
        OBJECT_SIZE_8_BITS = 0x200000,
        // A one-byte XOR of each payload: obfuscation only, it protects nothing.
        ENCRYPTION_SIMPLE = 0x1000000,
        ENCRYPTION_AES_128 = 0x2000000,
        FILE_NOT_CLOSED_FLAG = 0x80000000,
    };

    // Names of the set bits joined by ", "; "NONE" for 0.
    static std::string toFlagsString(int flags);
};

// Width in bytes of an object size prefix under the flags: 2, 1 or 4.
inline unsigned int objectSizePrefixWidth(std::uint32_t flags)
{
    if (flags & ObjectStoreFlags::OBJECT_SIZE_16_BITS)
        return 2;
    if (flags & ObjectStoreFlags::OBJECT_SIZE_8_BITS)
        return 1;
    return 4;
}

// Reads a size prefix of the given width into n; returns the bytes read (less than width at the end).
template <class StreamT>
std::size_t readObjectSizePrefix(StreamT& in, unsigned int width, std::uint32_t& n)
{
    std::size_t got = 0;
    if (width == 2) {
        unsigned short v = 0;
        got = in.readBinary(v);
        n = v;
    } else if (width == 1) {
        unsigned char v = 0;
        got = in.readBinary(v);
        n = v;
    } else {
        unsigned int v = 0;
        got = in.readBinary(v);
        n = v;
    }
    return got;
}

// The block codec the flags select: zlib, then LZMA, then bzip2, then zstd; null without a bit.
// Writers and the integrity check both use this one choice.
CompressorPtr makeBlockCodec(std::uint32_t flags, int compressionLevel);

// A complete gzip member of the source; false when the data is too large.
bool gzipMember(std::string const& source, std::string& target, int level);

// The same members, one object after another, over one deflate and one inflate state that are reset
// between objects: setting a deflate state up costs far more than compressing a small record. Each
// member is complete and byte for byte what gzipMember makes. One user at a time.
class GzipMemberCodec {
public:
    GzipMemberCodec();
    ~GzipMemberCodec();
    GzipMemberCodec(GzipMemberCodec const&) = delete;
    GzipMemberCodec& operator=(GzipMemberCodec const&) = delete;

    bool compress(std::string const& source, std::string& target, int level);
    bool decompress(std::string const& source, std::string& target);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// The user header of database store files: the id of the file's first object.
struct ObjectStoreHeader {
    std::uint64_t startingId = 0;

    template <class Archive>
    void serialize(Archive& archive, unsigned int /*version*/)
    {
        archive & startingId;
    }
};

} // namespace zt
