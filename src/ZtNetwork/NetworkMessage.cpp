#include "ZtNetwork/NetworkMessage.h"

#include "ZtNetwork/FrameCodec.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/HexDump.h"
#include "ZtUtils/Values/Field.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include <algorithm>
#include <cctype>

namespace zt::net {

namespace {

std::uint32_t readLe32(unsigned char const* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void writeLe32(unsigned char* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void logInvalidHeader(MessageHeader const& header)
{
    Log::log(LogLevel::Warning, "TransactionHeader::deserialize",
             fi18n("Invalid transaction created (magic: %1% msgCount: %2% size: %3% flags: %4%)",
                   static_cast<unsigned>(header.magic), static_cast<unsigned>(header.messageCount),
                   static_cast<unsigned>(header.bodyLength), static_cast<unsigned>(header.flags)));
}

std::uint32_t crc32Of(std::string const& bytes)
{
    return FrameCodec::crc32(bytes);
}

[[noreturn]] void throwTooLarge(char const* function, int line)
{
    ThrowException(LogicError(fi18n("Cannot send network messages greater than 1 GB"), "Network", 0), function,
                   line);
}

// Bytes between the read position and the end of the data.
std::size_t bytesLeft(Stream const& stream)
{
    auto const size = stream.size();
    auto const pos = static_cast<std::size_t>(stream.getPos());
    return pos < size ? size - pos : 0;
}

// A count from the data must fit the bytes left, each element taking at least minSize bytes, before
// anything is allocated for it.
void checkCount(Stream const& stream, std::uint64_t count, std::size_t minSize, char const* what)
{
    std::size_t const left = bytesLeft(stream);
    if (count > left / minSize)
        ThrowException(SerializationError(fi18n("The %1% count %2% does not fit the %3% bytes left", what,
                                                static_cast<unsigned long>(count), static_cast<unsigned long>(left)),
                                          "Network", 107),
                       __PRETTY_FUNCTION__, __LINE__);
}

std::uint32_t readCount(InputArchive& in, std::size_t minSize, char const* what)
{
    std::uint32_t count = 0;
    in & count;
    checkCount(in.getStream(), count, minSize, what);
    return count;
}

std::string readString(InputArchive& in);

void readParams(InputArchive& in, StringParams& params)
{
    params.clear();
    std::uint32_t const count = readCount(in, 8, "parameter");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = readString(in);
        params.add(std::move(name), readString(in));
    }
}

void readParamList(InputArchive& in, std::list<StringParams>& lists)
{
    lists.clear();
    std::uint32_t const count = readCount(in, 4, "parameter list");
    for (std::uint32_t i = 0; i < count; ++i)
        readParams(in, lists.emplace_back());
}

void readNodeList(InputArchive& in, std::list<NodeInfo>& nodes)
{
    nodes.clear();
    std::uint32_t const count = readCount(in, NodeInfo::MinWireSize, "node");
    for (std::uint32_t i = 0; i < count; ++i)
        in & nodes.emplace_back();
}

// group, type name, empty value, id1, id2, count, flags
constexpr std::size_t MinFieldWireSize = 8 + 16 + 4 + 8 + 8 + 8 + 4;

template <class Allocator>
void readFields(InputArchive& in, std::vector<Field, Allocator>& fields)
{
    fields.clear();
    std::uint32_t const count = readCount(in, MinFieldWireSize, "field");
    fields.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        in & fields.emplace_back();
}

MsgName readName(InputArchive& in)
{
    std::uint64_t value = 0;
    in & value;
    return MsgName(static_cast<unsigned long>(value));
}

std::string readString(InputArchive& in)
{
    std::uint32_t length = 0;
    in & length;
    if (length > Message::MAX_DATA_SIZE)
        ThrowException(SerializationError(fi18n("A string of %1% bytes is larger than 1 GB", length), "Network", 107),
                       __PRETTY_FUNCTION__, __LINE__);
    checkCount(in.getStream(), length, 1, "string byte");
    std::string value(length, '\0');
    if (length != 0)
        in.serialize(value.data(), length);
    return value;
}

std::string restOf(Stream& stream)
{
    std::string rest(bytesLeft(stream), '\0');
    if (!rest.empty())
        stream.read(rest.data(), rest.size());
    return rest;
}

MsgPack readMsgPack(Stream& stream)
{
    std::string error;
    MsgPack value = MsgPack::deserialize(stream, error);
    if (!error.empty())
        ThrowException(SerializationError(error, "MsgPack", 107), __PRETTY_FUNCTION__, __LINE__);
    return value;
}

bool looksBinary(std::string_view data)
{
    return std::any_of(data.begin(), data.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return (byte < 0x20 || byte > 0x7E) && byte != '\t' && byte != '\n' && byte != '\r';
    });
}

std::string dumpOf(std::string_view data, unsigned long maxLength)
{
    std::string text;
    hexDump(maxLength != 0 && data.size() > maxLength ? data.substr(0, maxLength) : data, text);
    return text;
}

std::string rawText(std::string_view data, unsigned long maxLength)
{
    return looksBinary(data) ? dumpOf(data, maxLength) : std::string(data);
}

// The text form of a parameter list, values of secret names replaced.
std::string renderParams(StringParams const& params)
{
    StringParams shown;
    for (auto const& [name, value] : params)
        shown.add(name, Message::isSecretParameterName(name) ? std::string("****") : value);
    return shown.encode(' ');
}

StringParams nodeParams(NodeInfo const& node, StringParams& into)
{
    into.add(node.name, (node.nodeType & NodeInfo::ValueWithheld) ? std::string("<Permission Denied>") : node.value);
    return into;
}

char const* dataTypeName(std::uint32_t type)
{
    switch (type) {
    case Flags::FLAG_BINARY: return "BINARY";
    case Flags::FLAG_STRING: return "STRING";
    case Flags::FLAG_PARAMS: return "PARAMS";
    case Flags::FLAG_PARAM_LIST: return "PARAM_LIST";
    case Flags::FLAG_NODE_INFO: return "NODE_INFO";
    case Flags::FLAG_NODE_LIST: return "NODE_LIST";
    case Flags::FLAG_QUERY_RESULTS: return "QUERY_RESULTS";
    case Flags::FLAG_PARAMS_BINARY: return "PARAMS_BINARY";
    case Flags::FLAG_STREAM: return "STREAM";
    case Flags::FLAG_MSGPACK: return "MSGPACK";
    default: return nullptr;
    }
}

} // namespace

// ---- frame header

MessageHeader::MessageHeader(unsigned char flags_, unsigned short messageCount_, unsigned int bodyLength_)
    : flags(flags_), messageCount(messageCount_), bodyLength(bodyLength_)
{
}

MessageHeader::MessageHeader(unsigned char const* bytes)
    : magic(bytes[0]), flags(bytes[1]), messageCount(static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8)),
      bodyLength(readLe32(bytes + 4))
{
    if (!validate())
        logInvalidHeader(*this);
}

