#pragma once

// What every stage of the decoder pipeline shares: the numbers and names of the two page
// pools and of their pipelines (zt::PCS), the capture mode, the stage base (zt::PcsWork),
// the session id of a packet on a page (zt::PcsPacket) and the predicate that takes the pages
// of one session (zt::SessionGetPredicate).

#include "ZtCore/Assert.h"
#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <array>
#include <cstdint>
#include <string>

namespace zt {

class MemPage;
class PacketData;

/// Given when the capture system is built and never changed.
enum class CaptureMode : uint32_t {
    NETWORK = 1,
    LOGS = 2,
};

namespace PCS {

enum PoolTypes : uint32_t {
    PACKET_POOL = 0,
    SESSION_POOL = 1,
};

enum PacketPipelines : uint32_t {
    PACKET_CAPTURE = 0,
    PACKET_SORT = 1,
    PACKET_WRITE = 2,
    PACKET_ID = 3,
    PACKET_EXPORT = 4,
    PACKET_ASSEM_0 = 5, ///< plus the assembler index
};

enum SessionPipelines : uint32_t {
    SESSION_EMPTY = 0,
    SESSION_ASSEMBLED = 1,
    SESSION_PARSED = 2,
    SESSION_ID = 3,
    SESSION_SORT = 4,
    SESSION_COLLECTIONID = 5,
    SESSION_CORRELATE = 6,
    SESSION_WRITE = 7,
    SESSION_INDEX = 8,
    SESSION_STREAM = 9,
    SESSION_PROCWRITE = 10,
    SESSION_PROCREAD = 11,
    SESSION_EXPORT_0 = 12, ///< plus the assembler index
};

enum AssemblerThreading : uint32_t {
    SINGLE_ASSEMBLER = 0,             ///< every capture stage delivers to the first assembler
    ASSEMBLER_PER_CAPTURE_THREAD = 1, ///< every capture stage gets its own assembler
};

/// One fixed pipeline as the capture system adds it: its number, name, the hint shown beside
/// it when it backs up, and the text of the check that it got its number.
struct PipelineDef {
    uint32_t number;
    char const* name;
    char const* hint;
    char const* invariant;
};

inline constexpr std::array<PipelineDef, 5> PACKET_PIPELINES{{
    {PACKET_CAPTURE, "capture", "check capture configuration, packet sizes and rates", "capture == PCS::PACKET_CAPTURE"},
    {PACKET_SORT, "sort", "check traffic distribution across capture threads", "pSort == PCS::PACKET_SORT"},
    {PACKET_WRITE, "write", "check packet database configuration, iostats, packet and content calls",
     "pWrite == PCS::PACKET_WRITE"},
    {PACKET_ID, "id", "", "collId == PCS::PACKET_ID"},
    {PACKET_EXPORT, "export", "check packet export configuration", "pExports == PCS::PACKET_EXPORT"},
}};

inline constexpr std::array<PipelineDef, 12> SESSION_PIPELINES{{
    {SESSION_EMPTY, "empty", "", "empty == PCS::SESSION_EMPTY"},
    {SESSION_ASSEMBLED, "assembled", "check parse content (parsers, feeds, app rules)",
     "assembled == PCS::SESSION_ASSEMBLED"},
    {SESSION_PARSED, "parsed", "", "parsed == PCS::SESSION_PARSED"},
    {SESSION_ID, "id", "", "sessionId == PCS::SESSION_ID"},
    {SESSION_SORT, "sort", "", "sessionSort == PCS::SESSION_SORT"},
    {SESSION_COLLECTIONID, "collectionid", "", "collectionId == PCS::SESSION_COLLECTIONID"},
    {SESSION_CORRELATE, "correlate", "check correlation rules", "correlate == PCS::SESSION_CORRELATE"},
    {SESSION_WRITE, "write", "check session & meta database configuration, iostats and sdk activity",
     "swrite == PCS::SESSION_WRITE"},
    {SESSION_INDEX, "index", "check index configuration, iostats and sdk activity", "sindex == PCS::SESSION_INDEX"},
    {SESSION_STREAM, "stream", "check app rules flagged with 'realtime' or 'stream'", "stream == PCS::SESSION_STREAM"},
    {SESSION_PROCWRITE, "procwrite", "", "procwrite == PCS::SESSION_PROCWRITE"},
    {SESSION_PROCREAD, "procread", "", "procread == PCS::SESSION_PROCREAD"},
}};

inline constexpr char const* PACKET_POOL_NAME = "decoder_packet";
inline constexpr char const* ASSEMBLER_PIPELINE_HINT = "check session pool status log, line and session rates";
inline constexpr char const* SESSION_EXPORT_PIPELINE_HINT = "check session export configuration";

/// "decoder_session" in network capture mode, "logdecoder_session" for every other mode.
std::string sessionPoolName(CaptureMode mode);
/// "assem_" + n: the packet pipeline of assembler n.
std::string assemblerPipelineName(uint32_t assembler);
/// "export_" + n: the session pipeline through which assembler n takes its parsed sessions back.
std::string sessionExportPipelineName(uint32_t assembler);
/// The pipeline an assembler sends a parsed session on to.
constexpr uint32_t parsedSessionDestination(CaptureMode mode)
{
    return mode == CaptureMode::NETWORK ? SESSION_SORT : SESSION_COLLECTIONID;
}

} // namespace PCS

/// The base of every stage of the decoder pipeline; it pins the "empty" and "first" pipelines
/// of each pool to the PCS numbering.
class PcsWork : public PipelineWork {
public:
    /// `pipeline` is all ones when the capture system sets the stage's pipelines later.
    PcsWork(uint32_t pool, uint32_t pipeline, bool pullWorker, std::string const& name);

    /// Where a page goes that a stage gives up: 0 ("capture" or "empty") in either pool.
    uint32_t getEmptyPipeline() override;
    /// "correlate" in the session pool, "write" in the packet pool.
    uint32_t getFirstPipeline() override;
};

/// The session id of a packet that lives on a pool page.
struct PcsPacket {
    static uint64_t getSessionId(PacketData const* packet);
    static void setSessionId(PacketData* packet, uint64_t id);
};

/// True while further pages of the same session follow the page just taken.
struct SessionGetPredicate {
    bool operator()(MemPage const* page) const;
};

/// The packet page and its parse-output page, filled by a capture stage and taken together from
/// an assembler's input pipeline: the first page appended is the packet page.
class CapturePagePair {
public:
    static constexpr uint64_t CAPACITY = 2;

    void append(MemPage* page)
    {
        ZtAssert(page && _size < 2);
        _pages[_size] = page;
        (_size == 0 ? packet : output) = page;
        ++_size;
    }
    uint64_t size() const { return _size; }
    MemPage* const* begin() const { return _pages; }
    MemPage* const* end() const { return _pages + _size; }

    MemPage* packet = nullptr;
    MemPage* output = nullptr;

private:
    MemPage* _pages[2] = {nullptr, nullptr};
    uint64_t _size = 0;
};

/// Lets a page taker go on while the sink still has room.
template <class Sink>
struct CapacityPredicate {
    CapacityPredicate(Sink& sink, uint64_t capacity) : _sink(sink), _capacity(capacity) {}
    bool operator()(MemPage const* /*page*/) const { return _sink.size() < _capacity; }

    Sink& _sink;
    uint64_t _capacity;
};

} // namespace zt
