#include "ZtDecoderShared/PacketSortWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtUtils/Threads/MemPage.h"

namespace zt {

namespace {

constexpr uint64_t NO_ID = ~uint64_t(0);

uint64_t firstPacketId(MemPage const* page)
{
    return page->header<PacketPageHeader>()->getPacketIdStart();
}

/// One past the last packet id the page took; 0 when it took none (an empty page, or one whose
/// packets need no id, shares its first id with the next page).
uint64_t pastLastPacketId(MemPage const* page)
{
    for (uint32_t i = page->size(); i > 0; --i) {
        uint64_t const id = page->read<PacketData>(i - 1)->getId();
        if (id != NO_ID) {
            return id + 1;
        }
    }
    return 0;
}

} // namespace

bool PacketSortWork::GreaterPacketStartId::operator()(MemPage const* a, MemPage const* b) const
{
    // Among equal first ids a page that took no id goes first.
    uint64_t const left = firstPacketId(a);
    uint64_t const right = firstPacketId(b);
    return left != right ? left > right : (pastLastPacketId(a) != 0 && pastLastPacketId(b) == 0);
}

PacketSortWork::PacketSortWork() : PcsWork(PCS::PACKET_POOL, NO_PIPELINE, true, "Packet Sort Work") {}

PacketSortWork::~PacketSortWork() = default;

void PacketSortWork::setSharedState(std::atomic<bool>* sortFull, double packetPoolRatio)
{
    _sortFull = sortFull;
    _poolRatio = [packetPoolRatio] { return packetPoolRatio; };
}

uint32_t PacketSortWork::getStats() const
{
    return getWaitingPages() + _queuedPages;
}

void PacketSortWork::start()
{
    PcsWork::start();
    uint32_t const capacity = _manager != nullptr ? _manager->capacity(_pool) : 0;
    double const ratio = _poolRatio ? _poolRatio() : 0.0;
    _maxQueuedPages = static_cast<uint64_t>(0.8 * ((1.0 - ratio) * capacity));
}

void PacketSortWork::doInit(StateManager* /*state*/)
{
    clearQueue();
}

void PacketSortWork::pass(MemPage* page)
{
    if (!_manager->put(_pool, _nextPipeline, page)) {
        // Not lost: back to capture, with the failure reported.
        _manager->put(_pool, PCS::PACKET_CAPTURE, page);
        ThrowException(Exception(fi18n("Pipeline %1% is full, a packet page could not be passed on", _nextPipeline),
                                 "Decoder", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

void PacketSortWork::releasePacketPage(MemPage* page)
{
    // A last packet that needs no id (all ones) must not wrap the expected id to 0.
    if (uint64_t const next = pastLastPacketId(page)) {
        _nextPacketId = next;
    }
    pass(page);
}

uint32_t PacketSortWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    MemPage* taken = _manager->get(_pool, _pipeline, 0, 0);
    if (taken == nullptr) {
        return NOTHING_DONE;
    }
    uint64_t const first = firstPacketId(taken);
    if (_nextPacketId == 0 || first <= _nextPacketId) {
        // Unsorted until the first id is known; a page at or before the expected id (an empty
        // one shares its first id with the next page) cannot wait for anything.
        if (_nextPacketId != 0 && first == _nextPacketId) {
            releasePacketPage(taken);
        } else {
            pass(taken);
        }
    } else {
        _queue.push(taken);
        ++_queuedPages;
    }
    processQueue();
    return KEEP_PAGE;
}

void PacketSortWork::processQueue()
{
    while (!_queue.empty() && firstPacketId(_queue.top()) <= _nextPacketId) {
        MemPage* page = _queue.top();
        _queue.pop();
        --_queuedPages;
        if (firstPacketId(page) == _nextPacketId) {
            releasePacketPage(page);
        } else {
            pass(page);
        }
    }
    if (_sortFull != nullptr) {
        _sortFull->store(_maxQueuedPages != 0 && _queue.size() >= _maxQueuedPages);
    }
}

void PacketSortWork::clearQueue()
{
    while (!_queue.empty()) {
        _queue.pop();
    }
    _queuedPages = 0;
}

void PacketSortWork::flush()
{
    PcsWork::flush();
    if (_manager == nullptr) {
        clearQueue();
        return;
    }
    // At stop nothing more arrives: what waits goes on in id order instead of being left out.
    while (!_queue.empty()) {
        MemPage* page = _queue.top();
        _queue.pop();
        --_queuedPages;
        releasePacketPage(page);
    }
    if (_sortFull != nullptr) {
        _sortFull->store(false);
    }
}

void PacketSortWork::sync()
{
    PcsWork::sync();
}

} // namespace zt
