#include "ZtDecoderShared/PacketWriteWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtUtils/Threads/MemPage.h"

#include <boost/iterator/filter_iterator.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <vector>

namespace zt {

namespace {

char const* const PACKET_WRITE_MODULE = "Decoder";

struct StateDef {
    char const* key;
    char const* description;
    bool text;
    uint64_t initial;
};

// In the order they are registered.
constexpr StateDef STATE[] = {
    {"write.write.limite.rate", "Bytes/sec (network) or Packets/sec (logs) to limit write throughput", false,
     PacketWriteWork::NO_LIMIT},
    {"write.write.limited", "Flag indicating that the Packet Database write limiter has been engaged", false, 0},
    {"write.packets", "Number of packets written", false, 0},
    {"write.bytes", "Number of packet bytes written", false, 0},
    {"write.filter.bytes", "Number of bytes filtered and truncated by app rules", false, 0},
    {"write.truncated.bytes", "Number of bytes truncated by app rules", false, 0},
    {"write.processed.bytes", "Number of bytes processed by the decoder", false, 0},
    {"write.pfilecachesize", "Maximum size of the file cache for packets", false, 0},
    {"write.pfilecachefiles", "Maximum number of index files open for packets", false, 0},
    {"write.pfilemaxsize", "Maximum file size in MB for packets", false, 2048},
    {"write.begintime", "Time of the first packet in the database", false, 0},
    {"write.endtime", "Time of the last packet in the database", false, 0},
    {"write.pool.packet.pages", "The number of packet pages ready to be written", false, 0},
    {"write.pdirectory", "Selected Packet Output Database Directories and sizes", true, 0},
    {"write.mdirectory", "Selected Meta Output Database Directories and sizes", true, 0},
    {"write.sdirectory", "Selected Session Output Database Directories and sizes", true, 0},
    {"write.mfilecachesize", "Maximum size of the file cache for metadata", false, 0},
    {"write.sfilecachesize", "Maximum size of the file cache for sessions", false, 0},
    {"write.mfilecachefiles", "Maximum number of open index files metadata", false, 0},
    {"write.sfilecachefiles", "Maximum number of open index files sessions", false, 0},
    {"write.mfilemaxsize", "Maximum file size in MB for metadata", false, 2048},
    {"write.sfilemaxsize", "Maximum file size in MB for sessions", false, 512},
    {"write.pbps.current", "Current packet bytes per sec of packet writes", false, 0},
    {"write.pbps.maximum", "Maximum packet bytes per sec seen during packet writes", false, 0},
    {"write.hash.enable", "Enable hashing of database files", false, 0},
    {"write.hash.dir", "Directory where hash files are saved", true, 0},
};
static_assert(std::size(STATE) == 26);

struct PacketCollectionPredicate {
    uint8_t collection;
    bool operator()(PacketData const& packet) const
    {
        return packet.getId() != PacketWriteWork::NO_ID && packet.getCollectionHandle() == collection;
    }
};

// The packets of a page in order, as an iterator range the databases take.
class PagePacketIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PacketData;
    using difference_type = std::ptrdiff_t;
    using pointer = PacketData*;
    using reference = PacketData&;

    PagePacketIterator() = default;
    PagePacketIterator(MemPage* page, uint32_t index) : _page(page), _index(index) {}
    reference operator*() const { return *_page->read<PacketData>(_index); }
    pointer operator->() const { return _page->read<PacketData>(_index); }
    PagePacketIterator& operator++()
    {
        ++_index;
        return *this;
    }
    PagePacketIterator operator++(int)
    {
        PagePacketIterator before = *this;
        ++_index;
        return before;
    }
    bool operator==(PagePacketIterator const& other) const { return _index == other._index; }
    bool operator!=(PagePacketIterator const& other) const { return _index != other._index; }

private:
    MemPage* _page = nullptr;
    uint32_t _index = 0;
};

} // namespace

PacketWriteWork::PacketWriteWork()
    : PcsWork(PCS::PACKET_POOL, NO_PIPELINE, false, "Packet Write Work"),
      _writeStop("Packet writes are stopped after a database error: %1%",
                 "%1% packets were not written to the packet database")
{
}

