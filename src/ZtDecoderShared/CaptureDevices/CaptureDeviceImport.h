#pragma once

// The device through which an import reaches the capture pipeline: the importer queues copies of
// packets with addPacket, and the capture thread that selected the device takes them with peek and
// pop like the packets of any other device. The only device shared by two threads.

#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtUtils/Threads/DataStructures.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zt {

class CaptureDeviceImport : public CaptureDevice {
public:
    static constexpr char const* IMPORT_NAME = "ztimport";
    static constexpr char const* IMPORT_DESC = "Kestrovane Import Capture";

    CaptureDeviceImport();
    ~CaptureDeviceImport() override;

    // Capture side, on the capture thread.
    using CaptureDevice::open;
    // The queue holds at most bufferSize MiB of packet bytes, in at most bufferSize MiB worth of
    // slots; the interface index and parameters are not used.
    void open(std::size_t interfaceIndex, std::uint32_t bufferSize, StringParams const& params) override;
    void stats(std::uint64_t& received, std::uint64_t& dropped) const override;
    bool bufferEmpty() const override;
    // Waits for a packet up to peekWait() unless interrupted; the packet refers to the queued bytes
    // until pop and carries the queued packet's medium, time and flags.
    bool peek(PacketData& packet, PacketParseOutput& output) override;
    bool pop() override;
    void close() override;
    void interrupt() override;
    std::shared_ptr<CaptureDevice> clone() const override;

    // Import side, on the importer's thread.
    // False (nothing stored or counted) when the device is not open, its queue is full or the
    // packet's bytes would pass the byte bound; the importer retries.
    bool addPacket(PacketData* packet);
    std::uint32_t cachedPackets() const;
    // Blocks until the device is open; throws after 5 seconds.
    void waitOnOpen();
    // Clears an interrupt, so that peek waits again.
    void reset();
    void setLogDecoder(bool logDecoder) { _logDecoder = logDecoder; }

    // Bytes of packet data the queue may hold: the buffer setting, 0 while closed.
    std::uint64_t byteLimit() const;
    static constexpr std::chrono::seconds peekWait() { return std::chrono::seconds(60); }

private:
    bool _interrupted = false;
    CircularQueue<PacketData> _queue;
    mutable std::mutex _mutex;
    std::condition_variable _openCondition;
    // Signalled by addPacket and interrupt, so that a waiting peek need not poll.
    std::condition_variable _packetCondition;
    std::uint64_t _received = 0;
    std::uint64_t _queuedBytes = 0;
    std::uint64_t _byteLimit = 0;
    std::atomic<bool> _logDecoder{false};
};

// The wait predicate of waitOnOpen: the queue exists.
struct OpenPredicate {
    CircularQueue<PacketData> const& queue;
    bool operator()() const { return queue.capacity() != 0; }
};

} // namespace zt
