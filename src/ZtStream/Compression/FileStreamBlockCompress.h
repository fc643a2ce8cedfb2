#pragma once

#include "ZtStream/Compression/BlockCompressPosition.h"
#include "ZtStream/Compression/Compressor.h"
#include "ZtStream/Stream.h"
#include "ZtStream/StringStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt {

class WorkerThreadPool;
using WorkerThreadPoolPtr = std::shared_ptr<WorkerThreadPool>;

// A stream over another stream: bytes before the compression start go
// straight to it; everything after is gathered in fixed-size blocks that are
// compressed on a worker pool and appended in the order they were filled.
// Every byte's BlockCompressPosition is final the moment it is written.
// One user thread at a time; cache() may run on another thread.
class FileStreamBlockCompress : public Stream {
public:
    static constexpr std::uint64_t INIT_COMPRESS_POS = ~0ull;
    static constexpr std::uint16_t BLOCK_HEADER_SIZE = 16;
    static constexpr std::uint32_t DEFAULT_BLOCK_SIZE = 524288;
    static constexpr std::uint32_t MIN_BLOCK_SIZE = 4096;
    static constexpr std::uint32_t MAX_WRITE_BLOCK_SIZE = 10485760;

    enum BlockState : std::int32_t {
        BLOCK_UNUSED = 0,
        BLOCK_CACHE = 1,
        BLOCK_WRITING = 2,
        BLOCK_COMPRESSING = 3,
        BLOCK_READING = 4,
        BLOCK_DECOMPRESSING = 5,
        BLOCK_COMPRESSED = 6,
        // Taken by one thread and being prepared; no one else may use it.
        BLOCK_CLAIMED = 7,
        // Its compression or append failed; it is dropped by the next flush.
        BLOCK_FAILED = 8,
    };

    using StreamMutex = std::mutex;

    struct LastBlockWrote {
        std::uint64_t endPos = 0;
        std::uint64_t startPos = 0;
        std::uint64_t id = 0;
        BlockCompressPosition pos;
        BlockCompressPosition nextPos;
        void reset() { *this = LastBlockWrote(); }
    };

    class DataBlock {
    public:
        DataBlock() = default;
        DataBlock(const DataBlock& other);
        DataBlock& operator=(const DataBlock& other);

        // Scalars are atomic because lookups on other threads (a prefetch, the
        // appending worker) read them while the block's owner changes them; the
        // buffers belong to whichever thread the state names as owner.
        std::string compressed;
        std::atomic<BlockCompressPosition> pos;
        std::atomic<BlockCompressPosition> nextBlockPos;
        CompressorPtr compressor;
        std::atomic<std::int32_t> state{BLOCK_UNUSED};
        std::atomic<std::uint64_t> id{0};
        std::atomic<std::uint64_t> startStreamPos{0};
        std::atomic<std::uint64_t> endStreamPos{0};
        FileStreamBlockCompress* _outer = nullptr;
        StringStream uncompressed;
        // The uncompressed size its header promises; 0 when the header has none.
        std::atomic<std::uint32_t> expectedSize{0};
        // Position and payload end of the last load, kept for the loading thread:
        // once decompression is queued, the block itself may already be reset.
        std::atomic<BlockCompressPosition> loadedPos;
        std::atomic<std::uint64_t> loadedEnd{0};
        // Readers copying out of the block; a block with readers cannot be claimed.
        std::atomic<int> pins{0};
        // Bytes held in uncompressed, for threads that may not touch the buffer.
        std::atomic<std::size_t> length{0};

        void reset();
        // Publishes a new state and wakes the threads waiting on blocks.
        void setState(std::int32_t value);
        bool isReadable() const;
        bool isWriting() const;
        bool isBusy() const;
        // Takes an unused or cached block for this thread alone.
        bool claim();

        std::size_t getBlockSize();
        BlockCompressPosition getEndOfBlock();
        bool isWithin(BlockCompressPosition& p);
        std::size_t write(BlockCompressPosition& p, const void* data, std::size_t n);
        std::size_t read(BlockCompressPosition& p, void* buffer, std::size_t n);
        // As read; lost tells that the block was taken by another thread before the copy.
        std::size_t read(BlockCompressPosition& p, void* buffer, std::size_t n, bool& lost);
        // Cuts the data at p.
        void truncate(BlockCompressPosition p);