PacketWriteWork::~PacketWriteWork() = default;

void PacketWriteWork::doInit(StateManager* state)
{
    for (size_t i = 0; i < HANDLE_COUNT; ++i) {
        StateDef const& def = STATE[i];
        _handles[i] = def.text ? state->add(def.key, i18n(def.description), std::string())
                               : state->add(def.key, i18n(def.description), def.initial);
    }
}

void PacketWriteWork::setPacketBytesPerSecLimit(uint64_t limit)
{
    // Before the stage is set up no thread reads the limit: it is taken as it is.
    if (_state == nullptr || _handles[LIMIT] == 0) {
        _packetBytesPerSecLimit = limit;
        return;
    }
    _state->set(_handles[LIMIT], limit);
}

uint64_t PacketWriteWork::value(Handle handle, bool clear) const
{
    uint64_t out = 0;
    if (_state != nullptr && _handles[handle] != 0) {
        _state->get(_handles[handle], out, clear);
    }
    return out;
}

void PacketWriteWork::validate()
{
    for (DataCollection const* collection : _collections) {
        AssemblerDatabase const* database = databaseOf(collection);
        if (database == nullptr || !database->isOpen()) {
            ThrowException(LogicError(fi18n("Packet database not open"), PACKET_WRITE_MODULE, 0), __PRETTY_FUNCTION__, __LINE__);
        }
    }
}

void PacketWriteWork::start()
{
    PcsWork::start();
    open();
    _flushing = false;
    _limited = false;
    _rate.reset();
    _amountSinceCheck = 0;
    _bytesWritten = 0;
    _packetsWritten = 0;
    _maxRate = 0;
    _filteredBytes = 0;
    _truncatedBytes = 0;
    _processedBytes = 0;
}

void PacketWriteWork::open()
{
    Log::log(LogLevel::Debug, "Packet", fi18n("Initializing directory for writing"));
    for (DataCollection* collection : _collections) {
        AssemblerDatabase* database = databaseOf(collection);
        if (database == nullptr || database->totalPackets() == 0) {
            continue;
        }
        PacketData first;
        PacketData last;
        if (database->read(database->firstPacketNumber(), first) == 0 ||
            database->read(database->lastPacketNumber() - 1, last) == 0) {
            continue;
        }
        int64_t const a = first.getTimestamp().tv_sec;
        int64_t const b = last.getTimestamp().tv_sec;
        int64_t const low = std::min(a, b);
        int64_t const high = std::max(a, b);
        if (_firstPacketTime == 0 || _firstPacketTime > low) {
            _firstPacketTime = low;
        }
        if (_lastPacketTime < high) {
            _lastPacketTime = high;
        }
    }
    sync();
}

void PacketWriteWork::close()
{
    for (DataCollection* collection : _collections) {
        AssemblerDatabase* database = databaseOf(collection);
        if (database != nullptr && database->isOpen()) {
            database->close();
        }
    }
}

void PacketWriteWork::interrupt()
{
    PcsWork::interrupt();
    {
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _wake = true;
    }
    _sleepCondition.notify_all();
}

void PacketWriteWork::sleepFor(uint64_t ms)
{
    std::unique_lock<std::mutex> lock(_sleepMutex);
    _sleepCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _wake; });
    _wake = false;
}

