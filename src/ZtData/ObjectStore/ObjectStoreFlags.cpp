#include "ZtData/ObjectStore/ObjectStoreFlags.h"

#include "ZtStream/Compression/Bzip2.h"
#include "ZtStream/Compression/Lzma.h"
#include "ZtStream/Compression/Zlib.h"
#include "ZtStream/Compression/Zstd.h"

#include <zlib.h>

#include <limits>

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

namespace {

int deflateLevel(int level)
{
    return level < 1 || level > 9 ? Z_DEFAULT_COMPRESSION : level;
}

} // namespace

struct GzipMemberCodec::State {
    z_stream deflater{};
    z_stream inflater{};
    bool deflating = false;
    bool inflating = false;
    int level = 0;

    ~State()
    {
        if (deflating)
            deflateEnd(&deflater);
        if (inflating)
            inflateEnd(&inflater);
    }

    // A deflate state at the level with no data in it: reset when one exists, made otherwise.
    bool readyDeflater(int wanted)
    {
        if (deflating && level == wanted && deflateReset(&deflater) == Z_OK)
            return true;
        if (deflating) {
            deflateEnd(&deflater);
            deflating = false;
        }
        deflater = z_stream{};
        if (deflateInit2(&deflater, wanted, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        deflating = true;
        level = wanted;
        return true;
    }

    bool readyInflater()
    {
        if (inflating && inflateReset(&inflater) == Z_OK)
            return true;
        if (inflating) {
            inflateEnd(&inflater);
            inflating = false;
        }
        inflater = z_stream{};
        if (inflateInit2(&inflater, 15 + 16) != Z_OK)
            return false;
        inflating = true;
        return true;
    }
};

GzipMemberCodec::GzipMemberCodec() : _state(std::make_unique<State>()) {}

GzipMemberCodec::~GzipMemberCodec() = default;

bool GzipMemberCodec::compress(std::string const& source, std::string& target, int level)
{
    // zlib counts in 32 bits: a larger object would be cut short without a word.
    if (source.size() > std::numeric_limits<uInt>::max())
        return false;
    if (!_state->readyDeflater(deflateLevel(level)))
        return false;
    z_stream& z = _state->deflater;
    target.resize(deflateBound(&z, source.size()) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
    z.avail_in = static_cast<uInt>(source.size());
    z.next_out = reinterpret_cast<Bytef*>(target.data());
    z.avail_out = static_cast<uInt>(target.size());
    int const status = deflate(&z, Z_FINISH);
    target.resize(z.total_out);
    return status == Z_STREAM_END;
}

bool GzipMemberCodec::decompress(std::string const& source, std::string& target)
{
    target.clear();
    if (source.size() > std::numeric_limits<uInt>::max())
        return false;
    if (!_state->readyInflater())
        return false;
    z_stream& z = _state->inflater;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
    z.avail_in = static_cast<uInt>(source.size());
    char chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof(chunk);
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        target.append(chunk, sizeof(chunk) - z.avail_out);
        if (target.size() > MAX_DATACOMP_DECOMPRESS_BUF_SIZE) {
            status = Z_DATA_ERROR;
            break;
        }
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            break;
    }
    return status == Z_STREAM_END;
}

bool gzipMember(std::string const& source, std::string& target, int level)
{
    return GzipMemberCodec().compress(source, target, level);
}

} // namespace zt
