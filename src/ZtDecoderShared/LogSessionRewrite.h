#pragma once

// What the parse stage does to a log session before its parsers run: a header-less event that
// starts with an RFC 5424 header carrying the product's structured data is marked so that the log
// parser reads that header as the application header; a protocol-buffer event from a log collector
// is decoded and, when it carries an unstructured raw message, rewritten in place into a plain log
// event with forwarder meta, as if the message had come as syslog from the collector.

#include <boost/asio/ip/address.hpp>

#include <string_view>

namespace com::ybn::kestrovane::tobren {
namespace virello {
class Event;
}
namespace structs {
class Dictionary;
class Variant;
} // namespace structs
} // namespace com::ybn::kestrovane::tobren

namespace zt {

class SessionData;

namespace modules {
class PacketDataSink;
}

namespace logrewrite {

// Marks the session's event (flag 0x800, application size = header length) when it has no
// forwarder meta and starts with an RFC 5424 header with product structured data.
bool checkNoMetaIs5424(SessionData& session);

// Decodes a protocol-buffer event into `event` and rewrites an unstructured one through `sink`.
// Returns whether the event was decoded. The rewritten record never grows past the bytes the
// packet already holds in its page; a longer one is cut and flagged partial.
bool rewriteProtobufLog(SessionData& session, com::ybn::kestrovane::tobren::virello::Event& event,
                        modules::PacketDataSink& sink);

// Reads a source id variant: an IPv4 or IPv6 value, or a text that is an address or else a host
// name. False for any other form.
bool getHostOrAddress(com::ybn::kestrovane::tobren::structs::Variant const& value, std::string_view& host,
                      boost::asio::ip::address& address);

// The value of the first entry with exactly this key, or null.
com::ybn::kestrovane::tobren::structs::Variant const*
findEntry(std::string_view key, com::ybn::kestrovane::tobren::structs::Dictionary const& dictionary);

} // namespace logrewrite
} // namespace zt