uint32_t PacketWriteWork::work(MemPage* page)
{
    ZtAssert(page != nullptr);
    uint64_t packetCount = 0;
    uint64_t pageAmount = 0;
    uint64_t pageBytes = 0;
    for (uint32_t i = 0; i < page->size(); ++i) {
        PacketData& packet = *page->read<PacketData>(i);
        ++packetCount;
        uint16_t const size = packet.getDataSize();
        pageAmount += size;
        uint32_t const disposition = packet.getActions() & (ACTION_FILTER | ACTION_TRUNCATE | ACTION_TRUNCATE_VALUE | 0x1);
        bool const protobufEvent =
            _captureMode == CaptureMode::LOGS && (packet.getFlags() & FLAG_PROTOBUF_EVENT) != 0;
        bool const dropContent = (disposition & ACTION_FILTER) != 0 ||
                                 (!_writeNetFlowPackets && packet.getMedium() == PacketData::MEDIUM_FLOW);
        if (!protobufEvent && !dropContent) {
            _processedBytes += size;
        }
        if (dropContent) {
            _filteredBytes += size;
            packet.removeContent();
        } else if ((disposition & ACTION_TRUNCATE) != 0) {
            if ((disposition & ACTION_TRUNCATE_VALUE) != 0) {
                _truncatedBytes += packet.getAppPayloadSize();
                packet.removeAppPayload();
            } else {
                _truncatedBytes += packet.getPayloadSize();
                packet.removePayload();
            }
            if (packet.getPayloadSize() != 0) {
                pageBytes += packet.getDataSize();
            }
        } else {
            pageBytes += packet.getDataSize();
        }
    }
    if (pageAmount == 0) {
        return _nextPipeline;
    }
    writePackets(*page);
    uint64_t const rateAmount = _captureMode == CaptureMode::LOGS ? packetCount : pageAmount;
    _amountSinceCheck += rateAmount;
    _bytesWritten += pageBytes;
    _packetsWritten += packetCount;

    timeval32 const last = page->read<PacketData>(page->size() - 1)->getTimestamp();
    if (last.tv_sec == 0) {
        return _nextPipeline;
    }
    int64_t const seconds = last.tv_sec;
    if (_lastPacketTime < seconds) {
        _lastPacketTime = seconds;
    }
    if (_firstPacketTime == 0 || _firstPacketTime > seconds) {
        _firstPacketTime = seconds;
    }
    uint32_t const sampleMs = static_cast<uint32_t>(uint64_t(last.tv_sec) * 1000u + last.tv_usec / 1000u);
    limit(rateAmount, page->pageSize(), sampleMs);
    return _nextPipeline;
}

void PacketWriteWork::writePackets(MemPage& page)
{
    PagePacketIterator const begin(&page, 0);
    PagePacketIterator const end(&page, page.size());
    for (uint32_t i = 0; i < _collections.size() && i <= 0xFF; ++i) {
        PacketCollectionPredicate const selects{static_cast<uint8_t>(i)};
        if (_writeStop.stopped()) {
            _writeStop.addUnwritten(static_cast<uint64_t>(std::count_if(begin, end, selects)));
            continue;
        }
        DataCollection* collection = _collections.at(static_cast<uint8_t>(i));
        AssemblerDatabase* database = databaseOf(collection);
        ZtAssert(database);
        using Selected = boost::filter_iterator<PacketCollectionPredicate, PagePacketIterator>;
        try {
            database->getPacketDatabase().write(Selected(selects, begin, end), Selected(selects, end, end));
        } catch (Exception const& e) {
            _writeStop.stop(e.message());
            _writeStop.addUnwritten(static_cast<uint64_t>(std::count_if(begin, end, selects)));
        } catch (std::exception const& e) {
            _writeStop.stop(e.what());
            _writeStop.addUnwritten(static_cast<uint64_t>(std::count_if(begin, end, selects)));
        }
    }
}

void PacketWriteWork::limit(uint64_t rateAmount, uint32_t pageSize, uint32_t sampleMs)
{
    if (_amountSinceCheck <= _packetBytesPerSecLimit / 1000 || _flushing) {
        return;
    }
    _rate.addTotal(static_cast<int64_t>(_amountSinceCheck), sampleMs);
    int64_t const current = _rate.perSec(false);
    if (current > 0 && static_cast<uint64_t>(current) > _packetBytesPerSecLimit) {
        uint64_t msPerWrite = rateAmount * 1000 / _packetBytesPerSecLimit;
        // Packets may refer to bytes outside their page: the sleep never exceeds a full page's.
        msPerWrite = std::min(msPerWrite, std::max<uint64_t>(1, uint64_t(pageSize) * 1000 / _packetBytesPerSecLimit));
        if (msPerWrite == 0) {
            msPerWrite = 1;
        }
        _limited = true;
        sleepFor(msPerWrite);
    }
    _amountSinceCheck = 0;
}

bool PacketWriteWork::flushStep()
{
    bool const before = _flushing;
    _flushing = true;
    try {
        if (_manager != nullptr) {
            _manager->flushPipeline(_pool, _pipeline);
        }
    } catch (...) {
        _flushing = before;
        throw;
    }
    _flushing = before;
    return true;
}

