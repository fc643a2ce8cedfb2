#pragma once

// Entry functions of the log input fuzz targets: bytes as a syslog connection or datagram socket
// receives them, in pieces, through framing, the protocol check and the slot writer; and bytes as
// a protocol-buffer collector stream, through its framing into events. Every event written must be
// a record its reader accepts; reads stay within what the framing asked for.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtDecoderShared/CaptureDevices/ProtobufFrameReader.h"
#include "ZtDecoderShared/CaptureDevices/SyslogParsers.h"
#include "ZtDecoderShared/CaptureDevices/SyslogStream.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace zt::fuzz {

namespace loginput {

inline void checkEvent(PacketData const& packet)
{
    LogEventMetaVisitor reader;
    if (!reader.read(packet.getData(), packet.getDataSize()))
        finding("a written log event is refused by its reader");
    if (packet.getPayloadPos() > packet.getDataSize())
        finding("the payload starts behind the data");
}

} // namespace loginput

// Selector bits: 1 requirePri, 2 rfc5424, 4 datagram; the upper bits choose the piece size in which
// the rest arrives.
inline void fuzzSyslogStream(std::string const& input)
{
    Selected const in = select(input);
    try {
        SyslogParsers const parsers((in.selector & 1) != 0, (in.selector & 2) != 0);
        bool const datagram = (in.selector & 4) != 0;
        std::size_t const piece = std::size_t(in.selector >> 3) * 97 + 1;
        modules::PacketDataSink sink;
        modules::SyslogProtocolChecker checker;
        auto const remote = boost::asio::ip::make_address("192.0.2.9");
        std::string buffer;
        std::size_t at = 0;
        while (at < in.data.size()) {
            std::size_t const n = datagram ? std::min<std::size_t>(in.data.size() - at, 65536) : piece;
            buffer.append(in.data.substr(at, n));
            at += n;
            for (;;) {
                PacketData packet;
                sink.clearCurrentPacketData();
                sink.setCurrentPacketData(&packet);
                modules::SyslogReadStep const step = modules::readSyslogMessage(
                    sink, parsers, checker, remote, 514, buffer.data(), buffer.data() + buffer.size(), datagram);
                if (step.close) {
                    if (sink.state() != 0)
                        finding("a closed connection kept its slot");
                    return;
                }
                if (step.consumed > buffer.size())
                    finding("a read step consumed more than was buffered");
                if (sink.state() == 2)
                    loginput::checkEvent(packet);
                buffer.erase(0, step.consumed);
                if (datagram) {
                    buffer.clear();
                    break;
                }
                if (step.consumed == 0)
                    break;
            }
            if (!datagram && buffer.size() > modules::SYSLOG_MAX_MESSAGE + piece + 16)
                finding("a stream buffer grew past the message limit");
        }
    } catch (Exception const&) {
    } catch (...) {
        finding("syslog stream reading threw: " + currentExceptionText());
    }
}

// The selector chooses the frame length limit (0: none).
inline void fuzzProtobufFrames(std::string const& input)
{
    Selected const in = select(input);
    try {
        std::uint64_t const limit = in.selector == 0 ? ~std::uint64_t(0) : std::uint64_t(in.selector) * 1024;
        modules::ProtobufFrameReader reader(limit);
        modules::PacketDataSink sink;
        auto const remote = boost::asio::ip::make_address("2001:db8::1");
        std::size_t at = 0;
        for (;;) {
            std::size_t const wanted = reader.wanted();
            if (wanted == 0 || wanted > modules::ProtobufFrameReader::KEPT_BODY)
                finding("the frame reader asked for an unbounded read");
            if (at + wanted > in.data.size())
                return;
            std::memcpy(reader.readBuffer(), in.data.data() + at, wanted);
            at += wanted;
            modules::ProtobufFrameReader::Result const result = reader.commit();
            if (result == modules::ProtobufFrameReader::Result::FRAME) {
                if (reader.frame().size() > modules::ProtobufFrameReader::KEPT_BODY)
                    finding("a frame kept more than one event holds");
                PacketData packet;
                sink.clearCurrentPacketData();
                sink.setCurrentPacketData(&packet);
                sink.handleLog_Sender(0, reader.frame(), 1700000000, remote, 0x1200,
                                      modules::PacketDataSink::SenderType::Forwarder());
                loginput::checkEvent(packet);
            } else if (result != modules::ProtobufFrameReader::Result::MORE) {
                return;
            }
        }
    } catch (Exception const&) {
    } catch (...) {
        finding("protocol-buffer framing threw: " + currentExceptionText());
    }
}

} // namespace zt::fuzz
