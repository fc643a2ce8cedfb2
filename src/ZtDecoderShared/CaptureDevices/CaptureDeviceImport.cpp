#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

namespace zt {

CaptureDeviceImport::CaptureDeviceImport() : CaptureDevice(IMPORT_NAME, true)
{
    setInstalled(true);
    setInterfaces({IMPORT_DESC});
    setConfigurable(true);
    setVisible(false);
}

CaptureDeviceImport::~CaptureDeviceImport()
{
    close();
}

void CaptureDeviceImport::open(std::size_t, std::uint32_t bufferSize, StringParams const&)
{
    std::uint64_t const bytes = std::uint64_t(bufferSize) << 20;
    std::uint64_t const slots =
        std::min<std::uint64_t>(bytes / sizeof(PacketData), std::numeric_limits<std::uint32_t>::max());
    std::lock_guard<std::mutex> lock(_mutex);
    _received = 0;
    // An interrupt that arrived before this open belongs to this capture (a stop racing the
    // start): keep it, or the capture thread would wait a whole peek for nothing. close clears it.
    _queue.allocate(static_cast<std::uint32_t>(slots));
    _queuedBytes = 0;
    _byteLimit = bytes;
    _openCondition.notify_all();
}

void CaptureDeviceImport::stats(std::uint64_t& received, std::uint64_t& dropped) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    received = _received;
    dropped = 0;
}

bool CaptureDeviceImport::bufferEmpty() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.empty();
}

bool CaptureDeviceImport::peek(PacketData& packet, PacketParseOutput&)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _packetCondition.wait_for(lock, peekWait(), [this] { return !_queue.empty() || _interrupted; });
    if (_queue.empty())
        return false;
    PacketData const& queued = _queue.front();
    packet.setDataRef(queued.getData(), queued.getDataSize(), false);
    packet.setMedium(queued.getMedium());
    packet.setTimestamp(queued.getTimestamp());
    // The flags tell the later stages what the bytes are (a log event, a protocol-buffer event,
    // a control packet); dropping them makes the parse stage misread the data.
    packet.setFlags(queued.getFlags());
    return true;
}

bool CaptureDeviceImport::pop()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queue.empty())
        return false;
    PacketData& slot = _queue.front();
    _queuedBytes -= slot.getDataSize();
    // Give the slot's bytes back: a reused slot would otherwise keep its largest packet's buffer,
    // and the queue would hold far more than its byte bound.
    std::destroy_at(&slot);
    std::construct_at(&slot);
    _queue.pop();
    return true;
}

void CaptureDeviceImport::close()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.deallocate();
    _queuedBytes = 0;
    _byteLimit = 0;
    _received = 0;
    _interrupted = false;
}

void CaptureDeviceImport::interrupt()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _interrupted = true;
    _packetCondition.notify_all();
}

std::shared_ptr<CaptureDevice> CaptureDeviceImport::clone() const
{
    auto copy = std::make_shared<CaptureDeviceImport>();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        copy->_interrupted = _interrupted;
    }
    copy->setLogDecoder(_logDecoder);
    return copy;
}

bool CaptureDeviceImport::addPacket(PacketData* packet)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queue.capacity() == 0 || _queue.full())
        return false;
    std::uint64_t const size = packet->getDataSize();
    // A packet that alone is larger than the bound still passes into an empty queue.
    if (!_queue.empty() && _queuedBytes + size > _byteLimit)
        return false;
    if (!(packet->getFlags() & PacketData::FLAGS_CONTROL)) {
        ++_received;
        if (_logDecoder && packet->getTime() == 0)
            packet->setTimestamp(static_cast<std::uint32_t>(std::time(nullptr)), 0);
    }
    _queue.push(*packet);
    _queuedBytes += size;
    _packetCondition.notify_all();
    return true;
}

std::uint32_t CaptureDeviceImport::cachedPackets() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
}

void CaptureDeviceImport::waitOnOpen()
{
    std::unique_lock<std::mutex> lock(_mutex);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    if (!_openCondition.wait_until(lock, deadline, OpenPredicate{_queue}))
        ThrowException(Exception(fi18n("The import device timed out waiting for open."), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
}

void CaptureDeviceImport::reset()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _interrupted = false;
}

std::uint64_t CaptureDeviceImport::byteLimit() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _byteLimit;
}

} // namespace zt