void PacketWriteWork::flush()
{
    flushStep();
    for (DataCollection* collection : _collections) {
        AssemblerDatabase* database = databaseOf(collection);
        if (database != nullptr && database->isOpen()) {
            database->flush();
        }
    }
}

void PacketWriteWork::stop()
{
    PcsWork::stop();
    if (_closeOnStop) {
        close();
    }
    _limited = false;
}

void PacketWriteWork::sync()
{
    PcsWork::sync();
    if (_state == nullptr || _handles[LIMIT] == 0) {
        return;
    }
    if (_state->modified(_handles[LIMIT])) {
        _state->get(_handles[LIMIT], _packetBytesPerSecLimit, true);
    }
    if (_packetsWritten != 0) {
        _state->set(_handles[BEGIN_TIME], static_cast<uint64_t>(_firstPacketTime));
        _state->set(_handles[END_TIME], static_cast<uint64_t>(_lastPacketTime));
    }
    _state->set(_handles[PACKETS], _packetsWritten);
    _state->set(_handles[BYTES], _bytesWritten);
    _state->set(_handles[FILTER_BYTES], _filteredBytes);
    _state->set(_handles[TRUNCATED_BYTES], _truncatedBytes);
    _state->set(_handles[PROCESSED_BYTES], _processedBytes);
    _state->set(_handles[POOL_PAGES], uint64_t(_manager != nullptr ? _manager->size(_pool, _pipeline) : 0));
    int64_t const current = _rate.perSec(false);
    ZtAssert(current >= 0);
    uint64_t maximum = _maxRate.load();
    while (static_cast<uint64_t>(current) > maximum &&
           !_maxRate.compare_exchange_weak(maximum, static_cast<uint64_t>(current))) {
    }
    _state->set(_handles[PBPS_CURRENT], static_cast<uint64_t>(current));
    _state->set(_handles[PBPS_MAXIMUM], _maxRate.load());
    _state->set(_handles[LIMITED], uint64_t(_limited ? 1 : 0));
    _limited = false;

    _writeStop.logUnwritten();
}

void PacketWriteWork::stats(uint64_t& packets, uint64_t& bytes, uint32_t& pages) const
{
    packets = value(PACKETS, true);
    bytes = value(BYTES, true);
    pages = static_cast<uint32_t>(value(POOL_PAGES, true));
}

void PacketWriteWork::statsPerSec(uint32_t& limited, uint32_t& current, uint32_t& maximum) const
{
    limited = static_cast<uint32_t>(value(LIMITED, true));
    current = static_cast<uint32_t>(value(PBPS_CURRENT, true));
    maximum = static_cast<uint32_t>(value(PBPS_MAXIMUM, true));
    if (limited != 0 && _state != nullptr) {
        _state->set(_handles[LIMITED], uint64_t(0));
    }
}

void PacketWriteWork::resetMaxStats()
{
    _maxRate = 0;
    if (_state != nullptr && _handles[PBPS_MAXIMUM] != 0) {
        _state->set(_handles[PBPS_MAXIMUM], uint64_t(0));
    }
}

void PacketWriteWork::statsAppFilter(uint64_t& bytes) const { bytes = value(FILTER_BYTES, true); }
void PacketWriteWork::statsAppTruncated(uint64_t& bytes) const { bytes = value(TRUNCATED_BYTES, true); }
void PacketWriteWork::statsAppProcessed(uint64_t& bytes) const { bytes = value(PROCESSED_BYTES, true); }

void PacketWriteWork::statsTime(int64_t& first, int64_t& last) const
{
    first = static_cast<int64_t>(value(BEGIN_TIME, true));
    last = static_cast<int64_t>(value(END_TIME, true));
}

std::string PacketWriteWork::convertTime(int64_t time, bool dotted)
{
    std::time_t const t = static_cast<std::time_t>(time);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buffer[64];
    char const* format = dotted ? "%04d.%02d.%02d.%02d.%02d" : "-%04d-%02d-%02d-%02d-%02d";
    std::snprintf(buffer, sizeof(buffer), format, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                  utc.tm_min);
    return buffer;
}

} // namespace zt
