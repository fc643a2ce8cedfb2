#include "ZtData/Database/PacketIndexRedirect.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"

namespace zt {

PacketIndexRedirect::PacketIndexRedirect(std::unique_ptr<PacketZtpIndex> store) : _ztp(std::move(store))
{
    ZT_ASSERT(_ztp != nullptr);
    _connection = _ztp->logSignal.connect(
        [this](LogLevel level, std::string const& module, std::string const& text) { log(level, module, text); });
}

PacketIndexRedirect::PacketIndexRedirect(std::unique_ptr<PacketPCapIndex> store) : _pcap(std::move(store))
{
    ZT_ASSERT(_pcap != nullptr);
    _connection = _pcap->logSignal.connect(
        [this](LogLevel level, std::string const& module, std::string const& text) { log(level, module, text); });
}

PacketIndexRedirect::~PacketIndexRedirect()
{
    // The stores close (and may log) as they go; keep the slot until then.
    _ztp.reset();
    _pcap.reset();
    _connection.disconnect();
}

std::uint32_t PacketIndexRedirect::write(std::uint32_t position, PacketData const& packet)
{
    if (_ztp)
        return _ztp->write(position, packet);
    ThrowException(ObjectStoreError(fi18n("Cannot rewrite packet %1% of a PCapNG store in place", position), "PCapNG", 115),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt
