#include "ZtDecoderShared/DecoderSessionExportWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtDecoderShared/SessionPageTake.h"

namespace zt {

DecoderSessionExportWork::DecoderSessionExportWork(CaptureMode mode)
    : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Export Work"), _mode(mode)
{
}

DecoderSessionExportWork::~DecoderSessionExportWork() = default;

uint32_t DecoderSessionExportWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    ZtAssert(getNextPipeline() == PCS::SESSION_EXPORT_0);
    SessionPages metas;
    SessionHeader const* header = takeStageSession(*this, metas);
    if (header == nullptr) {
        return NOTHING_DONE;
    }
    uint32_t const destination = getNextPipeline() + header->instance;
    if (destination >= _manager->pipelines(_pool)) {
        // A header whose assembler does not exist must not stop the pipeline: assembler 0 takes it.
        ++_misrouted;
        Log::log(LogLevel::Failure, "Packet",
                 fi18n("Session of unknown assembler %1% returned through assembler 0", header->instance));
    } else {
        metas.setDestination(destination);
    }
    metas.flush();
    return KEEP_PAGE;
}

} // namespace zt
