#include "ZtData/Database/ManifestFile.h"

#include "ZtCore/StringParams.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"

namespace zt::detail {

namespace {

char const* compressionName(std::uint32_t flags)
{
    if (flags & ObjectStoreFlags::BLOCK_COMPRESS_ZLIB)
        return "gzip";
    if (flags & ObjectStoreFlags::BLOCK_COMPRESS_LZMA)
        return "lzma";
    if (flags & ObjectStoreFlags::BLOCK_COMPRESS_BZIP2)
        return "bzip2";
    return "zstd";
}

} // namespace

void writeManifestFile(File const& manifestFile, StringParams& params, std::uint32_t flags, std::uint64_t size,
                       std::uint64_t uncompressedSize)
{
    if (flags & 0xF0000u) {
        params.add("compression", compressionName(flags));
        if (uncompressedSize > size)
            params.add("uncompressedSize", uncompressedSize);
    }
    std::string text;
    params.encodeJson(text, true);
    text += '\n';
    FileStream out(manifestFile, FileStream::Access::ReadWrite, FileStream::Creation::CreateAlways,
                   FileStream::Share::Shared);
    out.write(text.data(), text.size());
    out.close(0);
}

bool ManifestCommon::beginWrite(StringParams& params, std::string const& filename, long fileTime, unsigned long size)
{
    // Nothing recorded, or ids still counted from 0 because the starting id is not known yet.
    if (!_recorded || _id1 == 0)
        return false;
    _filename = filename;
    _size = size;
    _fileTime = fileTime;
    params.add("filename", _filename);
    params.add("size", _size);
    params.add("fileTime", _fileTime);
    params.add("id1", _id1);
    params.add("id2", _id2);
    return true;
}

} // namespace zt::detail