void MessageHeader::serialize(unsigned char* bytes) const
{
    if (!validate())
        logInvalidHeader(*this);
    bytes[0] = magic;
    bytes[1] = flags;
    bytes[2] = static_cast<unsigned char>(messageCount);
    bytes[3] = static_cast<unsigned char>(messageCount >> 8);
    writeLe32(bytes + 4, bodyLength);
}

bool MessageHeader::validate() const
{
    return magic == MAGIC && flags <= (FRAME_COMPRESSED | FRAME_CRC) && bodyLength <= MAX_BODY_LENGTH &&
           messageCount != 0 && (!(flags & FRAME_CRC) || bodyLength > 4);
}

// ---- construction

Message::Message() = default;
Message::Message(Message const& other) = default;
Message::Message(Message&& other) noexcept
{
    swap(other);
}
Message& Message::operator=(Message const& other)
{
    if (this != &other) {
        copyAllButData(other);
        _data = other._data;
    }
    return *this;
}
Message& Message::operator=(Message&& other) noexcept
{
    swap(other);
    return *this;
}
Message::~Message() = default;

void Message::swap(Message& other) noexcept
{
    std::swap(_flags, other._flags);
    std::swap(_routeOffset, other._routeOffset);
    _route.swap(other._route);
    _data.swap(other._data);
    std::swap(_version, other._version);
}

void Message::copyAllButData(Message const& other)
{
    _flags = other._flags;
    _routeOffset = other._routeOffset;
    _route = other._route;
    _version = other._version;
}

