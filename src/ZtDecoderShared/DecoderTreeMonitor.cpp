// The AMQP services monitor of "/decoder": keeps the decoder's session alert stream attached to
// the AMQP service links under "/services" while the decoder exists.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/AmqpServiceNode.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/PacketStreamWork.h"
#include "ZtDecoderShared/ServicesMonitor.h"

#include "ZtNetwork/ServerManager.h"

#include <memory>

namespace zt {

void DecoderFolder::subscribeServicesMonitor(std::shared_ptr<Decoder> const& decoder)
{
    if (!decoder || std::atomic_load(&_servicesMonitor))
        return;
    // A tree without "/services" (a tool's or a test's) has no links to follow.
    ServerManagerPtr const root = getRoot(false);
    FolderNodePtr const services = root ? root->getChildFolder("services", false) : nullptr;
    if (!services)
        return;
    auto const monitor = std::make_shared<DecoderServicesMonitor>(decoder);
    monitor->subscribe(services);
    std::atomic_store(&_servicesMonitor, monitor);
}

void DecoderFolder::releaseServicesMonitor()
{
    std::atomic_store(&_servicesMonitor, std::shared_ptr<DecoderServicesMonitor>());
}

} // namespace zt
