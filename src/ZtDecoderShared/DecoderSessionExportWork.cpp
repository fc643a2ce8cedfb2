#include "ZtDecoderShared/DecoderSessionExportWork.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtUtils/Threads/MemPage.h"

namespace zt {

DecoderSessionExportWork::DecoderSessionExportWork(CaptureMode mode)
    : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, false, "Session Export Work"), _mode(mode)
{
}

void DecoderSessionExportWork::start()
{
    PcsWork::start();
    _remainingPages = 0;
}

uint32_t DecoderSessionExportWork::work(MemPage* page)
{
    if (_remainingPages > 0) {
        --_remainingPages;
        return _destination;
    }
    SessionHeader const* header = page->header<SessionHeader>();
    _remainingPages = header->_pageCount > 1 ? header->_pageCount - 1u : 0u;
    uint32_t const destination = getNextPipeline() + header->instance;
    if (getManager() != nullptr && destination >= getManager()->pipelines(pool())) {
        // A header whose assembler does not exist must not stop the pipeline: assembler 0 takes it.
        ++_misrouted;
        Log::log(LogLevel::Failure, "Packet",
                 fi18n("Session of unknown assembler %1% returned through assembler 0", header->instance));
        _destination = getNextPipeline();
    } else {
        _destination = destination;
    }
    return _destination;
}

} // namespace zt