        std::size_t findAndLoad(BlockCompressPosition& p, int& writeIndex, StreamMutex& mutex, const StreamPtr& stream);
        std::size_t loadNl(const StreamPtr& stream);
        void uncompress();
        std::string toString();

        // Waits on the stream's block signal; between rounds the thread appends ready blocks.
        bool waitForReadable();
        void waitForNotBusy();
        void waitForNotReading();

    private:
        std::size_t sizeNow() const { return length.load(); }
        // Empties both buffers and the scalars; the state is left to the caller.
        void clearContents();
    };

    // Holds the stream lock while it lives, so that no block is appended meanwhile.
    class UnderlyingStream {
    public:
        UnderlyingStream(StreamMutex& mutex, StreamPtr stream) : _lock(mutex), _stream(std::move(stream)) {}
        const StreamPtr& getStream() const { return _stream; }

    private:
        std::unique_lock<StreamMutex> _lock;
        StreamPtr _stream;
    };

    FileStreamBlockCompress();
    FileStreamBlockCompress(const FileStreamBlockCompress&) = delete;
    FileStreamBlockCompress& operator=(const FileStreamBlockCompress&) = delete;
    ~FileStreamBlockCompress() override;

    void open(StreamPtr stream);
    void setCompressor(CompressorPtr compressor);
    void setThreadPool(WorkerThreadPoolPtr pool);
    void setBlockSize(std::uint32_t size);
    std::uint32_t getBlockSize() const { return _writeBlockSize; }
    void setNumberOfBlocks(std::uint16_t count);
    std::size_t getNumberOfBlocks() const { return _blocks.size(); }
    void setCompressionStart();
    std::uint64_t getCompressionStart() const { return _compressPos; }
    static WorkerThreadPoolPtr getDefaultThreadPool();

    using Stream::read;
    using Stream::write;
    std::size_t read(void* buffer, std::size_t length) override;
    std::size_t write(const void* data, std::size_t length) override;
    bool isOpen() const override;
    void close(unsigned int flags) override;
    void flush(unsigned int flags) override;
    std::size_t size() const override;
    std::size_t sizeOnDisk() const override;
    void setPos(StreamPos position) override;
    StreamPos getPos() const override { return _pos.raw(); }
    StreamPos getEndPos() const override;
    void truncate() override;
    void skip(long amount) override;
    std::string toString() const override;
    // Called after each block reaches the underlying stream.
    virtual void flushed() {}

    // Waits until no block is busy; reports a stored write failure.
    void join();
    std::unique_ptr<UnderlyingStream> getUnderlyingStream();
    std::string getPath() const;

    std::uint64_t getBlocksUncompressed() const { return _blocksUncompressed.load(); }
    std::uint64_t getBlocksReadUncompressedSize() const { return _blocksReadUncompressedSize.load() + compressStartOrZero(); }
    std::uint64_t getBlocksWrittenUncompressedSize() const { return _blocksWrittenUncompressedSize.load() + compressStartOrZero(); }
    std::uint64_t getUncompressedSize() const
    {
        return _blocksWrittenUncompressedSize.load() != 0 ? getBlocksWrittenUncompressedSize() : getBlocksReadUncompressedSize();
    }
    void resetBlocksUncompressed();

    // Loads ahead the blocks that hold an ascending range of raw positions.
    template <class Iterator>
    void cache(Iterator first, Iterator last);

    // Appends every compressed block whose turn has come; returns at once
    // when another thread holds the stream lock.
    void writeBlocks();

    int getReadBlockIndex(BlockCompressPosition& p);
    int getReadBlockIndexByStreamPos(std::uint64_t offset);
    int getBlockIndex(BlockCompressPosition& p);
    std::vector<int> getUseableBlocks(BlockCompressPosition p);
    int getNextWriteBlockInQueueNl();
    const DataBlock& getBlock(int index) const { return _blocks[static_cast<std::size_t>(index)]; }

