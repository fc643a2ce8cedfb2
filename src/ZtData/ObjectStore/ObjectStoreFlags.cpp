#include "ZtData/ObjectStore/ObjectStoreFlags.h"

#include "ZtStream/Compression/Bzip2.h"
#include "ZtStream/Compression/Lzma.h"
#include "ZtStream/Compression/Zlib.h"
#include "ZtStream/Compression/Zstd.h"

namespace zt {

std::string ObjectStoreFlags::toFlagsString(int flagsIn)
{
    auto const flags = static_cast<std::uint32_t>(flagsIn);
    if (flags == 0)
        return "NONE";
    std::string out;
    auto add = [&out](char const* name) {
        if (!out.empty())
            out += ", ";
        out += name;
    };
    static constexpr struct {
        std::uint32_t bit;
        char const* name;
    } FIRST[] = {{COMPRESSION_GZIP, "COMPRESSION_GZIP"},         {NEW_FILE_GROUP, "NEW_FILE_GROUP"},
                 {ENCRYPTION_SIMPLE, "ENCRYPTION_SIMPLE"},       {ENCRYPTION_AES_128, "ENCRYPTION_AES_128"},
                 {BLOCK_COMPRESS_ZLIB, "BLOCK_COMPRESS_ZLIB"},   {BLOCK_COMPRESS_LZMA, "BLOCK_COMPRESS_LZMA"},
                 {BLOCK_COMPRESS_BZIP2, "BLOCK_COMPRESS_BZIP2"}, {BLOCK_COMPRESS_ZSTD, "BLOCK_COMPRESS_ZSTD"},
                 {FILE_NOT_CLOSED_FLAG, "FILE_NOT_CLOSED_FLAG"}};
    for (auto const& f : FIRST)
        if (flags & f.bit)
            add(f.name);
    switch (flags & HASH_MASK) {
    case HASH_SHA256: add("HASH_SHA256"); break;
    case HASH_SHA1: add("HASH_SHA1"); break;
    case HASH_MD5: add("HASH_MD5"); break;
    default: break;
    }
    if (flags & OBJECT_SIZE_16_BITS)
        add("OBJECT_SIZE_16_BITS");
    if (flags & OBJECT_SIZE_8_BITS)
        add("OBJECT_SIZE_8_BITS");
    return out;
}

CompressorPtr makeBlockCodec(std::uint32_t flags, int compressionLevel)
{
    CompressorPtr codec;
    if (flags & ObjectStoreFlags::BLOCK_COMPRESS_ZLIB)
        codec = std::make_unique<Zlib>(Zlib::ZLIB, 65536);
    else if (flags & ObjectStoreFlags::BLOCK_COMPRESS_LZMA)
        codec = std::make_unique<Lzma>();
    else if (flags & ObjectStoreFlags::BLOCK_COMPRESS_BZIP2)
        codec = std::make_unique<Bzip2>();
    else if (flags & ObjectStoreFlags::BLOCK_COMPRESS_ZSTD)
        codec = std::make_unique<Zstd>();
    if (codec)
        codec->setCompressionLevel(compressionLevel);
    return codec;
}

} // namespace zt
