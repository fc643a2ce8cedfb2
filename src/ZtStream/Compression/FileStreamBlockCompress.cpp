#include "ZtStream/Compression/FileStreamBlockCompress.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Compression/FileStreamCache.h"
#include "ZtStream/Compression/Zlib.h"
#include "ZtStream/FileStream.h"
#include "ZtUtils/Threads/TestSingleThreadEntry.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace zt {

namespace {

constexpr char BLOCK_COMPRESS_MODULE[] = "FileStreamBlockCompress";
// Bytes of a full block header on disk: the size field and the 16 bytes it counts.
constexpr std::uint64_t FULL_HEADER_BYTES = FileStreamBlockCompress::BLOCK_HEADER_SIZE + 2;

// How long a waiter sleeps without a signal before it looks again and tries
// to append: only a missed append (the stream lock was busy) costs this much.
constexpr std::chrono::milliseconds WAIT_BOUND(10);

[[noreturn]] void throwCorrupt(const std::string& message, int code = 126)
{
    ThrowException(IoError(message, BLOCK_COMPRESS_MODULE, code), __PRETTY_FUNCTION__, __LINE__);
}

// A position whose block offset lies in the file; refuses offsets no position can name.
BlockCompressPosition positionAt(std::uint64_t fileOffset, std::uint64_t blockOffset = 0)
{
    if (fileOffset > BlockCompressPosition::MAX_FILE_SIZE || blockOffset > BlockCompressPosition::MAX_BLOCK_SIZE)
        throwCorrupt(fi18n("Invalid block request for position %1%, stream is only %2% bytes large", fileOffset,
                           BlockCompressPosition::MAX_FILE_SIZE));
    return BlockCompressPosition(fileOffset, blockOffset);
}

// Holds a block's data in place while it lives: claim() leaves pinned blocks alone.
class Pin {
public:
    explicit Pin(std::atomic<int>& pins) : _pins(pins) { _pins.fetch_add(1); }
    ~Pin() { _pins.fetch_sub(1); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    std::atomic<int>& _pins;
};

} // namespace

// ---------------------------------------------------------------------------
// DataBlock

FileStreamBlockCompress::DataBlock::DataBlock(const DataBlock& other)
{
    *this = other;
}

FileStreamBlockCompress::DataBlock& FileStreamBlockCompress::DataBlock::operator=(const DataBlock& other)
{
    if (this == &other)
        return *this;
    compressed = other.compressed;
    pos.store(other.pos.load());
    nextBlockPos.store(other.nextBlockPos.load());
    compressor = other.compressor ? other.compressor->clone() : nullptr;
    state.store(other.state.load());
    id.store(other.id.load());
    startStreamPos.store(other.startStreamPos.load());
    endStreamPos.store(other.endStreamPos.load());
    _outer = other._outer;
    uncompressed = other.uncompressed;
    expectedSize.store(other.expectedSize.load());
    loadedPos.store(other.loadedPos.load());
    loadedEnd.store(other.loadedEnd.load());
    length.store(other.length.load());
    return *this;
}

void FileStreamBlockCompress::DataBlock::clearContents()
{
    compressed.clear();
    uncompressed.clear();
    length.store(0);
    pos.store(BlockCompressPosition());
    nextBlockPos.store(BlockCompressPosition());
    id.store(0);
    startStreamPos.store(0);
    endStreamPos.store(0);
    expectedSize.store(0);
}

void FileStreamBlockCompress::DataBlock::reset()
{
    clearContents();
    setState(BLOCK_UNUSED);
}

void FileStreamBlockCompress::DataBlock::setState(std::int32_t value)
{
    state.store(value);
    if (_outer != nullptr)
        _outer->notifyBlockChange();
}

bool FileStreamBlockCompress::DataBlock::isReadable() const
{
    const auto s = state.load();
    return s == BLOCK_CACHE || s == BLOCK_WRITING || s == BLOCK_COMPRESSING || s == BLOCK_COMPRESSED;
}

bool FileStreamBlockCompress::DataBlock::isWriting() const
{
    const auto s = state.load();
    return s == BLOCK_WRITING || s == BLOCK_COMPRESSING || s == BLOCK_COMPRESSED;
}

bool FileStreamBlockCompress::DataBlock::isBusy() const
{
    const auto s = state.load();
    return s == BLOCK_COMPRESSING || s == BLOCK_READING || s == BLOCK_DECOMPRESSING || s == BLOCK_COMPRESSED ||
           s == BLOCK_CLAIMED;
}

bool FileStreamBlockCompress::DataBlock::claim()
{
    for (std::int32_t from : {BLOCK_UNUSED, BLOCK_CACHE}) {
        std::int32_t expected = from;
        if (state.compare_exchange_strong(expected, BLOCK_CLAIMED)) {
            // A reader is copying out of it: leave it alone. Readers pin before they
            // look at the state, so a reader that comes later sees the claim.
            if (pins.load() != 0) {
                setState(from);
                return false;
            }
            clearContents();
            return true;
        }
    }
    return false;
}

bool FileStreamBlockCompress::DataBlock::waitForReadable()
{
    const auto settled = [this] {
        const auto s = state.load();
        return s == BLOCK_UNUSED || s == BLOCK_FAILED || isReadable();
    };
    _outer->appendUntil(settled);
    return isReadable();
}

void FileStreamBlockCompress::DataBlock::waitForNotBusy()
{
    // A block that can no longer be appended is never going to become idle.
    const auto settled = [this] {
        return !isBusy() || (_outer->_writeBroken.load() && state.load() == BLOCK_COMPRESSED);
    };
    _outer->appendUntil(settled);
}

void FileStreamBlockCompress::DataBlock::waitForNotReading()
{
    const auto settled = [this] {
        const auto s = state.load();
        return s != BLOCK_READING && s != BLOCK_CLAIMED;
    };
    _outer->appendUntil(settled);
}

std::size_t FileStreamBlockCompress::DataBlock::getBlockSize()
{
    if (!waitForReadable()) {
        _outer->rethrowReadException();
        _outer->rethrowWriteException();
        ThrowException(LogicError("Block switch to unused state while waiting for readable", "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return sizeNow();
}

BlockCompressPosition FileStreamBlockCompress::DataBlock::getEndOfBlock()
{
    const auto n = getBlockSize();
    return BlockCompressPosition(pos.load().raw() + n);
}

bool FileStreamBlockCompress::DataBlock::isWithin(BlockCompressPosition& p)
{
    if (state.load() == BLOCK_UNUSED)
        return false;
    // Pinned, the block keeps its data while it is looked at.
    const Pin pin(pins);
    if (!waitForReadable())
        return false;
    const BlockCompressPosition zero = pos.load();
    const std::uint64_t start = zero.getBlockOffset();
    const std::uint64_t n = sizeNow();
    const bool writing = state.load() == BLOCK_WRITING;
    if (p.getBlockPos() == zero.getBlockPos()) {
        const std::uint64_t offset = p.getBlockOffset();
        if (writing)
            return offset >= start && offset <= start + n;
        if (offset >= start && offset < start + n)
            return true;
    }
    const BlockCompressPosition next = nextBlockPos.load();
    if (!writing && p.raw() == zero.raw() + n && next.raw() != 0)
        p = next;
    return false;
}

std::size_t FileStreamBlockCompress::DataBlock::write(BlockCompressPosition& p, const void* data, std::size_t n)
{
    ZtAssert(state.load() == BLOCK_WRITING);
    if (!_outer->_hasWritten.load(std::memory_order_relaxed))
        _outer->_hasWritten.store(true);
    auto& buffer = uncompressed.getBuffer();
    const std::size_t at = p.getBlockOffset() - pos.load().getBlockOffset();
    const std::size_t count = std::min<std::size_t>(n, _outer->_writeBlockSize - at);
    if (buffer.size() < at + count)
        buffer.resize(at + count);
    std::memcpy(buffer.data() + at, data, count);
    length.store(buffer.size(), std::memory_order_release);
    p += count;
    return count;
}

std::size_t FileStreamBlockCompress::DataBlock::read(BlockCompressPosition& p, void* out, std::size_t n)
{
    bool lost = false;
    return read(p, out, n, lost);
}

std::size_t FileStreamBlockCompress::DataBlock::read(BlockCompressPosition& p, void* out, std::size_t n, bool& lost)
{
    lost = false;
    const Pin pin(pins);
    if (!waitForReadable()) {
        lost = true;
        return 0;
    }
    const auto& buffer = uncompressed.getBuffer();
    const BlockCompressPosition zero = pos.load();
    const std::uint64_t at = p.getBlockOffset() - zero.getBlockOffset();
    if (p.getBlockPos() != zero.getBlockPos() || p.getBlockOffset() < zero.getBlockOffset() || at > buffer.size()) {
        lost = true;
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(n, buffer.size() - at);
    std::memcpy(out, buffer.data() + at, count);
    p += count;
    const BlockCompressPosition next = nextBlockPos.load();
    if (state.load() != BLOCK_WRITING && p.raw() >= zero.raw() + buffer.size() && next.raw() != 0)
        p = next;
    return count;
}

void FileStreamBlockCompress::DataBlock::truncate(BlockCompressPosition p)
{
    auto& buffer = uncompressed.getBuffer();
    const BlockCompressPosition zero = pos.load();
    if (p.getBlockPos() == zero.getBlockPos() && p.getBlockOffset() >= zero.getBlockOffset())
        buffer.resize(std::min<std::size_t>(buffer.size(), p.getBlockOffset() - zero.getBlockOffset()));
    uncompressed.setPos(buffer.size());
    length.store(buffer.size());
    endStreamPos.store(0);
    nextBlockPos.store(BlockCompressPosition());
}

std::string FileStreamBlockCompress::DataBlock::toString()
{
    const auto n = sizeNow();
    const BlockCompressPosition zero = pos.load();
    return fi18n("{%1% State: %2% %3% %4% Len: %5% EOB: %6% startStreamPos: %7% endStreamPos: %8%}", id.load(), state.load(),
                 zero.toString(), nextBlockPos.load().toString(), n, BlockCompressPosition(zero.raw() + n).toString(),
                 startStreamPos.load(), endStreamPos.load());
}

std::size_t FileStreamBlockCompress::DataBlock::findAndLoad(BlockCompressPosition& p, int& writeIndex, StreamMutex& mutex,
                                                            const StreamPtr& stream)
{
    // Appends wait while a load holds the stream: the loader lets them through when it is done.
    struct Locked {
        std::unique_lock<StreamMutex> lock;
        FileStreamBlockCompress& outer;
        ~Locked()
        {
            lock.unlock();
            if (outer._appendWanted.load())
                outer.writeBlocks();
        }
    } locked{std::unique_lock<StreamMutex>(mutex), *_outer};
    nextBlockPos.store(BlockCompressPosition());
    uncompressed.clear();
    length.store(0);
    setState(BLOCK_READING);
    writeIndex = -1;
    try {
        std::uint64_t offset = startStreamPos.load();
        for (;;) {
            const std::uint64_t fileSize = stream->size();
            if (offset > fileSize)
                throwCorrupt(fi18n("Invalid block request for position %1%, stream is only %2% bytes large",
                                   pos.load().getBlockPos(), fileSize),
                             115);
            if (offset == fileSize) {
                reset();
                return 0;
            }
            stream->setPos(offset);
            std::uint16_t headerSize = 0;
            std::uint32_t compressedSize = 0, uncompressedSize = 0;
            BlockCompressPosition header;
            const std::size_t headerBytes = readBlockHeaderNl(*stream, headerSize, compressedSize, uncompressedSize, header);
            if (headerBytes == 0) {
                reset();
                return 0;
            }
            const std::uint64_t payloadEnd = offset + headerBytes + compressedSize;
            bool loadHere = false;
            bool loadNext = false;
            if (headerSize == 4) {
                loadHere = header.getBlockPos() == p.getBlockPos();
            } else {
                const std::uint64_t start = header.getBlockOffset();
                const BlockCompressPosition end(header.raw() + uncompressedSize);
                if (header.getBlockPos() == p.getBlockPos() && p.getBlockOffset() >= start &&
                    p.getBlockOffset() < start + uncompressedSize)
                    loadHere = true;
                else if (p == end)
                    loadNext = true;
                else if (p < header)
                    // Blocks rise through the file: the wanted one was passed or never existed.
                    throwCorrupt(fi18n("Compressed block of uncompressed len %1% at position %2% is not presenting at the "
                                       "expected size of %3%",
                                       uncompressedSize, header.toString(), p.toString()));
            }
            if (loadHere) {
                startStreamPos.store(offset);
                const std::size_t n = loadNl(stream);
                const BlockCompressPosition loaded = loadedPos.load();
                if (n == 0 || !(loaded.getBlockPos() == p.getBlockPos() || headerSize == 4))
                    throwCorrupt(fi18n("Compressed block of uncompressed len %1% at position %2% is not presenting at the "
                                       "expected size of %3%",
                                       uncompressedSize, loaded.toString(), p.toString()));
                return n;
            }
            if (loadNext) {
                if (payloadEnd >= fileSize) {
                    writeIndex = _outer->getNextWriteBlockInQueueNl();
                    if (writeIndex >= 0)
                        p = _outer->_blocks[static_cast<std::size_t>(writeIndex)].pos.load();
                    reset();
                    return 0;
                }
                startStreamPos.store(payloadEnd);
                const std::size_t n = loadNl(stream);
                if (n == 0)
                    throwCorrupt(fi18n("Compressed block of uncompressed len %1% at position %2% is not presenting at the "
                                       "expected size of %3%",
                                       n, loadedPos.load().toString(), p.toString()));
                p = loadedPos.load();
                return n;
            }
            offset = payloadEnd;
        }
    } catch (...) {
        reset();
        throw;
    }
}

std::size_t FileStreamBlockCompress::DataBlock::loadNl(const StreamPtr& stream)
{
    try {
        const std::uint64_t fileSize = stream->size();
        const std::uint64_t startAt = startStreamPos.load();
        if (startAt > fileSize)
            throwCorrupt(fi18n("Invalid block request for position %1%, stream is only %2% bytes large",
                               pos.load().getBlockPos(), fileSize),
                         115);
        if (startAt == fileSize) {
            reset();
            return 0;
        }
        uncompressed.clear();
        length.store(0);
        nextBlockPos.store(BlockCompressPosition());
        setState(BLOCK_READING);
        stream->setPos(startAt);
        std::uint16_t headerSize = 0;
        std::uint32_t compressedSize = 0, uncompressedSize = 0;
        BlockCompressPosition zero;
        const std::size_t headerBytes = readBlockHeaderNl(*stream, headerSize, compressedSize, uncompressedSize, zero);
        pos.store(zero);
        if (headerBytes == 0) {
            reset();
            return 0;
        }
        // The size comes from the file: never reserve more than the file still holds.
        const std::uint64_t available = fileSize - std::min<std::uint64_t>(fileSize, startAt + headerBytes);
        if (compressedSize > available)
            throwCorrupt(fi18n("The compressed block size of %1% does not match what was available for reading %2%",
                               compressedSize, available));
        compressed.resize(compressedSize);
        const std::size_t got = stream->read(compressed.data(), compressedSize);
        if (got != compressedSize)
            throwCorrupt(
                fi18n("The compressed block size of %1% does not match what was available for reading %2%", compressedSize, got));
        const std::uint64_t endAt = startAt + headerBytes + compressedSize;
        endStreamPos.store(endAt);
        expectedSize.store(uncompressedSize);
        if (headerSize != 4 &&
            (zero.getBlockPos() > startAt || zero.getBlockOffset() + uncompressedSize > BlockCompressPosition::MAX_BLOCK_SIZE))
            throwCorrupt(fi18n("Compressed block of uncompressed len %1% at position %2% is not presenting at the expected size "
                               "of %3%",
                               uncompressedSize, zero.toString(), positionAt(startAt).toString()));

        BlockCompressPosition next;
        if (headerSize == 4) {
            next = positionAt(endAt);
        } else if (endAt < fileSize) {
            std::uint16_t nextHeaderSize = 0;
            std::uint32_t nextCompressed = 0, nextUncompressed = 0;
            if (readBlockHeaderNl(*stream, nextHeaderSize, nextCompressed, nextUncompressed, next) == 0)
                next = positionAt(endAt);
        } else {
            next = positionAt(endAt);
            const int writeIndex = _outer->getNextWriteBlockInQueueNl();
            if (writeIndex >= 0)
                next = _outer->_blocks[static_cast<std::size_t>(writeIndex)].pos.load();
            else if (_outer->_hasWritten.load())
                // Between two blocks of a writer (the last one appended, the next not taken
                // yet) the next block's position is already fixed: (endAt, 0) would never exist.
                next = _outer->_nextWritePos.load();
        }
        nextBlockPos.store(next);
        if (next.raw() < zero.raw() + uncompressedSize || !(zero < next))
            throwCorrupt(fi18n("Compressed block of uncompressed len %1% at position %2% is not presenting at the expected size "
                               "of %3%",
                               uncompressedSize, zero.toString(), next.toString()));
        if (compressedSize == 0)
            throwCorrupt(fi18n("The compressed block size of %1% does not match what was available for reading %2%", 0, 0));
        loadedPos.store(zero);
        loadedEnd.store(endAt);
        setState(BLOCK_DECOMPRESSING);
        _outer->submit(static_cast<int>(this - _outer->_blocks.data()), false);
        return headerBytes + compressedSize;
    } catch (...) {
        reset();
        throw;
    }
}

void FileStreamBlockCompress::DataBlock::uncompress()
{
    SetThreadName("Block Decompres");
    // A failure is published only after its handler is left: from then on this thread no
    // longer touches the exception object, which the reader may free as soon as it has it.
    std::exception_ptr failure;
    try {
        ZtAssert(state.load() == BLOCK_DECOMPRESSING && compressor && !compressed.empty());
        auto& buffer = uncompressed.getBuffer();
        buffer.clear();
        const bool ok = compressor->decompress(compressed, buffer);
        // The header says how much must come out: anything else is damage the codec could not see.
        const std::uint32_t expected = expectedSize.load();
        const bool sizeOk = expected != 0 ? buffer.size() == expected
                                          : buffer.size() <= BlockCompressPosition::MAX_BLOCK_SIZE - pos.load().getBlockOffset();
        id.store(0);
        if (!ok || buffer.empty() || !sizeOk)
            ThrowException(IoError(fi18n("Compressed data is corrupt in file %1%", _outer->getPath()), BLOCK_COMPRESS_MODULE, 107),
                           __PRETTY_FUNCTION__, __LINE__);
        uncompressed.setPos(0);
        length.store(buffer.size());
        _outer->_blocksUncompressed.fetch_add(1);
        _outer->_blocksReadUncompressedSize.fetch_add(buffer.size() + FULL_HEADER_BYTES);
        setState(BLOCK_CACHE);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _outer->storeReadException(std::move(failure));
        reset();
    }
    SetThreadName("Block Idle");
}

// ---------------------------------------------------------------------------
// Configuration and life cycle

FileStreamBlockCompress::FileStreamBlockCompress() : _compressor(std::make_unique<Zlib>(Zlib::ZLIB, 65536))
{
    setBlockSize(DEFAULT_BLOCK_SIZE);
}

FileStreamBlockCompress::~FileStreamBlockCompress()
{
    try {
        close(0);
    } catch (const std::exception& e) {
        Log::log(BLOCK_COMPRESS_MODULE, e);
    } catch (...) {
        Log::log(LogLevel::Failure, BLOCK_COMPRESS_MODULE, "Unknown error caught in destructor of FileStreamBlockCompress");
    }
    // Pool tasks hold this object until their last statement (taskDone).
    std::unique_lock<std::mutex> lock(_waitMutex);
    while (_tasksInFlight.load() != 0)
        _blockChanged.wait_for(lock, WAIT_BOUND);
}

void FileStreamBlockCompress::notifyBlockChange()
{
    // Taking the lock orders the change before any waiter's next look at it.
    { std::lock_guard<std::mutex> lock(_waitMutex); }
    _blockChanged.notify_all();
}

template <class Ready>
void FileStreamBlockCompress::waitForBlocks(Ready ready)
{
    std::unique_lock<std::mutex> lock(_waitMutex);
    if (!ready())
        _blockChanged.wait_for(lock, WAIT_BOUND);
}

template <class Ready>
void FileStreamBlockCompress::appendUntil(Ready ready)
{
    while (!ready()) {
        writeBlocks();
        waitForBlocks(ready);
    }
}

bool FileStreamBlockCompress::hasFreeBlock() const
{
    for (const auto& block : _blocks) {
        const auto s = block.state.load();
        if (s == BLOCK_UNUSED || s == BLOCK_CACHE)
            return true;
    }
    return false;
}

void FileStreamBlockCompress::taskDone()
{
    // Under the lock: once the destructor sees no task left, no task touches this object again.
    std::lock_guard<std::mutex> lock(_waitMutex);
    _tasksInFlight.fetch_sub(1);
    _blockChanged.notify_all();
}

WorkerThreadPoolPtr FileStreamBlockCompress::getDefaultThreadPool()
{
    static const WorkerThreadPoolPtr pool = [] {
        const unsigned hardware = std::thread::hardware_concurrency();
        return std::make_shared<WorkerThreadPool>(hardware != 0 ? hardware : 16);
    }();
    return pool;
}

void FileStreamBlockCompress::open(StreamPtr stream)
{
    debug::TestSingleThreadEntry guard(_singleThreadFlag);
    if (!stream)
        ThrowException(LogicError("Cannot open a NULL stream", BLOCK_COMPRESS_MODULE, 0), __PRETTY_FUNCTION__, __LINE__);
    _pos = stream->getPos();
    _nextWritePos = 0;
    _hasWritten.store(false);
    _compressPos = INIT_COMPRESS_POS;
    std::lock_guard<StreamMutex> lock(_streamMutex);
    _stream = std::move(stream);
    resetBlocksUncompressed();
}

void FileStreamBlockCompress::resetBlocksUncompressed()
{
    _blocksUncompressed.store(0);
    _blocksReadUncompressedSize.store(0);
    _blocksWrittenUncompressedSize.store(0);
}

void FileStreamBlockCompress::setCompressor(CompressorPtr compressor)
{
    if (compressor)
        _compressor = std::move(compressor);
}

void FileStreamBlockCompress::setThreadPool(WorkerThreadPoolPtr pool)
{
    if (compressionStarted())
        ThrowException(LogicError("It is an error to call setThreadPool after setCompressionStart", "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    _threadPool = std::move(pool);
}

void FileStreamBlockCompress::setBlockSize(std::uint32_t size)
{
    if (compressionStarted())
        ThrowException(LogicError("Cannot change block size after compression position is set", "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    if (size > MAX_WRITE_BLOCK_SIZE) {
        size = MAX_WRITE_BLOCK_SIZE;
        Log::log(LogLevel::Warning, BLOCK_COMPRESS_MODULE,
                 fi18n("Block size must be less than or equal to %1%, decreasing block size to maximum",
                       ByteSize(MAX_WRITE_BLOCK_SIZE).toString(2, true)));
    } else if (size < MIN_BLOCK_SIZE) {
        size = MIN_BLOCK_SIZE;
        Log::log(LogLevel::Warning, BLOCK_COMPRESS_MODULE, "Block size must be greater or equal to 4K, increasing block size to minimum");
    }
    _writeBlockSize = size;
}

void FileStreamBlockCompress::setNumberOfBlocks(std::uint16_t count)
{
    if (compressionStarted())
        return;
    _blocks.clear();
    _blocks.resize(count);
}

void FileStreamBlockCompress::setCompressionStart()
{
    debug::TestSingleThreadEntry guard(_singleThreadFlag);
    // Nothing may still run on the blocks about to be replaced; waiting appends, so not under the stream lock.
    for (auto& block : _blocks)
        if (block._outer != nullptr)
            block.waitForNotBusy();
    while (_tasksInFlight.load() != 0)
        waitForBlocks([this] { return _tasksInFlight.load() == 0; });
    std::lock_guard<StreamMutex> lock(_streamMutex);
    if (compressionStarted())
        ThrowException(LogicError("It is an error to call setCompressionStart more than once after opening a file", "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    if (!_stream)
        ThrowException(LogicError("Cannot open a NULL stream", BLOCK_COMPRESS_MODULE, 0), __PRETTY_FUNCTION__, __LINE__);
    const std::uint64_t start = _stream->getPos();
    const std::uint64_t fileSize = _stream->size();
    // Header positions are plain offsets in the 28 offset bits; block positions need the file offset to fit.
    if (start > BlockCompressPosition::MAX_BLOCK_SIZE || fileSize > BlockCompressPosition::MAX_FILE_SIZE)
        ThrowException(IoError(fi18n("Invalid position specified (%1%), block offset is invalid, must be less than %2%", start,
                                     BlockCompressPosition::MAX_BLOCK_SIZE + 1),
                               BLOCK_COMPRESS_MODULE, 115),
                       __PRETTY_FUNCTION__, __LINE__);
    if (!_threadPool)
        _threadPool = getDefaultThreadPool();
    if (_blocks.size() < 4) {
        _blocks.clear();
        _blocks.resize(4);
    }
    _compressPos = start;
    _nextId.store(1);
    _lastBlockId = 0;
    for (auto& block : _blocks) {
        block.reset();
        block.compressor = _compressor->clone();
        block._outer = this;
    }
    {
        std::lock_guard<std::mutex> lastLock(_lastWrittenMutex);
        _lastWritten.reset();
        _lastWritten.endPos = fileSize;
    }
    _writeBroken.store(false);
    _writeBlockIndex = _readBlockIndex = -1;
    _nextWritePos = BlockCompressPosition(fileSize, 0);
    _pos = BlockCompressPosition(_compressPos, 0);
}

// ---------------------------------------------------------------------------
// Failures from the workers

void FileStreamBlockCompress::storeWriteException(std::exception_ptr error)
{
    std::lock_guard<std::mutex> lock(_exceptionMutex);
    _writeException = std::move(error);
}

void FileStreamBlockCompress::storeReadException(std::exception_ptr error)
{
    std::lock_guard<std::mutex> lock(_exceptionMutex);
    _readException = std::move(error);
}

void FileStreamBlockCompress::rethrowWriteException()
{
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(_exceptionMutex);
        error.swap(_writeException);
    }
    if (error)
        std::rethrow_exception(error);
}

void FileStreamBlockCompress::rethrowReadException()
{
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(_exceptionMutex);
        error.swap(_readException);
    }
    if (error)
        std::rethrow_exception(error);
}

void FileStreamBlockCompress::throwWriteRefused()
{
    ThrowException(IoError(fi18n("Writing to %1% stopped after a block failed to reach the file", getPath()), BLOCK_COMPRESS_MODULE, 107),
                   __PRETTY_FUNCTION__, __LINE__);
}

void FileStreamBlockCompress::discardPendingWrites()
{
    for (auto& block : _blocks)
        while (block.state.load() == BLOCK_COMPRESSING)
            waitForBlocks([&block] { return block.state.load() != BLOCK_COMPRESSING; });
    // Under the stream lock: no append or load is looking at these blocks meanwhile.
    std::lock_guard<StreamMutex> lock(_streamMutex);
    for (auto& block : _blocks) {
        const auto s = block.state.load();
        if (s == BLOCK_WRITING || s == BLOCK_COMPRESSED || s == BLOCK_FAILED)
            block.reset();
    }
    _writeBlockIndex = -1;
}

void FileStreamBlockCompress::submit(int index, bool compress)
{
    _tasksInFlight.fetch_add(1);
    try {
        _threadPool->schedule([this, index, compress] {
            if (compress)
                compressThread(index);
            else
                _blocks[static_cast<std::size_t>(index)].uncompress();
            taskDone();
        });
    } catch (...) {
        taskDone();
        throw;
    }
}

// ---------------------------------------------------------------------------
// Writing

std::size_t FileStreamBlockCompress::write(const void* data, std::size_t length)
{
    debug::TestSingleThreadEntry guard(_singleThreadFlag);
    rethrowWriteException();
    if (_writeBroken.load())
        throwWriteRefused();
    const auto* bytes = static_cast<const char*>(data);

    if (!compressionStarted()) {
        std::lock_guard<StreamMutex> lock(_streamMutex);
        _stream->setPos(_pos.raw());
        const std::size_t written = _stream->write(bytes, length);
        _pos = _pos.raw() + written;
        return written;
    }
    if (_pos.getBlockPos() == 0 && _pos.raw() < _compressPos) {
        if (_pos.raw() + length > _compressPos)
            ThrowException(
                IoError(fi18n("Write from uncompressed file header into first compressed block has corrupted file %1%", getPath()),
                        "", 0),
                __PRETTY_FUNCTION__, __LINE__);
        {
            std::lock_guard<StreamMutex> lock(_streamMutex);
            _stream->setPos(_pos.raw());
            _stream->write(bytes, length);
        }
        _pos = _pos.raw() + length;
        if (_pos.raw() == _compressPos)
            _pos = BlockCompressPosition(_compressPos, 0);
        return length;
    }

    std::size_t done = 0;
    while (done < length) {
        DataBlock& block = _blocks[static_cast<std::size_t>(waitForWriteBlock())];
        if (!block.isWithin(_pos))
            ThrowException(IoError(fi18n("Attempt to write (pos: %1% len: %2%) into compressed block %3% prevented",
                                         _pos.toString(), length, block.toString()),
                                   "", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        if (block.uncompressed.getBuffer().size() < _writeBlockSize ||
            _pos.getBlockOffset() - block.pos.load().getBlockOffset() < _writeBlockSize)
            done += block.write(_pos, bytes + done, length - done);
        else
            _pos = flushInternal();
    }
    return length;
}

int FileStreamBlockCompress::waitForWriteBlock()
{
    if (_writeBlockIndex >= 0 && _blocks[static_cast<std::size_t>(_writeBlockIndex)].state.load() == BLOCK_WRITING)
        return _writeBlockIndex;
    for (std::uint64_t round = 1;; ++round) {
        for (std::size_t i = 0; i < _blocks.size(); ++i) {
            DataBlock& block = _blocks[i];
            if (!block.claim())
                continue;
            block.id.store(++_lastBlockId);
            block.pos.store(_nextWritePos);
            block.setState(BLOCK_WRITING);
            _writeBlockIndex = static_cast<int>(i);
            return _writeBlockIndex;
        }
        rethrowWriteException();
        if (_writeBroken.load())
            throwWriteRefused();
        writeBlocks();
        waitForBlocks([this] { return hasFreeBlock() || _writeBroken.load(); });
        if (round % 1000000 == 0)
            Log::log(LogLevel::Warning, BLOCK_COMPRESS_MODULE, "Possible infinite loop waiting for available block for writing");
    }
}

BlockCompressPosition FileStreamBlockCompress::flushInternal()
{
    if (!compressionStarted())
        return _nextWritePos;
    if (_writeBlockIndex >= 0 && _blocks[static_cast<std::size_t>(_writeBlockIndex)].state.load() == BLOCK_WRITING) {
        DataBlock& block = _blocks[static_cast<std::size_t>(_writeBlockIndex)];
        if (block.uncompressed.getBuffer().empty()) {
            block.reset();
            _writeBlockIndex = -1;
        } else {
            for (;;) {
                std::uint64_t lastId = 0, endPos = 0;
                {
                    std::lock_guard<std::mutex> lock(_lastWrittenMutex);
                    lastId = _lastWritten.id;
                    endPos = _lastWritten.endPos;
                }
                const std::uint64_t distance = (block.id.load() - lastId) * _writeBlockSize;
                if (distance + _writeBlockSize <= BlockCompressPosition::MAX_BLOCK_SIZE) {
                    _nextWritePos = positionAt(endPos, distance);
                    break;
                }
                // The offset would not fit its 28 bits: wait until more blocks are in the file.
                if (_writeBroken.load()) {
                    rethrowWriteException();
                    throwWriteRefused();
                }
                writeBlocks();
                // An append moves _nextId past lastId + 1.
                waitForBlocks([this, lastId] { return _nextId.load() > lastId + 1 || _writeBroken.load(); });
            }
            block.nextBlockPos.store(_nextWritePos);
            block.setState(BLOCK_COMPRESSING);
            const int index = _writeBlockIndex;
            _writeBlockIndex = -1;
            submit(index, true);
        }
    }
    writeBlocks();
    return _nextWritePos;
}

void FileStreamBlockCompress::compressThread(int index)
{
    DataBlock& block = _blocks[static_cast<std::size_t>(index)];
    SetThreadName("Block Compress");
    std::exception_ptr failure;
    try {
        ZtAssert(block.state.load() == BLOCK_COMPRESSING && block.compressor && block.id.load() >= _nextId.load());
        const bool ok = block.compressor->compress(block.uncompressed.getBuffer(), block.compressed);
        if (!ok || block.compressed.empty() || block.compressed.size() > std::numeric_limits<std::uint32_t>::max())
            ThrowException(IoError(fi18n("Unable to compress block for file %1%", getPath()), BLOCK_COMPRESS_MODULE, 107), __PRETTY_FUNCTION__,
                           __LINE__);
        SetThreadName("Block Idle");
        block.setState(BLOCK_COMPRESSED);
        _appendWanted.store(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Published outside the handler, as in uncompress().
        storeWriteException(std::move(failure));
        _writeBroken.store(true);
        block.setState(BLOCK_FAILED);
        SetThreadName("Block Idle");
        return;
    }
    writeBlocks();
}

void FileStreamBlockCompress::writeBlocks()
{
    // A block that became ready while another thread held the lock is left to that
    // thread: it sees _appendWanted when it lets go and looks again.
    do {
        std::unique_lock<StreamMutex> lock(_streamMutex, std::try_to_lock);
        if (!lock.owns_lock() || !_stream)
            return;
        _appendWanted.store(false);
        bool progress = true;
        while (progress && !_writeBroken.load()) {
            progress = false;
            for (auto& block : _blocks) {
                if (block.state.load() != BLOCK_COMPRESSED || block.id.load() != _nextId.load())
                    continue;
                std::exception_ptr failure;
                try {
                    appendBlock(block);
                    progress = true;
                } catch (const std::exception& e) {
                    Log::log("FileStreamBlockCompress::writeThread", e);
                    failure = std::current_exception();
                } catch (...) {
                    Log::log(LogLevel::Failure, "FileStreamBlockCompress::writeThread", "Unknown error thrown");
                    failure = std::current_exception();
                }
                if (failure) {
                    // Published outside the handler, as in uncompress().
                    storeWriteException(std::move(failure));
                    _writeBroken.store(true);
                    block.setState(BLOCK_FAILED);
                    return;
                }
            }
        }
    } while (_appendWanted.load());
}

void FileStreamBlockCompress::appendBlock(DataBlock& block)
{
    const std::uint64_t start = _stream->size();
    const std::uint64_t end = start + FULL_HEADER_BYTES + block.compressed.size();
    {
        std::lock_guard<std::mutex> lock(_lastWrittenMutex);
        ZtAssert(block.id.load() == _lastWritten.id + 1);
        ZtAssert(_lastWritten.nextPos.raw() == 0 || block.pos.load() == _lastWritten.nextPos);
    }
    try {
        _stream->setPos(start);
        bool ok = _stream->getPos() == start;
        if (ok) {
            _stream->writeBinary(static_cast<unsigned short>(BLOCK_HEADER_SIZE));
            _stream->writeBinary(static_cast<unsigned int>(block.compressed.size()));
            _stream->writeBinary(static_cast<unsigned int>(block.uncompressed.getBuffer().size()));
            _stream->writeBinary(static_cast<unsigned long>(block.pos.load().raw()));
            ok = _stream->size() == start + FULL_HEADER_BYTES;
            if (!ok) {
                const std::string sizes = fi18n("size: %1%  startStreamPos: %2%  BLOCK_HEADER_SIZE: %3%  sizeof(BLOCK): %4%",
                                                _stream->size(), start, BLOCK_HEADER_SIZE, 2);
                const std::string growth =
                    fi18n("_stream->size() - block.startStreamPos: %1%    BLOCK_HEADER_SIZE + sizeof(BLOCK_HEADER_SIZE): %2%",
                          _stream->size() - start, FULL_HEADER_BYTES);
                Log::log(LogLevel::Failure, BLOCK_COMPRESS_MODULE, sizes);
                Log::log(LogLevel::Failure, BLOCK_COMPRESS_MODULE, growth);
            }
        }
        if (ok)
            ok = _stream->write(block.compressed.data(), block.compressed.size()) == block.compressed.size() &&
                 _stream->size() == end;
        if (!ok)
            throwCorrupt(fi18n("Unable to append compressed block %1% to file %2%", block.pos.load().toString(), getPath()), 107);
    } catch (...) {
        // Cut the partial block off again so the file stays valid up to its last whole block.
        try {
            _stream->setPos(start);
            _stream->truncate();
        } catch (...) {
        }
        throw;
    }
    block.startStreamPos.store(start);
    block.endStreamPos.store(end);
    {
        std::lock_guard<std::mutex> lock(_lastWrittenMutex);
        _lastWritten.endPos = end;
        _lastWritten.startPos = start;
        _lastWritten.id = block.id.load();
        _lastWritten.pos = block.pos.load();
        _lastWritten.nextPos = block.nextBlockPos.load();
    }
    _blocksWrittenUncompressedSize.fetch_add(block.uncompressed.getBuffer().size() + FULL_HEADER_BYTES);
    _nextId.fetch_add(1);
    flushed();
    block.setState(BLOCK_CACHE);
}

void FileStreamBlockCompress::flush(unsigned int)
{
    if (!compressionStarted())
        return;
    for (;;) {
        if (!_writeBroken.load())
            flushInternal();
        if (_writeBroken.load()) {
            discardPendingWrites();
            rethrowWriteException();
            break;
        }
        rethrowWriteException();
        const auto drained = [this] {
            for (const auto& block : _blocks)
                if (block.isWriting())
                    return false;
            return true;
        };
        if (drained())
            break;
        writeBlocks();
        waitForBlocks([&] { return drained() || _writeBroken.load(); });
    }
    join();
}

void FileStreamBlockCompress::join()
{
    if (_writeBroken.load())
        discardPendingWrites();
    for (auto& block : _blocks) {
        block.waitForNotBusy();
        rethrowWriteException();
    }
}

void FileStreamBlockCompress::close(unsigned int flags)
{
    debug::TestSingleThreadEntry guard(_singleThreadFlag);
    flush(0);
    std::lock_guard<StreamMutex> lock(_streamMutex);
    if (_stream)
        _stream->close(flags);
    std::lock_guard<std::mutex> exceptionLock(_exceptionMutex);
    _writeException = nullptr;
    _readException = nullptr;
}

std::unique_ptr<FileStreamBlockCompress::UnderlyingStream> FileStreamBlockCompress::getUnderlyingStream()
{
    debug::TestSingleThreadEntry guard(_singleThreadFlag);
    return std::make_unique<UnderlyingStream>(_streamMutex, _stream);
}

std::string FileStreamBlockCompress::getPath() const
{
    Stream* stream = _stream.get();
    if (auto* file = dynamic_cast<FileStream*>(stream))
        return file->getPath();
    if (auto* cached = dynamic_cast<FileStreamCache*>(stream))
        return cached->getPath();
    return std::string();
}

std::string FileStreamBlockCompress::toString() const
{
    const std::string end = ByteSize(getEndPos()).toString(2, true);
    std::string under = "No Underlying Stream";
    {
        std::lock_guard<StreamMutex> lock(_streamMutex);
        if (_stream)
            under = _stream->toString();
    }
    return fi18n("FileStreamBlockCompress %1% size: %2% - %3%", getPath(), end, under);
}

// ---------------------------------------------------------------------------
// Sizes and positions

bool FileStreamBlockCompress::isOpen() const
{
    std::lock_guard<StreamMutex> lock(_streamMutex);
    return _stream && _stream->isOpen();
}

std::size_t FileStreamBlockCompress::size() const
{
    std::lock_guard<StreamMutex> lock(_streamMutex);
    if (!_stream || !_stream->isOpen())
        ThrowException(LogicError("Cannot call size when stream is not open", BLOCK_COMPRESS_MODULE, 115), __PRETTY_FUNCTION__, __LINE__);
    return _stream->size();
}

std::size_t FileStreamBlockCompress::sizeOnDisk() const
{
    std::lock_guard<StreamMutex> lock(_streamMutex);
    if (!_stream || !_stream->isOpen())
        ThrowException(LogicError("Cannot call sizeOnDisk when stream is not open", BLOCK_COMPRESS_MODULE, 115), __PRETTY_FUNCTION__, __LINE__);
    return _stream->sizeOnDisk();
}

StreamPos FileStreamBlockCompress::getEndPos() const
{
    if (!compressionStarted()) {
        std::lock_guard<StreamMutex> lock(_streamMutex);
        return _stream ? _stream->size() : 0;
    }
    if (_writeBlockIndex >= 0) {
        auto& block = const_cast<DataBlock&>(_blocks[static_cast<std::size_t>(_writeBlockIndex)]);
        if (block.state.load() == BLOCK_WRITING)
            return block.pos.load().raw() + block.length.load();
    }
    return _nextWritePos.load().raw();
}

void FileStreamBlockCompress::setPos(StreamPos position)
{
    if (compressionStarted() && position == _compressPos) {
        _pos = BlockCompressPosition(_compressPos, 0);
        return;
    }
    const BlockCompressPosition p(position);
    if (compressionStarted() && p.getBlockPos() == 0 && position > _compressPos)
        ThrowException(IoError(fi18n("Invalid pos %1% for setPos as it does not identify a block and is past the uncompressed "
                                     "file header for %2%",
                                     p.toString(), toString()),
                               BLOCK_COMPRESS_MODULE, 126),
                       __PRETTY_FUNCTION__, __LINE__);
    _pos = p;
    const StreamPos end = getEndPos();
    if (_pos.raw() > end)
        _pos = end;
}

void FileStreamBlockCompress::skip(long amount)
{
    if (amount < 0)
        ThrowException(LogicError("Cannot skip backwards in FileStreamBlockCompress", BLOCK_COMPRESS_MODULE, 0), __PRETTY_FUNCTION__, __LINE__);
    const std::uint64_t fileSize = size();
    std::int64_t left = amount;
    while (left > 0) {
        if (!compressionStarted()) {
            _pos = std::min<std::uint64_t>(_pos.raw() + static_cast<std::uint64_t>(left), fileSize);
            return;
        }
        if (_pos.getBlockPos() == 0 && _pos.raw() < _compressPos) {
            if (fileSize <= _compressPos) {
                _pos = fileSize;
                return;
            }
            left = _pos.skip(left, _compressPos, BlockCompressPosition(0), BlockCompressPosition(_compressPos, 0));
            continue;
        }
        const int index = getBlockIndex(_pos);
        if (index < 0) {
            _pos = getEndPos();
            return;
        }
        DataBlock& block = _blocks[static_cast<std::size_t>(index)];
        const Pin pin(block.pins);
        // A prefetch on another thread may have taken the block before the pin: look again.
        BlockCompressPosition probe = _pos;
        if (!block.isWithin(probe))
            continue;
        const std::size_t blockSize = block.getBlockSize();
        left = _pos.skip(left, blockSize, block.pos.load(),
                         block.isWriting() && index == _writeBlockIndex ? BlockCompressPosition(0) : block.nextBlockPos.load());
        if (index == _writeBlockIndex)
            return;
    }
}

// ---------------------------------------------------------------------------
// Reading

std::size_t FileStreamBlockCompress::read(void* buffer, std::size_t length)
{
    debug::TestSingleThreadEntry guard(_singleThreadFlag);
    rethrowReadException();
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < length) {
        const std::size_t n = loadAndRead(out + total, length - total);
        rethrowReadException();
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

std::size_t FileStreamBlockCompress::loadAndRead(void* buffer, std::size_t n)
{
    if (!compressionStarted()) {
        std::lock_guard<StreamMutex> lock(_streamMutex);
        _stream->setPos(_pos.raw());
        const std::size_t got = _stream->read(buffer, n);
        _pos = _pos.raw() + got;
        return got;
    }
    if (_pos.getBlockPos() == 0 && _compressPos != 0) {
        const std::uint64_t offset = _pos.raw();
        if (offset >= _compressPos)
            ThrowException(IoError(fi18n("Invalid position specified (%1%), block offset is invalid, must be less than %2%",
                                         _pos.raw(), _compressPos),
                                   BLOCK_COMPRESS_MODULE, 115),
                           __PRETTY_FUNCTION__, __LINE__);
        std::lock_guard<StreamMutex> lock(_streamMutex);
        _stream->setPos(offset);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, _compressPos - offset));
        const std::size_t got = _stream->read(buffer, want);
        if (offset + got == _compressPos)
            _pos = BlockCompressPosition(_compressPos, 0);
        else
            _pos = offset + got;
        return got;
    }
    for (;;) {
        int index = -1;
        if (_readBlockIndex >= 0 && _blocks[static_cast<std::size_t>(_readBlockIndex)].isWithin(_pos))
            index = _readBlockIndex;
        for (std::size_t i = 0; index < 0 && i < _blocks.size(); ++i)
            if (_blocks[i].isWithin(_pos))
                index = static_cast<int>(i);
        if (index < 0)
            index = getBlockIndex(_pos);
        _readBlockIndex = index;
        if (index < 0)
            return 0;
        bool lost = false;
        const BlockCompressPosition before = _pos;
        const std::size_t got = _blocks[static_cast<std::size_t>(index)].read(_pos, buffer, n, lost);
        if (!lost)
            return got;
        // Taken by another thread (a prefetch) before the copy: find the data again.
        _pos = before;
    }
}

int FileStreamBlockCompress::getReadBlockIndex(BlockCompressPosition& p)
{
    BlockCompressPosition copy = p;
    for (;;) {
        bool changed = false;
        for (std::size_t i = 0; i < _blocks.size(); ++i) {
            const BlockCompressPosition before = copy;
            if (_blocks[i].isWithin(copy)) {
                p = copy;
                return static_cast<int>(i);
            }
            if (!(copy == before))
                changed = true;
        }
        if (!changed)
            return -1;
        p = copy;
    }
}

int FileStreamBlockCompress::getReadBlockIndexByStreamPos(std::uint64_t offset)
{
    for (std::size_t i = 0; i < _blocks.size(); ++i) {
        const auto s = _blocks[i].state.load();
        if ((s == BLOCK_CACHE || s == BLOCK_READING || s == BLOCK_DECOMPRESSING) && _blocks[i].startStreamPos.load() == offset)
            return static_cast<int>(i);
    }
    return -1;
}

int FileStreamBlockCompress::getNextWriteBlockInQueueNl()
{
    if (!_hasWritten.load())
        return -1;
    int best = -1;
    std::uint64_t bestId = 0;
    for (std::size_t i = 0; i < _blocks.size(); ++i) {
        if (!_blocks[i].isWriting())
            continue;
        const std::uint64_t id = _blocks[i].id.load();
        if (best < 0 || id < bestId) {
            best = static_cast<int>(i);
            bestId = id;
        }
    }
    return best;
}

std::vector<int> FileStreamBlockCompress::getUseableBlocks(BlockCompressPosition p)
{
    for (;;) {
        std::vector<int> list;
        if (p.raw() >= _compressPos || !compressionStarted()) {
            for (std::size_t i = 0; i < _blocks.size(); ++i) {
                const auto s = _blocks[i].state.load();
                if (s == BLOCK_UNUSED || (s == BLOCK_CACHE && _blocks[i].pos.load().getBlockPos() < p.getBlockPos()))
                    list.push_back(static_cast<int>(i));
            }
        }
        if (list.empty()) {
            std::size_t compressed = 0;
            for (std::size_t i = 0; i < _blocks.size(); ++i) {
                const auto s = _blocks[i].state.load();
                if (s == BLOCK_UNUSED || s == BLOCK_CACHE)
                    list.push_back(static_cast<int>(i));
                else if (s == BLOCK_COMPRESSED)
                    ++compressed;
            }
            if (list.empty() && compressed * 2 > _blocks.size())
                writeBlocks();
        }
        if (!list.empty())
            return list;
        if (_blocks.empty())
            ThrowException(LogicError("Cannot read before compression starts", BLOCK_COMPRESS_MODULE, 0), __PRETTY_FUNCTION__, __LINE__);
        if (_writeBroken.load())
            throwWriteRefused();
        writeBlocks();
        waitForBlocks([this] { return hasFreeBlock(); });
    }
}

int FileStreamBlockCompress::claimUseableBlock(BlockCompressPosition p)
{
    for (;;) {
        for (int index : getUseableBlocks(p))
            if (_blocks[static_cast<std::size_t>(index)].claim())
                return index;
        // Every candidate is pinned or was taken by another thread: pins are short.
        std::this_thread::yield();
    }
}

int FileStreamBlockCompress::getBlockIndex(BlockCompressPosition& p)
{
    for (;;) {
        // Each round scans from the position's own base: a block loaded in an earlier round
        // may have been taken by a prefetch since, so its end is no safe place to start.
        std::uint64_t from = p.getBlockPos();
        rethrowReadException();
        const int found = getReadBlockIndex(p);
        if (found >= 0)
            return found;
        // A block that failed while we waited for it has stored its error by now.
        rethrowReadException();
        // Step over headers of blocks already in memory.
        int holdsWanted = -1;
        for (int j = getReadBlockIndexByStreamPos(from); j >= 0; j = getReadBlockIndexByStreamPos(from)) {
            DataBlock& known = _blocks[static_cast<std::size_t>(j)];
            known.waitForNotReading();
            // A prefetch on another thread may have taken the block for other data meanwhile:
            // the load's own record is read first, then the state and offset confirm it.
            const std::uint64_t end = known.loadedEnd.load();
            const BlockCompressPosition start = known.loadedPos.load();
            const std::uint64_t size = known.expectedSize.load();
            const auto s = known.state.load();
            if ((s != BLOCK_CACHE && s != BLOCK_DECOMPRESSING) || known.startStreamPos.load() != from || end <= from)
                break;
            // Loaded by another thread just now and still decompressing: wait for it instead.
            if (start.getBlockPos() == p.getBlockPos() && p.getBlockOffset() >= start.getBlockOffset() &&
                (size == 0 || p.getBlockOffset() < start.getBlockOffset() + size)) {
                holdsWanted = j;
                break;
            }
            from = end;
        }
        if (holdsWanted >= 0) {
            const DataBlock& known = _blocks[static_cast<std::size_t>(holdsWanted)];
            waitForBlocks([&known] { return known.state.load() != BLOCK_DECOMPRESSING; });
            continue;
        }
        const int index = claimUseableBlock(p);
        DataBlock& block = _blocks[static_cast<std::size_t>(index)];
        block.startStreamPos.store(from);
        int writeIndex = -1;
        const std::size_t n = block.findAndLoad(p, writeIndex, _streamMutex, _stream);
        if (n == 0 && writeIndex < 0)
            return -1;
    }
}

std::size_t FileStreamBlockCompress::readBlockHeaderNl(Stream& stream, std::uint16_t& headerSize, std::uint32_t& compressedSize,
                                                       std::uint32_t& uncompressedSize, BlockCompressPosition& position)
{
    const std::uint64_t offset = stream.getPos();
    position = positionAt(offset);
    headerSize = 0;
    compressedSize = 0;
    uncompressedSize = 0;
    if (stream.eos())
        return 0;
    unsigned short size = 0;
    if (stream.readBinary(size) != 2)
        size = 0;
    headerSize = size;
    if (size < 4 || size > 1024 || (size > 4 && size < BLOCK_HEADER_SIZE && size != 12))
        throwCorrupt(fi18n("Compressed block header size of %1% bytes is invalid, block is corrupt and must be truncated for %2%",
                           size, stream.toString()));
    if (size == 12)
        ThrowException(IoError(fi18n("I'm sorry, but this is an early version of the new 10.5 compression format. This is no "
                                     "longer supported, so please delete all unsupported 10.5 compressed files. %1%",
                                     stream.toString()),
                               "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    unsigned int csize = 0;
    if (stream.readBinary(csize) != 4)
        throwCorrupt(fi18n("Compressed block header size of %1% bytes is invalid, block is corrupt and must be truncated for %2%",
                           size, stream.toString()));
    compressedSize = csize;
    if (size == 4)
        return 6;
    unsigned int usize = 0;
    unsigned long raw = 0;
    if (stream.readBinary(usize) != 4 || stream.readBinary(raw) != 8 || usize == 0)
        throwCorrupt(fi18n("Compressed block header size of %1% bytes is invalid, block is corrupt and must be truncated for %2%",
                           size, stream.toString()));
    std::uint64_t extra = size - BLOCK_HEADER_SIZE;
    char skipBuffer[1024];
    if (extra != 0 && stream.read(skipBuffer, extra) != extra)
        throwCorrupt(fi18n("Compressed block header size of %1% bytes is invalid, block is corrupt and must be truncated for %2%",
                           size, stream.toString()));
    uncompressedSize = usize;
    position = BlockCompressPosition(static_cast<StreamPos>(raw));
    return size + 2u;
}

// ---------------------------------------------------------------------------
// Truncation

void FileStreamBlockCompress::truncate()
{
    debug::TestSingleThreadEntry guard(_singleThreadFlag);
    flush(0);
    join();
    if (!compressionStarted() || (_pos.getBlockPos() == 0 && _pos.raw() <= _compressPos)) {
        {
            std::lock_guard<StreamMutex> lock(_streamMutex);
            _stream->setPos(_pos.raw());
            _stream->truncate();
        }
        for (auto& block : _blocks) {
            block.reset();
            block.compressor = _compressor->clone();
        }
        _nextWritePos = 0;
        return;
    }
    const int index = getBlockIndex(_pos);
    if (index < 0)
        ThrowException(IoError(fi18n("Invalid position for truncation %1% in %2%", _pos.toString(), getPath()), BLOCK_COMPRESS_MODULE, 119),
                       __PRETTY_FUNCTION__, __LINE__);
    join();
    DataBlock& block = _blocks[static_cast<std::size_t>(index)];
    {
        std::lock_guard<StreamMutex> lock(_streamMutex);
        if (const std::uint64_t start = block.startStreamPos.load(); start != 0) {
            _stream->setPos(start);
            _stream->truncate();
        } else {
            ZtAssert(index == _writeBlockIndex);
        }
    }
    block.truncate(_pos);
    {
        std::lock_guard<StreamMutex> lock(_streamMutex);
        const std::uint64_t fileSize = _stream->size();
        if (!block.uncompressed.getBuffer().empty()) {
            // Everything is in place before the state shows the block as being written.
            const std::uint64_t id = _nextId.fetch_add(1) + 1;
            block.id.store(id);
            _lastBlockId = id;
            block.startStreamPos.store(0);
            block.endStreamPos.store(0);
            block.nextBlockPos.store(BlockCompressPosition());
            {
                std::lock_guard<std::mutex> lastLock(_lastWrittenMutex);
                _lastWritten.reset();
                _lastWritten.endPos = fileSize;
                _lastWritten.id = id - 1;
            }
            _hasWritten.store(true);
            block.setState(BLOCK_WRITING);
            _writeBlockIndex = index;
        } else {
            block.reset();
            _writeBlockIndex = -1;
            std::lock_guard<std::mutex> lastLock(_lastWrittenMutex);
            _lastWritten.reset();
            _lastWritten.endPos = fileSize;
            _lastWritten.id = _nextId.load() - 1;
        }
        for (std::size_t i = 0; i < _blocks.size(); ++i)
            if (static_cast<int>(i) != index)
                _blocks[i].reset();
        _readBlockIndex = -1;
        _nextWritePos = positionAt(fileSize);
    }
}

} // namespace zt
