#include "ZtDecoderShared/ProcessHosting/ExternalProcessWork.h"

#include "ZtCore/Assert.h"
#include "ZtUtils/Threads/PipedBoostProcess.h"

#include <boost/asio/io_context.hpp>

namespace zt {

ExternalProcessWork::ExternalProcessWork(std::string const& name)
    : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, name), _io(std::make_unique<boost::asio::io_context>())
{
}

uint32_t ExternalProcessWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    return _manager->passOn(_pool, _pipeline, _nextPipeline) != 0 ? KEEP_PAGE : NOTHING_DONE;
}

ExternalProcessWork::~ExternalProcessWork() = default;

} // namespace zt
