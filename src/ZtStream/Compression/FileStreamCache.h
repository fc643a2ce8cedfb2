#pragma once

#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/FileStream.h"
#include "ZtStream/Stream.h"

#include <cstddef>
#include <string>

namespace zt {

// A file stream that stages bytes appended at the end of the file in memory
// and hands them to the file in large pieces. Reads see the staged bytes.
// Write-behind mode writes when the buffer would overflow and on flush, close,
// truncate or destruction; only-write-on-close mode keeps everything past the
// file's end until close, which writes it with one aligned direct write.
class FileStreamCache : public Stream {
public:
    using Access = NativeFileBase::Access;
    using Creation = NativeFileBase::Creation;
    using Share = NativeFileBase::Share;

    FileStreamCache();
    FileStreamCache(const File& file, Access access, Creation creation, Share share, unsigned int bufferSize);
    template <Access A, Creation C, Share S>
    FileStreamCache(const File& file, FlagValidator<A, C, S> validator, unsigned int bufferSize)
        : _writeCache(bufferSize)
    {
        open(file, validator);
    }
    template <Access A, Creation C, Share S>
    FileStreamCache(const File& file, FlagValidator<A, C, S> validator, HugeBuffer&& buffer, bool onlyWriteOnClose)
        : _writeCache(std::move(buffer))
        , _onlyWriteOnClose(onlyWriteOnClose)
    {
        open(file, validator);
        _stream.setDirect(onlyWriteOnClose);
    }
    FileStreamCache(const FileStreamCache&) = delete;
    FileStreamCache& operator=(const FileStreamCache&) = delete;
    ~FileStreamCache() override;

    // Starts a new file at position 0; staged bytes are discarded unwritten.
    template <Access A, Creation C, Share S>
    void open(const File& file, FlagValidator<A, C, S>)
    {
        openFile(file.getPathnameString(), A, C, S);
    }
    template <Access A, Creation C, Share S>
    void open(const char* path, FlagValidator<A, C, S>)
    {
        openFile(path, A, C, S);
    }

    using Stream::read;
    using Stream::write;
    std::size_t read(void* destination, std::size_t count) override;
    std::size_t write(const void* source, std::size_t count) override;
    bool isOpen() const override { return _stream.isOpen(); }
    void close(unsigned int flags) override;
    void flush(unsigned int flags) override;
    std::size_t size() const override { return _stream.size() + _writeCacheSize; }
    void setPos(StreamPos position) override;
    StreamPos getPos() const override { return _pos; }
    void truncate() override;
    void skip(long offset) override { _pos += static_cast<std::size_t>(offset); }
    std::string toString() const override;
    // Called each time staged bytes have reached the file.
    virtual void flushed() {}

    const std::string& getPath() const { return _stream.getPath(); }
    // Hands the staging buffer out in exchange for the caller's; the stream must be closed.
    void retrieveBuffer(HugeBuffer& out);

    std::size_t getWriteCacheSize() const { return _writeCacheSize; }
    const HugeBuffer& getWriteCache() const { return _writeCache; }
    bool getOnlyWriteOnClose() const { return _onlyWriteOnClose; }

private:
    void openFile(const std::string& path, Access access, Creation creation, Share share);

    HugeBuffer _writeCache;
    std::size_t _writeCacheSize = 0;
    std::size_t _pos = 0;
    bool _onlyWriteOnClose = false;
    FileStream _stream;
};

} // namespace zt