void Message::reset()
{
    _flags = 0;
    _routeOffset = 0;
    _route.clear();
    _data.clear();
    _version = PROTOCOL_VERSION;
}

std::size_t Message::getMemoryUsage() const
{
    return _data.capacity() + sizeof(Message);
}

// ---- flags

std::uint32_t Message::modifyFlags(std::uint32_t set, std::uint32_t clear)
{
    _flags = (_flags & ~clear) | set;
    return _flags;
}

void Message::setDataType(Flags::DataType type)
{
    _flags = (_flags & ~std::uint32_t(Flags::DATA_TYPE_MASK)) | (std::uint32_t(type) & Flags::DATA_TYPE_MASK);
}

std::uint16_t Message::getErrorCode() const
{
    return isError() ? static_cast<std::uint16_t>(_flags & Flags::ERROR_CODE_MASK) : 0;
}

void Message::setResponseFlag(bool response)
{
    if (response)
        _flags |= Flags::FLAG_RESPONSE;
}

std::uint32_t Message::getResponseMode() const
{
    return isError() ? std::uint32_t(Flags::FLAG_COMPLETE) : (_flags & 3);
}

void Message::setResponseMode(Flags::ResponseMode mode)
{
    if (isError())
        ThrowException(LogicError(fi18n("Error message cannot have response mode."), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    _flags = (_flags & ~3u) | (mode & 3u);
}

void Message::checkResponseMode()
{
    // An error is final already: giving it a response mode would overwrite its code.
    if (isError())
        setResponseMode(Flags::FLAG_COMPLETE);
    _flags |= Flags::FLAG_RESPONSE;
    if ((_flags & 3) == 0)
        setResponseMode(Flags::FLAG_COMPLETE);
}

// ---- route

void Message::setRouteOffsetAtBeginning() const
{
    ZtAssert(!_route.empty());
    _routeOffset = 0;
}

void Message::setRouteOffsetAtEnd() const
{
    ZtAssert(!_route.empty());
    _routeOffset = static_cast<std::uint8_t>(_route.size() - 1);
}

std::uint32_t Message::getRouteHandle() const
{
    if (_routeOffset >= _route.size())
        ThrowException(LogicError(fi18n("Invalid route offset: ") + toString(true, 256), "Message", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    return _route[_routeOffset];
}

std::uint32_t Message::getNextRouteHandle() const
{
    if (isResponse())
        return _routeOffset == 0 || _routeOffset > _route.size() ? 0 : _route[_routeOffset - 1];
    return std::size_t(_routeOffset) + 1 < _route.size() ? _route[_routeOffset + 1] : 0;
}

bool Message::isFinalRoute() const
{
    if (isResponse())
        return _routeOffset == 0;
    return std::size_t(_routeOffset) >= _route.size() - 1;
}

bool Message::incRouteOffset() const
{
    if (isResponse()) {
        if (_routeOffset == 0)
            return false;
        --_routeOffset;
        return true;
    }
    if (!_route.empty() && std::size_t(_routeOffset) < _route.size() - 1) {
        ++_routeOffset;
        return true;
    }
    return false;
}

std::size_t Message::countRemainingHops() const
{
    if (isResponse())
        return _routeOffset;
    return std::size_t(_routeOffset) < _route.size() ? _route.size() - _routeOffset - 1 : 0;
}

bool Message::moveRouteOffsetToHandle(std::uint32_t handle) const
{
    // An offset from the peer may lie beyond the route.
    if (_route.empty() || _routeOffset >= _route.size())
        return false;
    if (_route[_routeOffset] == handle)
        return true;
    auto const start = _routeOffset;
    while (incRouteOffset()) {
        if (_route[_routeOffset] == handle)
            return true;
    }
    _routeOffset = start;
    return false;
}

// ---- requests

template <class T>
void Message::writeData(T const& value)
{
    OutputArchive out(_data, _version);
    out & value;
}

void Message::prepareRequest(MsgName const& name, std::uint32_t freshFlags)
{
    if (_flags == 0 || _flags == Flags::FLAG_RESPONSE)
        _flags |= Flags::FLAG_COMPLETE | freshFlags;
    _data.clear();
    writeData(static_cast<unsigned long>(name.value()));
}

void Message::setMsg(MsgName const& name)
{
    if (_flags == 0 || _flags == Flags::FLAG_RESPONSE)
        _flags |= Flags::FLAG_COMPLETE;
    _data.setPos(0);
    writeData(static_cast<unsigned long>(name.value()));
    _data.setPos(0);
}

void Message::setMsg(MsgName const& name, std::string const& data, Flags::DataType type)
{
    if (data.size() > MAX_DATA_SIZE)
        throwTooLarge(__PRETTY_FUNCTION__, __LINE__);
    prepareRequest(name, 0);
    setDataType(type);
    if (type == Flags::FLAG_MSGPACK)
        _data.write(data.data(), data.size());
    else
        writeData(data);
}

void Message::setMsg(MsgName const& name, StringParams const& params)
{
    prepareRequest(name, Flags::FLAG_PARAMS);
    writeData(params);
}

void Message::setMsg(MsgName const& name, std::list<StringParams> const& params)
{
    prepareRequest(name, Flags::FLAG_PARAM_LIST);
    writeData(params);
}

void Message::setMsg(MsgName const& name, StringParams const& params, std::string const& binary)
{
    setMsg(name, params, binary.data(), binary.size());
}

void Message::setMsg(MsgName const& name, StringParams const& params, char const* bytes, unsigned long length)
{
    if (length > MAX_DATA_SIZE)
        throwTooLarge(__PRETTY_FUNCTION__, __LINE__);
    prepareRequest(name, Flags::FLAG_PARAMS_BINARY);
    writeData(params);
    writeData(static_cast<unsigned int>(length));
    _data.write(bytes, length);
}

void Message::setMsg(MsgName const& name, MsgPack const& value)
{
    prepareRequest(name, Flags::FLAG_MSGPACK);
    value.serialize(_data);
}

void Message::setMsg(MsgName const& name, std::uint64_t sequence, std::string const& chunk)
{
    if (chunk.size() > MAX_DATA_SIZE)
        throwTooLarge(__PRETTY_FUNCTION__, __LINE__);
    prepareRequest(name, Flags::FLAG_STREAM);
    writeData(static_cast<unsigned long>(sequence));
    writeData(chunk);
}

bool Message::getMsg(MsgName& name) const
{
    if (_data.size() < 8)
        return false;
    std::uint64_t value = 0;
    std::memcpy(&value, _data.getBuffer().data(), 8);
    name = MsgName(static_cast<unsigned long>(value));
    return true;
}

MsgName Message::getMsg() const
{
    MsgName name;
    getMsg(name);
    return name;
}

void Message::throwWrongType(char const* text) const
{
    ThrowException(LogicError(wrongDataType(fi18n(text)), "Network", 126), __PRETTY_FUNCTION__, __LINE__);
}

void Message::getMsg(MsgName& name, std::string& data) const
{
    auto const type = getDataType();
    // The whole name and the string's length must be there.
    if ((type != Flags::FLAG_BINARY && type != Flags::FLAG_STRING) || _data.size() < 12)
        throwWrongType("Message does not contain string or binary data");
    data.clear();
    _data.setPos(0);
    InputArchive in(_data, _version);
    name = readName(in);
    data = readString(in);
}

void Message::getMsg(MsgName& name, StringParams& params) const
{
    if (getDataType() != Flags::FLAG_PARAMS)
        throwWrongType("Message does not contain string parameters");
    _data.setPos(0);
    InputArchive in(_data, _version);
    name = readName(in);
    readParams(in, params);
}

void Message::getMsg(MsgName& name, std::list<StringParams>& params) const
{
    if (getDataType() != Flags::FLAG_PARAM_LIST)
        throwWrongType("Message does not contain a param list");
    _data.setPos(0);
    InputArchive in(_data, _version);
    name = readName(in);
    readParamList(in, params);
}

void Message::getMsg(MsgName& name, StringParams& params, std::string& binary) const
{
    if (getDataType() != Flags::FLAG_PARAMS_BINARY)
        throwWrongType("Message does not contain params/binary data");
    _data.setPos(0);
    InputArchive in(_data, _version);
    name = readName(in);
    readParams(in, params);
    binary = readString(in);
}

void Message::getMsg(MsgName& name, MsgPack& value) const
{
    if (getDataType() != Flags::FLAG_MSGPACK)
        throwWrongType("Message does not contain msgpack data");
    _data.setPos(0);
    InputArchive in(_data, _version);
    name = readName(in);
    value = readMsgPack(_data);
}

std::string Message::getMsgData() const
{
    if (_data.size() < 9)
        return std::string();
    _data.setPos(8);
    auto const type = getDataType();
    if (type == Flags::FLAG_BINARY || type == Flags::FLAG_STRING) {
        InputArchive in(_data, _version);
        return readString(in);
    }
    return restOf(_data);
}

void Message::getMsgData(std::string& data) const
{
    MsgName name;
    getMsg(name, data);
}

void Message::getMsgData(StringParams& params) const
{
    MsgName name;
    getMsg(name, params);
}

void Message::getMsgData(std::list<StringParams>& params) const
{
    MsgName name;
    getMsg(name, params);
}

void Message::getMsgData(StringParams& params, std::string& binary) const
{
    MsgName name;
    getMsg(name, params, binary);
}

void Message::getMsgData(std::uint64_t& sequence, std::string& chunk) const
{
    if (getDataType() != Flags::FLAG_STREAM)
        throwWrongType("Message does not contain stream data");
    _data.setPos(0);
    InputArchive in(_data, _version);
    readName(in);
    unsigned long value = 0;
    in & value;
    chunk = readString(in);
    sequence = value;
}

// ---- responses

void Message::prepareResponse(Flags::DataType type)
{
    checkResponseMode();
    setDataType(type);
    _data.clear();
}

void Message::setResponse(std::string const& data, Flags::DataType type)
{
    if (data.size() > MAX_DATA_SIZE)
        throwTooLarge(__PRETTY_FUNCTION__, __LINE__);
    prepareResponse(type);
    _data.write(data.data(), data.size());
}

void Message::setResponse(char const* text)
{
    setResponse(std::string(text ? text : ""), Flags::FLAG_STRING);
}

void Message::setResponseSuccess()
{
    setResponse("Success");
}

void Message::setResponse(StringParams const& params)
{
    prepareResponse(Flags::FLAG_PARAMS);
    writeData(params);
}

void Message::setResponseContinue()
{
    StringParams params;
    params.add("op", "continue");
    setResponse(params);
}

void Message::setResponsePause()
{
    StringParams params;
    params.add("op", "pause");
    setResponse(params);
}

void Message::setResponse(std::list<StringParams> const& params)
{
    prepareResponse(Flags::FLAG_PARAM_LIST);
    writeData(params);
}

void Message::setResponse(NodeInfo const& info)
{
    prepareResponse(Flags::FLAG_NODE_INFO);
    NodeInfo copy = info;
    writeData(copy);
}

void Message::setResponse(std::list<NodeInfo> const& nodes)
{
    prepareResponse(Flags::FLAG_NODE_LIST);
    std::list<NodeInfo> copy = nodes;
    writeData(copy);
}

void Message::setResponse(StringParams const& params, std::string const& binary)
{
    if (binary.size() > MAX_DATA_SIZE)
        throwTooLarge(__PRETTY_FUNCTION__, __LINE__);
    prepareResponse(Flags::FLAG_PARAMS_BINARY);
    writeData(params);
    writeData(binary);
}

void Message::setResponse(MsgPack const& value)
{
    prepareResponse(Flags::FLAG_MSGPACK);
    value.serialize(_data);
}

template <class Allocator>
void Message::setResponse(std::uint64_t first, std::uint64_t second, std::vector<Field, Allocator> const& fields,
                          StringParams const& params)
{
    prepareResponse(Flags::FLAG_QUERY_RESULTS);
    OutputArchive out(_data, _version);
    unsigned long a = first, b = second;
    out & a & b;
    out & fields;
    out & params;
}

void Message::getResponse(std::string& data) const
{
    auto const type = getDataType();
    if (type != Flags::FLAG_STRING && type != Flags::FLAG_BINARY)
        throwWrongType("Message does not contain string or binary data");
    data = _data.getBuffer();
}

void Message::getResponse(StringParams& params) const
{
    if (getDataType() != Flags::FLAG_PARAMS)
        throwWrongType("Message does not contain string parameters");
    _data.setPos(0);
    InputArchive in(_data, _version);
    readParams(in, params);
}

void Message::getResponse(std::list<StringParams>& params) const
{
    if (getDataType() != Flags::FLAG_PARAM_LIST)
        throwWrongType("Message does not contain a param list");
    _data.setPos(0);
    InputArchive in(_data, _version);
    readParamList(in, params);
}

void Message::getResponse(NodeInfo& info) const
{
    if (getDataType() != Flags::FLAG_NODE_INFO)
        throwWrongType("Message does not contain a node info structure");
    _data.setPos(0);
    InputArchive in(_data, _version);
    in & info;
}

void Message::getResponse(std::list<NodeInfo>& nodes) const
{
    if (getDataType() != Flags::FLAG_NODE_LIST)
        throwWrongType("Message does not contain a node list");
    _data.setPos(0);
    InputArchive in(_data, _version);
    readNodeList(in, nodes);
}

void Message::getResponse(StringParams& params, std::string& binary) const
{
    if (getDataType() != Flags::FLAG_PARAMS_BINARY)
        throwWrongType("Message does not contain params/binary data");
    _data.setPos(0);
    InputArchive in(_data, _version);
    readParams(in, params);
    binary = readString(in);
}

void Message::getResponse(MsgPack& value) const
{
    if (getDataType() != Flags::FLAG_MSGPACK)
        throwWrongType("Message does not contain msgpack");
    _data.setPos(0);
    value = readMsgPack(_data);
}

template <class Allocator>
void Message::getResponse(std::uint64_t& first, std::uint64_t& second, std::vector<Field, Allocator>& fields,
                          StringParams& params) const
{
    if (getDataType() != Flags::FLAG_QUERY_RESULTS)
        throwWrongType("Message does not contain query results");
    _data.setPos(0);
    InputArchive in(_data, _version);
    unsigned long a = 0, b = 0;
    in & a & b;
    readFields(in, fields);
    params.clear();
    if (bytesLeft(_data) > 0)
        readParams(in, params);
    first = a;
    second = b;
}

template void Message::setResponse(std::uint64_t, std::uint64_t, std::vector<Field> const&, StringParams const&);
template void Message::getResponse(std::uint64_t&, std::uint64_t&, std::vector<Field>&, StringParams&) const;

// ---- replies and monitors

void Message::reply(Message& out) const
{
    out.reset();
    out._route = _route;
    out._routeOffset = _routeOffset;
    out._version = _version;
    out._flags = Flags::FLAG_RESPONSE;
}

namespace {

template <class Payload>
void fillMonitor(Message& message, Message::Route const& route, Payload const& payload, Flags::DataType expected)
{
    message.modifyFlags(Flags::FLAG_RESPONSE | Flags::FLAG_MONITOR | Flags::FLAG_COMPLETE, 0xFFFFFFFF);
    message.setRoute(route);
    message.setRouteOffset(route.empty() ? 0 : static_cast<std::uint8_t>(route.size() - 1));
    message.setResponse(payload);
    ZtAssert(message.getDataType() == expected);
    ZtAssert(message.isMonitor());
    ZtAssert((message.getResponseMode() == Flags::FLAG_COMPLETE) != (message.getResponseMode() == Flags::FLAG_PARTIAL));
}

} // namespace

void Message::setMonitor(Route const& route, NodeInfo const& info)
{
    fillMonitor(*this, route, info, Flags::FLAG_NODE_INFO);
}

void Message::setMonitor(Route const& route, std::list<StringParams> const& params)
{
    fillMonitor(*this, route, params, Flags::FLAG_PARAM_LIST);
}

void Message::setMonitor(Route const& route, StringParams const& params)
{
    fillMonitor(*this, route, params, Flags::FLAG_PARAMS);
}

// ---- errors

void Message::setError(std::uint16_t code, std::string const& text)
{
    _flags = (_flags & 0xF0000000u) | Flags::FLAG_ERROR | Flags::FLAG_STRING | code;
    _data.setBuffer(text.size() > MAX_DATA_SIZE ? text.substr(0, MAX_DATA_SIZE) : text);
}

void Message::setError(std::uint16_t code, StringParams const& details)
{
    ZtAssert(details.exists("error"));
    _flags = (_flags & 0xF0000000u) | Flags::FLAG_ERROR | Flags::FLAG_PARAMS | code;
    _data.clear();
    writeData(details);
}

void Message::setError(Exception const& error)
{
    auto const code = static_cast<std::uint16_t>(error.code() & 0xFFFF);
    if (StringParams const* details = boost::get_error_info<MessageErrorDetails>(error)) {
        if (details->exists("error")) {
            setError(code, *details);
        } else {
            StringParams withText = *details;
            withText.add("error", error.message());
            setError(code, withText);
        }
        return;
    }
    setError(code, error.message());
}

StringParams Message::getErrorParams() const
{
    StringParams params;
    if (isError() && getDataType() == Flags::FLAG_PARAMS) {
        try {
            _data.setPos(0);
            InputArchive in(_data, _version);
            readParams(in, params);
        } catch (Exception const&) {
            params.clear();
        }
    }
    return params;
}

std::string Message::getErrorString() const
{
    StringParams const params = getErrorParams();
    if (!params.empty())
        return params["error"];
    return _data.getBuffer();
}

void Message::throwIfError() const
{
    if (!isError())
        return;
    int const code = getErrorCode();
    if (getDataType() == Flags::FLAG_PARAMS) {
        StringParams const params = getErrorParams();
        std::string module = params.exists("module") ? params["module"] : std::string("Service");
        // The module comes from the peer: a name the exception family refuses must not stop us.
        if (!Exception::isValidModuleName(module))
            module = "Service";
        ServerError error(params["error"], module, code);
        error << MessageErrorDetails(params);
        ThrowException(error, __PRETTY_FUNCTION__, __LINE__);
    }
    ThrowException(ServerError(_data.getBuffer(), "Service", code), __PRETTY_FUNCTION__, __LINE__);
}

std::string Message::getDataTypeString() const
{
    std::uint32_t const type = _flags & Flags::DATA_TYPE_MASK;
    if (type == Flags::DATA_TYPE_MASK)
        ThrowException(LogicError(fi18n("Invalid Data Type"), "", 0), __PRETTY_FUNCTION__, __LINE__);
    if (char const* name = dataTypeName(type))
        return name;
    return std::to_string(type);
}

std::string Message::wrongDataType(std::string const& text) const
{
    if (isError())
        return fi18n("%1%, the message is an error \"%2%\"", text, getErrorString());
    std::uint32_t const type = _flags & Flags::DATA_TYPE_MASK;
    std::string const typeText = dataTypeName(type) ? dataTypeName(type) : std::to_string(type);
    return fi18n("%1%, the true data type is %2%: %3%", text, typeText, toString(128));
}

// ---- text forms

bool Message::isSecretParameterName(std::string const& name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::string_view parts[] = {"password", "passwd", "passphrase", "secret", "token",
                                                 "credential", "privatekey", "private.key", "apikey", "api.key"};
    for (auto const part : parts)
        if (lower.find(part) != std::string::npos)
            return true;
    return lower == "pass" || lower == "pwd";
}

std::string Message::dataText(unsigned long maxLength) const
{
    std::string const& data = _data.getBuffer();
    if (data.empty())
        return std::string();
    try {
        auto const type = getDataType();
        bool const response = isResponse();
        _data.setPos(0);
        InputArchive in(_data, _version);
        MsgName name;
        std::string text;
        auto readRequestName = [&] {
            if (!response)
                name = readName(in);
        };
        switch (type) {
        case Flags::FLAG_PARAMS: {
            readRequestName();
            StringParams params;
            readParams(in, params);
            text = renderParams(params);
            break;
        }
        case Flags::FLAG_PARAM_LIST: {
            readRequestName();
            std::list<StringParams> lists;
            readParamList(in, lists);
            for (auto const& params : lists) {
                if (!text.empty())
                    text += '\n';
                text += renderParams(params);
            }
            break;
        }
        case Flags::FLAG_NODE_LIST:
        case Flags::FLAG_NODE_INFO: {
            if (!response)
                return rawText(data, maxLength);
            std::list<NodeInfo> nodes;
            if (type == Flags::FLAG_NODE_LIST)
                readNodeList(in, nodes);
            else
                in & nodes.emplace_back();
            StringParams params;
            for (auto const& node : nodes)
                nodeParams(node, params);
            text = renderParams(params);
            break;
        }
        case Flags::FLAG_STRING:
            if (response) {
                text = data;
            } else {
                name = readName(in);
                text = readString(in);
            }
            break;
        case Flags::FLAG_QUERY_RESULTS: {
            if (!response)
                return rawText(data, maxLength);
            std::uint64_t first = 0, second = 0;
            std::vector<Field> fields;
            StringParams trailing;
            getResponse(first, second, fields, trailing);
            text = "field1=" + std::to_string(first) + " field2=" + std::to_string(second) + " ";
            StringParams params;
            for (auto const& field : fields) {
                std::string value;
                auto const& variant = field.getValue();
                Variant::getValueText(variant.ZtVariant::format, variant.ZtVariant::size, variant.ZtVariant::value, value);
                params.add("id1", field.getId1());
                params.add("id2", field.getId2());
                params.add("count", field.getCount());
                params.add("value", value);
                params.add("type", field.getType());
                params.add("flags", field.getFlags());
                params.add("group", field.getGroup());
            }
            params.add(trailing);
            text += renderParams(params);
            break;
        }
        case Flags::FLAG_PARAMS_BINARY: {
            readRequestName();
            StringParams params;
            readParams(in, params);
            std::string const binary = readString(in);
            text = renderParams(params) + " " + dumpOf(binary, maxLength);
            break;
        }
        case Flags::FLAG_MSGPACK: {
            // A map shows as parameters, so that secret values stay hidden; anything else as bytes.
            readRequestName();
            MsgPack const value = readMsgPack(_data);
            auto converted = value.isObject() ? value.toStringParams(nullptr) : MsgPack::StringParamsResult();
            if (!converted.first)
                return rawText(data, maxLength);
            text = renderParams(*converted.first);
            break;
        }
        default:
            return rawText(data, maxLength);
        }
        if (!name.empty())
            text = name.name() + " " + text;
        if (maxLength != 0 && text.size() > maxLength)
            text.resize(maxLength);
        return text;
    } catch (...) {
        return dumpOf(data, maxLength);
    }
}

std::string Message::toString(unsigned long maxLength) const
{
    return dataText(maxLength);
}

std::string Message::toString(bool withHeader, unsigned long maxLength) const
{
    if (!withHeader)
        return dataText(maxLength);
    std::string text = "Route: ";
    for (std::size_t i = 0; i < _route.size(); ++i) {
        if (i != 0)
            text += '-';
        if (i == _routeOffset)
            text += "[" + std::to_string(_route[i]) + "]";
        else
            text += std::to_string(_route[i]);
    }
    text += "  Flags: " + std::to_string(_flags) + "  Version: " + std::to_string(_version) + "  Data: ";
    text += dataText(maxLength);
    if (maxLength != 0 && text.size() > maxLength)
        text.resize(maxLength);
    return text;
}

// ---- the record inside a frame

template <class Archive>
void Message::serialize(Archive& archive, unsigned int)
{
    if constexpr (std::is_same_v<Archive, OutputArchive>) {
        archive & _version & _flags & _routeOffset;
        archive & _route;
        archive & _data.getBuffer();
        // Bit 6 decides the data CRC also on an error, whose code shares the bit.
        if ((_flags & Flags::FLAG_CRC) && !_data.getBuffer().empty()) {
            std::uint32_t crc = crc32Of(_data.getBuffer());
            archive & crc;
        }
    } else {
        archive & _version & _flags & _routeOffset;
        std::uint32_t const hops = readCount(archive, 4, "route handle");
        // The offset is one byte: a longer route could not be walked.
        if (hops > 256)
            ThrowException(SerializationError(fi18n("A route of %1% handles is too long", hops), "Network", 107),
                           __PRETTY_FUNCTION__, __LINE__);
        _route.resize(hops);
        for (auto& handle : _route)
            archive & handle;
        std::string data = readString(archive);
        _data.swap(data);
        if ((_flags & Flags::FLAG_CRC) && !_data.getBuffer().empty()) {
            std::uint32_t crc = 0;
            archive & crc;
            if (crc != crc32Of(_data.getBuffer())) {
                std::string const text = "Message CRC Failure: " + toString(true, 256);
                setError(121, text);
            }
        }
    }
}

template void Message::serialize(InputArchive&, unsigned int);
template void Message::serialize(OutputArchive&, unsigned int);

} // namespace zt::net
