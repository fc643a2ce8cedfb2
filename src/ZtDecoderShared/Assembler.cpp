#include "ZtDecoderShared/Assembler.h"

#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/PacketParseWorkers.h"
#include "ZtUtils/Threads/MemPage.h"

#include <new>

namespace zt {

PacketAssembleWork::ParseQueueStats& PacketAssembleWork::ParseQueueStats::operator+=(ParseQueueStats const& other)
{
    assembledQueued += other.assembledQueued;
    parsedQueued += other.parsedQueued;
    inParse += other.inParse;
    pagesOnParse += other.pagesOnParse;
    returnPipeline += other.returnPipeline;
    return *this;
}

PacketAssembleWork::PacketAssembleWork(uint32_t index, CaptureMode mode)
    : PcsWork(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0 + index, true, "Assembler " + std::to_string(index)),
      _index(index), _mode(mode)
{
}

void PacketAssembleWork::doInit(StateManager* state)
{
    if (_parseWorkers != nullptr) {
        _parseWorkers->init(state);
    }
}

void PacketAssembleWork::start()
{
    PcsWork::start();
    _held.clear();
    _returnRemaining = 0;
    _inParse = 0;
    _pagesOnParse = 0;
    if (_parseWorkers != nullptr) {
        _parseWorkers->start();
    }
}

void PacketAssembleWork::stop()
{
    PcsWork::stop();
    releaseAll();
    if (_parseWorkers != nullptr) {
        _parseWorkers->stop();
    }
}

void PacketAssembleWork::sync()
{
    PcsWork::sync();
    if (_parseWorkers != nullptr) {
        _parseWorkers->sync();
    }
}

PacketAssembleWork::ParseQueueStats PacketAssembleWork::getParseQueueStats() const
{
    ParseQueueStats stats;
    if (PipelinePoolManager* manager = getManager()) {
        stats.parsedQueued = manager->size(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0 + _index);
        stats.returnPipeline = stats.parsedQueued;
    }
    stats.inParse = _inParse;
    stats.pagesOnParse = _pagesOnParse;
    return stats;
}

uint32_t PacketAssembleWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    bool did = returnSessions();
    if (_held.empty() || _held.back().next == _held.back().packet->size()) {
        did |= takePair();
    }
    if (!_held.empty()) {
        did |= assemble(_held.back());
    }
    did |= releaseDone();
    return did ? 0 : NOTHING_DONE;
}

bool PacketAssembleWork::flushStep()
{
    work(nullptr);
    bool const fast = _fastShutdown != nullptr && *_fastShutdown;
    return fast || _held.empty();
}

bool PacketAssembleWork::takePair()
{
    CapturePagePair pair;
    _manager->get(PCS::PACKET_POOL, pipeline(), pair, CapacityPredicate<CapturePagePair>(pair, CapturePagePair::CAPACITY),
                  0, 0);
    if (pair.size() < 2) {
        if (pair.size() == 1 && !_manager->put(PCS::PACKET_POOL, pipeline(), pair.packet)) {
            _manager->put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, pair.packet);
        }
        return false;
    }
    _held.push_back(Held{_nextSerial++, pair.packet, pair.output, 0, 0});
    ++_pagesOnParse;
    return true;
}

bool PacketAssembleWork::assemble(Held& held)
{
    if (held.output == nullptr) {
        return false; // every session of the pair was made
    }
    uint32_t const packets = held.packet->size();
    bool did = false;
    PacketParseOutput const* outputs = held.output->empty() ? nullptr : held.output->read<PacketParseOutput>(0);
    while (held.next < packets) {
        MemPage* sessionPage = _manager->getPage(PCS::SESSION_POOL, PCS::SESSION_EMPTY);
        if (sessionPage == nullptr) {
            break; // no free session page now: the packet waits for the next pass
        }
        sessionPage->clear();
        auto* header = new (sessionPage->getRaw()) SessionHeader();
        PacketData* packet = held.packet->read<PacketData>(held.next);
        header->session.addPacket(packet);
        if (outputs != nullptr && held.next < held.output->usedBytes() / sizeof(PacketParseOutput)) {
            header->session.key = outputs[held.next].key;
        }
        header->link = reinterpret_cast<void*>(static_cast<uintptr_t>(held.serial));
        header->handle = packet->getCollectionHandle();
        header->pageNumber = 1;
        header->_pageCount = 1;
        header->instance = static_cast<uint16_t>(_index);
        ZtAssert(_manager->put(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, sessionPage));
        ++held.outstanding;
        ++_inParse;
        ++held.next;
        did = true;
    }
    if (held.next == packets && held.output != nullptr) {
        // The parse outputs were read into the sessions: the companion page is free again.
        ZtAssert(_manager->put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, held.output));
        held.output = nullptr;
        did = true;
    }
    return did;
}

PacketAssembleWork::Held* PacketAssembleWork::owner(MemPage const* sessionPage)
{
    SessionHeader const* header = sessionPage->header<SessionHeader>();
    if (_held.empty() || header->instance != _index) {
        return nullptr;
    }
    // The header area of a reused page keeps stale bytes: the serial must name a held pair and
    // the session's packet must lie on that pair's packet page.
    auto const serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(header->link));
    if (serial < _held.front().serial || serial > _held.back().serial) {
        return nullptr;
    }
    Held& held = _held[serial - _held.front().serial];
    auto const* first = reinterpret_cast<uint8_t const*>(header->session.first);
    uint8_t const* page = held.packet->getRaw();
    if (held.serial != serial || first < page || first >= page + held.packet->pageSize() || held.outstanding == 0) {
        return nullptr;
    }
    return &held;
}

bool PacketAssembleWork::returnSessions()
{
    uint32_t const source = PCS::SESSION_EXPORT_0 + _index;
    uint32_t const destination = PCS::parsedSessionDestination(_mode);
    bool did = false;
    while (MemPage* page = _manager->getPage(PCS::SESSION_POOL, source)) {
        did = true;
        if (_returnRemaining > 0) {
            --_returnRemaining;
        } else {
            SessionHeader const* header = page->header<SessionHeader>();
            _returnRemaining = header->_pageCount > 1 ? header->_pageCount - 1u : 0u;
            if (Held* held = owner(page)) {
                --held->outstanding;
                --_inParse;
            }
        }
        ZtAssert(_manager->put(PCS::SESSION_POOL, destination, page));
    }
    return did;
}

bool PacketAssembleWork::releaseDone()
{
    bool did = false;
    while (!_held.empty() && _held.front().output == nullptr && _held.front().outstanding == 0) {
        // Every session of the page went on before the page does.
        ZtAssert(_manager->put(PCS::PACKET_POOL, PCS::PACKET_SORT, _held.front().packet));
        _held.pop_front();
        --_pagesOnParse;
        did = true;
    }
    return did;
}

void PacketAssembleWork::releaseAll() noexcept
{
    if (_manager == nullptr) {
        return;
    }
    for (Held const& held : _held) {
        if (held.output != nullptr) {
            _manager->put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, held.output);
        }
        _manager->put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, held.packet);
    }
    _held.clear();
    _inParse = 0;
    _pagesOnParse = 0;
}

} // namespace zt
