#include "ZtDecoderShared/CaptureDevices/SyslogParsers.h"

#include "ZtData/Records/PacketDataSinkImpl.h"

#include <array>

namespace zt {

struct SyslogParsers::Grammars {
    rfc3164::PRI<char const*> pri;
    LumivaneMessageParse<char const*> lumivane;
    rfc5424::Zt5424LiteParse<char const*> lite;
};

namespace {

// Copies of datagram text with NUL, LF and CR turned into spaces. The ranges one message hands
// over are disjoint parts of one datagram of at most 64 KiB, so one buffer of that size holds
// them all; each message starts it afresh. Only the capture thread uses it.
class SpaceTransform {
public:
    SpaceTransform() : _used(0) {}
    std::string_view operator()(boost::iterator_range<char const*> const& r) const
    {
        std::size_t const n = r.size();
        if (n > _buffer.size() - _used)
            return std::string_view(r.begin(), n); // cannot happen for one datagram; keep the bytes
        char* out = _buffer.data() + _used;
        for (std::size_t i = 0; i < n; ++i) {
            char const c = r.begin()[i];
            out[i] = (c == '\0' || c == '\n' || c == '\r') ? ' ' : c;
        }
        _used += n;
        return std::string_view(out, n);
    }

private:
    static thread_local std::array<char, 65536> _buffer;
    mutable std::size_t _used;
};

thread_local std::array<char, 65536> SpaceTransform::_buffer;

} // namespace

SyslogParsers::SyslogParsers(bool requirePri, bool rfc5424)
    : _requirePri(requirePri), _rfc5424(rfc5424), _grammars(std::make_unique<Grammars>())
{
}

SyslogParsers::~SyslogParsers() = default;

SyslogProtocolType SyslogParsers::handleRawLog(modules::PacketDataSink& sink, boost::asio::ip::address const& sender,
                                               char const* first, char const* last, bool spaceTransform,
                                               time_t time) const
{
    if (spaceTransform) {
        SpaceTransform const transform;
        return sink.handleRawLog(sender, transform, first, last, _grammars->lumivane, _grammars->lite,
                                 _grammars->pri, _requirePri, _rfc5424, time);
    }
    return sink.handleRawLog(sender, modules::PacketDataSink::IdentityRange(), first, last, _grammars->lumivane,
                             _grammars->lite, _grammars->pri, _requirePri, _rfc5424, time);
}

} // namespace zt