    // Reads one block header at the stream's position; 0 at the end of the stream.
    static std::size_t readBlockHeaderNl(Stream& stream, std::uint16_t& headerSize, std::uint32_t& compressedSize,
                                         std::uint32_t& uncompressedSize, BlockCompressPosition& position);

private:
    std::uint64_t compressStartOrZero() const { return _compressPos == INIT_COMPRESS_POS ? 0 : _compressPos; }
    bool compressionStarted() const { return _compressPos != INIT_COMPRESS_POS; }
    std::size_t loadAndRead(void* buffer, std::size_t n);
    int waitForWriteBlock();
    BlockCompressPosition flushInternal();
    void compressThread(int index);
    void appendBlock(DataBlock& block);
    void submit(int index, bool compress);
    void storeWriteException(std::exception_ptr error);
    void storeReadException(std::exception_ptr error);
    void rethrowWriteException();
    void rethrowReadException();
    [[noreturn]] void throwWriteRefused();
    // After a failed block: waits for the compressions in flight and drops every pending block.
    void discardPendingWrites();
    int claimUseableBlock(BlockCompressPosition p);
    // Wakes every thread in waitForBlocks.
    void notifyBlockChange();
    // Returns once ready() holds, a block changes state, or the bound passes;
    // callers re-check and loop, so a lost signal costs at most the bound.
    template <class Ready>
    void waitForBlocks(Ready ready);
    // Appends ready blocks and waits, in turns, until ready() holds.
    template <class Ready>
    void appendUntil(Ready ready);
    // Some block is unused or only caches data, so it can be claimed.
    bool hasFreeBlock() const;
    // A task submitted to the pool has ended; the last thing it does with this object.
    void taskDone();

    std::atomic<std::uint64_t> _nextId{1};
    std::uint64_t _lastBlockId = 0;
    std::exception_ptr _writeException;
    std::exception_ptr _readException;
    std::mutex _exceptionMutex;
    std::uint64_t _compressPos = INIT_COMPRESS_POS;
    CompressorPtr _compressor;
    LastBlockWrote _lastWritten;
    std::mutex _lastWrittenMutex;
    BlockCompressPosition _pos;
    int _readBlockIndex = -1;
    std::uint32_t _writeBlockSize = DEFAULT_BLOCK_SIZE;
    // Read by loads on other threads to link the file's last block to the writer's next one.
    std::atomic<BlockCompressPosition> _nextWritePos;
    int _writeBlockIndex = -1;
    std::atomic<bool> _hasWritten{false};
    std::atomic<bool> _writeBroken{false};
    std::atomic<std::uint64_t> _blocksUncompressed{0};
    std::atomic<std::uint64_t> _blocksReadUncompressedSize{0};
    std::atomic<std::uint64_t> _blocksWrittenUncompressedSize{0};
    WorkerThreadPoolPtr _threadPool;
    mutable StreamMutex _streamMutex;
    StreamPtr _stream;
    bool _singleThreadFlag = false;
    std::vector<DataBlock> _blocks;
    // Pool tasks that may still touch this object.
    std::atomic<int> _tasksInFlight{0};
    // Set when a block is ready to append; the thread holding the stream lock looks again.
    std::atomic<bool> _appendWanted{false};
    std::mutex _waitMutex;
    std::condition_variable _blockChanged;
};

template <class Iterator>
void FileStreamBlockCompress::cache(Iterator first, Iterator last)
{
    std::vector<int> free = getUseableBlocks(BlockCompressPosition(0));
    while (first != last && !free.empty()) {
        BlockCompressPosition p(static_cast<StreamPos>(*first));
        int b = getReadBlockIndex(p);
        if (b < 0) {
            b = -1;
            for (auto it = free.begin(); it != free.end(); it = free.erase(it)) {
                if (_blocks[static_cast<std::size_t>(*it)].claim()) {
                    b = *it;
                    free.erase(it);
                    break;
                }
            }
            if (b < 0)
                return;
            DataBlock& block = _blocks[static_cast<std::size_t>(b)];
            block.startStreamPos.store(p.getBlockPos());
            int writeIndex = -1;
            if (block.findAndLoad(p, writeIndex, _streamMutex, _stream) == 0)
                return;
        } else {
            for (auto it = free.begin(); it != free.end(); ++it) {
                if (*it == b) {
                    free.erase(it);
                    break;
                }
            }
        }
        ++first;
        while (first != last) {
            BlockCompressPosition next(static_cast<StreamPos>(*first));
            if (!_blocks[static_cast<std::size_t>(b)].isWithin(next))
                break;
            ++first;
        }
    }
}

} // namespace zt
