#pragma once

// Makes captured packets and log events durable ("write" to "export"): applies each packet's
// "filter" and "truncate" rule actions in place, strips flow records unless asked to keep them,
// writes every packet that has an id to the packet database of its collection, and passes the
// page on. Counts what it processed, filtered, truncated and wrote, and can hold its throughput
// under a limit (bytes per second in network mode, events per second in log mode).
//
// A failed write stops packet writes with the error kept; later pages still go on, their
// packets counted as not written, so nothing is dropped without a count and a log entry.

#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/WriteStop.h"
#include "ZtUtils/Performance.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace zt {

class PacketWriteWork : public PcsWork {
public:
    static constexpr uint64_t NO_LIMIT = ~uint64_t(0);
    static constexpr uint64_t NO_ID = ~uint64_t(0);
    static constexpr uint32_t ACTION_FILTER = 0x2;
    static constexpr uint32_t ACTION_TRUNCATE = 0x200;
    static constexpr uint32_t ACTION_TRUNCATE_VALUE = 0x800;
    /// A log event that came over the protocol-buffer connection.
    static constexpr uint16_t FLAG_PROTOBUF_EVENT = 0x1000;

    PacketWriteWork();
    ~PacketWriteWork() override;

    void setDataCollectionMap(DataCollectionMap const& collections) { _collections = collections; }
    DataCollectionMap const& getDataCollectionMap() const { return _collections; }
    /// Whether a stop of the stage closes its databases.
    void setCloseOnStop(bool close) { _closeOnStop = close; }
    bool closeOnStop() const { return _closeOnStop; }
    void setWriteNetFlowPackets(bool write) { _writeNetFlowPackets = write; }
    void setCaptureMode(CaptureMode mode) { _captureMode = mode; }
    /// Takes effect at the next sync; NO_LIMIT switches the limiter off.
    void setPacketBytesPerSecLimit(uint64_t limit);

    void doInit(StateManager* state) override;
    /// Every collection's database must be open.
    void validate() override;
    void start() override;
    void interrupt() override;
    /// Handles one page and returns the next pipeline for it.
    uint32_t work(MemPage* page) override;
    bool flushStep() override;
    /// Drains the input pipeline with the limiter off, then flushes every collection's databases.
    void flush() override;
    void stop() override;
    void sync() override;

    virtual void open();
    virtual void close();

    void stats(uint64_t& packets, uint64_t& bytes, uint32_t& pages) const;
    void statsPerSec(uint32_t& limited, uint32_t& current, uint32_t& maximum) const;
    void statsAppFilter(uint64_t& bytes) const;
    void statsAppTruncated(uint64_t& bytes) const;
    void statsAppProcessed(uint64_t& bytes) const;
    void statsTime(int64_t& first, int64_t& last) const;
    /// From any thread: the maximum reads 0 at once and grows again from the next measurement.
    void resetMaxStats();

    /// The error that stopped packet writes; empty while writes go on.
    std::string getWriteError() const { return _writeStop.error(); }
    /// Packets with an id that were not stored because writes had stopped.
    uint64_t getUnwrittenPackets() const { return _writeStop.unwritten(); }

    /// UTC year, month, day, hour and minute: "2024.03.07.09.05" dotted, else "-2024-03-07-09-05".
    static std::string convertTime(int64_t time, bool dotted);

private:
    enum Handle : size_t {
        LIMIT, LIMITED, PACKETS, BYTES, FILTER_BYTES, TRUNCATED_BYTES, PROCESSED_BYTES, PFILE_CACHE_SIZE,
        PFILE_CACHE_FILES, PFILE_MAX_SIZE, BEGIN_TIME, END_TIME, POOL_PAGES, PDIRECTORY, MDIRECTORY, SDIRECTORY,
        MFILE_CACHE_SIZE, SFILE_CACHE_SIZE, MFILE_CACHE_FILES, SFILE_CACHE_FILES, MFILE_MAX_SIZE, SFILE_MAX_SIZE,
        PBPS_CURRENT, PBPS_MAXIMUM, HASH_ENABLE, HASH_DIR, HANDLE_COUNT
    };

    void writePackets(MemPage& page);
    void limit(uint64_t rateAmount, uint32_t pageSize, uint32_t sampleMs);
    void sleepFor(uint64_t ms);
    uint64_t value(Handle handle, bool clear) const;

    std::array<uint64_t, HANDLE_COUNT> _handles{};
    std::atomic<uint64_t> _maxRate{0};
    uint64_t _packetBytesPerSecLimit = NO_LIMIT;
    uint64_t _amountSinceCheck = 0;
    uint64_t _bytesWritten = 0;
    uint64_t _packetsWritten = 0;
    uint64_t _filteredBytes = 0;
    uint64_t _truncatedBytes = 0;
    uint64_t _processedBytes = 0;
    AmountPerSec _rate{1000};
    DataCollectionMap _collections;
    bool _limited = false;
    bool _flushing = false;
    bool _closeOnStop = true;
    int64_t _firstPacketTime = 0;
    int64_t _lastPacketTime = 0;
    std::atomic<bool> _writeNetFlowPackets{false};
    CaptureMode _captureMode = CaptureMode::NETWORK;

    std::mutex _sleepMutex;
    std::condition_variable _sleepCondition;
    bool _wake = false;

    WriteStop _writeStop;
};

} // namespace zt
