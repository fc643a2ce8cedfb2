#include "ZtData/Records/StreamData.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/DataLog.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PayloadIterator.h"

#include <algorithm>
#include <limits>

namespace zt {

namespace {

uint32_t seqEnd(PacketData const* p)
{
    return p->getSequenceNum() + p->getPayloadSize();
}

// Ids are assigned in arrival order; packets that have no id yet (0) are not checked.
void checkArrivalOrder(PacketData const* cur, PacketData const* next)
{
    ZtAssert(cur->getId() == 0 || next->getId() == 0 || next->getId() > cur->getId());
}

} // namespace

void StreamData::reset()
{
    first = nullptr;
    last = nullptr;
    flags = 0;
    payloadBytes = 0;
    bytes = 0;
    packets = 0;
    skippedPackets = 0;
    skippedPayloadBytes = 0;
    firstTime = 0;
    lastTime = 0;
}

void StreamData::addPacket(PacketData* packet)
{
    ZtAssert(((packet->getFlags() & PacketData::FLAGS_OTHERSIDE) != 0) == ((flags & OTHER_SIDE) != 0));
    uint32_t const t = packet->getTimestamp().tv_sec;
    if (!first) {
        first = last = packet;
        firstTime = lastTime = t;
    } else {
        last->setNextPacket(packet);
        packet->setPrevPacket(last);
        last = packet;
        lastTime = t;
    }
    payloadBytes += packet->getPayloadSize();
    bytes += packet->getDataSize();
    packets += 1;
}

void StreamData::skipPacket(PacketData* p)
{
    ZtAssert(p != nullptr);
    PacketData* pred = p->getPrevPacket();
    PacketData* succ = p->getNextPacket();
    if (pred)
        pred->setNextPacket(succ);
    if (succ)
        succ->setPrevPacket(pred);
    // A removed end keeps a link into the chain so that the stream's ends can be found again.
    if (!pred)
        p->setPrevPacket(succ);
    if (!succ)
        p->setNextPacket(pred);
}

PacketData* StreamData::swapPacketSequence(PacketData* a, PacketData* b)
{
    ZtAssert(a->getNextPacket() == b && b->getPrevPacket() == a);
    ZtAssert(SEQUENCE_COMPARE(b->getSequenceNum(), a->getSequenceNum()) < 0);
    PacketData* pred = a->getPrevPacket();
    PacketData* succ = b->getNextPacket();
    if (pred)
        pred->setNextPacket(b);
    b->setPrevPacket(pred);
    b->setNextPacket(a);
    a->setPrevPacket(b);
    a->setNextPacket(succ);
    if (succ)
        succ->setPrevPacket(a);
    return pred;
}

void StreamData::drop(PacketData* p)
{
    skippedPackets += 1;
    skippedPayloadBytes += p->getPayloadSize();
    skipPacket(p);
}

PacketData* StreamData::checkDuplicatePacket(PacketData* a, PacketData* b)
{
    bool dropA = false;
    if (a->getPayloadSize() != b->getPayloadSize()) {
        PacketData* c = b->getNextPacket();
        if (c)
            dropA = seqEnd(a) != c->getSequenceNum();
        else
            dropA = a->getPayloadSize() < b->getPayloadSize();
    }
    PacketData* dropped = dropA ? a : b;
    drop(dropped);
    return dropA ? b : a;
}

void StreamData::markOverlap(PacketData*& mark, PacketData* p)
{
    if (!mark || p->getSequenceNum() < mark->getSequenceNum())
        mark = p;
}

void StreamData::finishAssembly(PacketData* oldFirst, PacketData* oldLast, uint32_t halfway)
{
    flags |= ASSEMBLED;
    PacketData* f = oldFirst;
    while (f->getPrevPacket())
        f = f->getPrevPacket();
    first = f;
    PacketData* l = oldLast;
    while (l->getNextPacket())
        l = l->getNextPacket();
    last = l;
    if (halfway > 0)
        detail::dataLog(detail::DataLogLevel::Warning, "Packet",
                        fi18n("Encountered adjacent packets with seq nos differing by 0x80000000"));
}

void StreamData::assemblePackets(bool limited)
{
    if (!first || (flags & ASSEMBLED))
        return;
    skippedPackets = 0;
    skippedPayloadBytes = 0;
    uint64_t const limit = limited ? std::min<uint64_t>(uint64_t(packets) * COMPARISONS_PER_PACKET, MAX_COMPARISONS)
                                   : std::numeric_limits<uint64_t>::max();
    uint64_t comparisons = 0;
    uint32_t halfway = 0;
    PacketData* const oldFirst = first;
    PacketData* const oldLast = last;
    PacketData* cur = first;
    while (PacketData* n = cur->getNextPacket()) {
        checkArrivalOrder(cur, n);
        int32_t const d = SEQUENCE_COMPARE(n->getSequenceNum(), cur->getSequenceNum());
        ++comparisons;
        if (d == std::numeric_limits<int32_t>::min()) {
            ++halfway;
            flags |= HALFWAY;
            cur = n;
            continue;
        }
        if (d < 0) {
            PacketData* const resume = cur;
            swapPacketSequence(cur, n);
            while (PacketData* q = n->getPrevPacket()) {
                ++comparisons;
                int32_t const dd = SEQUENCE_COMPARE(n->getSequenceNum(), q->getSequenceNum());
                if (dd == std::numeric_limits<int32_t>::min()) {
                    ++halfway;
                    flags |= HALFWAY;
                    break;
                }
                if (dd >= 0)
                    break;
                swapPacketSequence(q, n);
            }
            PacketData* q = n->getPrevPacket();
            if (q && q->getSequenceNum() == n->getSequenceNum() && q->getPayloadSize() > 0)
                checkDuplicatePacket(q, n);
            cur = resume;
            if (comparisons > limit) {
                flags |= BADLY_SEQUENCED;
                detail::dataLog(detail::DataLogLevel::Debug, "Sequence",
                                fi18n("Badly sequenced stream, assembly terminated: packets: %1% comparisons: %2%",
                                      packets, static_cast<unsigned long>(comparisons)));
                break;
            }
            continue;
        }
        if (d == 0 && cur->getPayloadSize() > 0 && cur->getSequenceNum() != 0)
            cur = checkDuplicatePacket(cur, n);
        else
            cur = n;
    }
    finishAssembly(oldFirst, oldLast, halfway);
}

void StreamData::assemblePacketsContent()
{
    if (!first || (flags & ASSEMBLED))
        return;
    skippedPackets = 0;
    skippedPayloadBytes = 0;
    uint32_t halfway = 0;
    PacketData* mark = nullptr;
    PacketData* const oldFirst = first;
    PacketData* const oldLast = last;
    PacketData* cur = first;
    while (PacketData* n = cur->getNextPacket()) {
        checkArrivalOrder(cur, n);
        int32_t const d = SEQUENCE_COMPARE(n->getSequenceNum(), cur->getSequenceNum());
        if (d == std::numeric_limits<int32_t>::min()) {
            ++halfway;
            flags |= HALFWAY;
            cur = n;
            continue;
        }
        if (d < 0) {
            PacketData* const resume = cur;
            swapPacketSequence(cur, n);
            while (PacketData* q = n->getPrevPacket()) {
                int32_t const dd = SEQUENCE_COMPARE(n->getSequenceNum(), q->getSequenceNum());
                if (dd == std::numeric_limits<int32_t>::min()) {
                    ++halfway;
                    flags |= HALFWAY;
                    break;
                }
                if (dd >= 0)
                    break;
                swapPacketSequence(q, n);
            }
            PacketData* q = n->getPrevPacket();
            PacketData* c = n->getNextPacket();
            if (q && q->getSequenceNum() == n->getSequenceNum() && q->getPayloadSize() > 0) {
                if (q->getPayloadSize() == n->getPayloadSize() || n->getPayloadSize() == 0)
                    drop(n);
                else
                    markOverlap(mark, q);
            } else if (q && seqEnd(q) > n->getSequenceNum()) {
                markOverlap(mark, q);
            } else if (c && seqEnd(n) > c->getSequenceNum()) {
                markOverlap(mark, n);
            }
            cur = resume;
            continue;
        }
        if (d == 0 && cur->getPayloadSize() > 0 && cur->getSequenceNum() != 0) {
            if (cur->getPayloadSize() == n->getPayloadSize() || n->getPayloadSize() == 0) {
                drop(n);
            } else {
                if (!mark)
                    mark = cur;
                cur = n;
            }
            continue;
        }
        if (!mark && d > 0 && n->getSequenceNum() < seqEnd(cur))
            mark = cur;
        cur = n;
    }

    for (cur = mark; cur;) {
        uint32_t const start = cur->getSequenceNum();
        uint32_t const end = seqEnd(cur);
        unsigned k = 0;
        PacketData* p = cur->getNextPacket();
        while (p && (p->getSequenceNum() == start || p->getSequenceNum() < end)) {
            if (p->getSequenceNum() < end)
                flags |= OVERLAP;
            ++k;
            p = p->getNextPacket();
        }
        if (k > 0) {
            PacketData* keep = nullptr;
            if (p) {
                for (PacketData* g = cur; g != p; g = g->getNextPacket())
                    if (seqEnd(g) == p->getSequenceNum()) {
                        keep = g;
                        break;
                    }
            } else {
                keep = cur;
            }
            for (PacketData* g = cur; g != p;) {
                PacketData* const next = g->getNextPacket();
                if (g != keep)
                    drop(g);
                g = next;
            }
        }
        cur = p;
    }
    finishAssembly(oldFirst, oldLast, halfway);
}

void StreamData::corruptPackets()
{
    for (PacketData* p = first; p; p = p->getNextPacket())
        p->corrupt();
}

template <class CharT>
basic_const_payload_iterator<CharT> StreamData::beginT() const
{
    if (payloadBytes == skippedPayloadBytes) {
        if (!last)
            return basic_const_payload_iterator<CharT>();
        basic_const_payload_iterator<unsigned char> e = last->payload_end();
        return basic_const_payload_iterator<CharT>(e.getPacket(), e.getPacketPosition(), e.getStreamPosition());
    }
    PacketData const* p = first;
    while (p && p->getPayloadSize() == 0)
        p = p->getNextPacket();
    return basic_const_payload_iterator<CharT>(p, 0, 0);
}

template <class CharT>
basic_const_payload_iterator<CharT> StreamData::endT() const
{
    if (payloadBytes == skippedPayloadBytes)
        return beginT<CharT>();
    PacketData const* p = last;
    while (p && p->getPayloadSize() == 0)
        p = p->getPrevPacket();
    if (!p)
        return basic_const_payload_iterator<CharT>();
    return basic_const_payload_iterator<CharT>(p, p->getPayloadSize(), int(payloadBytes - skippedPayloadBytes));
}

basic_const_payload_iterator<unsigned char> StreamData::payload_begin() const
{
    return beginT<unsigned char>();
}

basic_const_payload_iterator<unsigned char> StreamData::payload_end() const
{
    return endT<unsigned char>();
}

basic_const_payload_iterator<char> StreamData::cpayload_begin() const
{
    return beginT<char>();
}

basic_const_payload_iterator<char> StreamData::cpayload_end() const
{
    return endT<char>();
}

} // namespace zt
