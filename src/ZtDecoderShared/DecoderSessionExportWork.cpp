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
    StageSessionBatch batch(*this, _batchLists);
    if (batch.take() == 0) {
        return NOTHING_DONE;
    }
    for (uint32_t n = 0; n < batch.size(); ++n) {
        uint32_t const instance = batch.header(n).instance;
        uint32_t const destination = getNextPipeline() + instance;
        if (destination >= _manager->pipelines(_pool)) {
            // A header whose assembler does not exist must not stop the pipeline: assembler 0 takes it.
            ++_misrouted;
            Log::log(LogLevel::Failure, "Packet",
                     fi18n("Session of unknown assembler %1% returned through assembler 0", instance));
        } else {
            batch.pages(n).setDestination(destination);
        }
    }
    batch.handOn();
    return KEEP_PAGE;
}

} // namespace zt
