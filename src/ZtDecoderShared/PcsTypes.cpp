#include "ZtDecoderShared/PcsTypes.h"

#include "ZtCore/Assert.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtUtils/Threads/MemPage.h"

namespace zt {
namespace PCS {

std::string sessionPoolName(CaptureMode mode)
{
    return mode == CaptureMode::NETWORK ? "decoder_session" : "logdecoder_session";
}

std::string assemblerPipelineName(uint32_t assembler)
{
    return "assem_" + std::to_string(assembler);
}

std::string sessionExportPipelineName(uint32_t assembler)
{
    return "export_" + std::to_string(assembler);
}

} // namespace PCS

PcsWork::PcsWork(uint32_t pool, uint32_t pipeline, bool pullWorker, std::string const& name)
    : PipelineWork(pool, pipeline, pullWorker, name)
{
}

uint32_t PcsWork::getEmptyPipeline()
{
    ZtAssert(pool() != PCS::PACKET_POOL ||
             (pool() == PCS::PACKET_POOL && PipelineWork::getEmptyPipeline() == PCS::PACKET_CAPTURE));
    ZtAssert(pool() != PCS::SESSION_POOL ||
             (pool() == PCS::SESSION_POOL && PipelineWork::getEmptyPipeline() == PCS::SESSION_EMPTY));
    return PipelineWork::getEmptyPipeline();
}

uint32_t PcsWork::getFirstPipeline()
{
    if (pool() == PCS::SESSION_POOL) {
        return PCS::SESSION_CORRELATE;
    }
    if (pool() == PCS::PACKET_POOL) {
        return PCS::PACKET_WRITE;
    }
    return PipelineWork::getFirstPipeline();
}

uint64_t PcsPacket::getSessionId(PacketData const* packet)
{
    ZtAssert(packet->getPage() != nullptr);
    return packet->getPageSessionId();
}

void PcsPacket::setSessionId(PacketData* packet, uint64_t id)
{
    ZtAssert(packet->getPage() != nullptr);
    packet->setPageSessionId(id);
}

bool SessionGetPredicate::operator()(MemPage const* page) const
{
    ZtAssert(page != nullptr && page->headerSize() >= sizeof(SessionHeader));
    SessionHeader const* header = page->header<SessionHeader>();
    return header->pageNumber < header->_pageCount;
}

} // namespace zt
