#include "ZtDecoderShared/ProcessHosting/ExternalProcessWork.h"

#include "ZtUtils/Threads/PipedBoostProcess.h"

#include <boost/asio/io_context.hpp>

namespace zt {

ExternalProcessWork::ExternalProcessWork(std::string const& name)
    : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, false, name), _io(std::make_unique<boost::asio::io_context>())
{
}

ExternalProcessWork::~ExternalProcessWork() = default;

} // namespace zt
