#pragma once

// The management message: every request, response, monitor notification and error between clients,
// connections and nodes. It holds the flags word, the route of node handles with the current hop, the
// protocol version and the data, laid out by data type. The frame around messages is FrameCodec's.

#include "ZtNetwork/MsgName.h"
#include "ZtNetwork/NodeInfo.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtStream/StringStream.h"

#include <boost/exception/error_info.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace zt {

class Field;
class MsgPack;

// An error reply of the service, raised again on the side that received it (throwIfError).
class ServerError : public Exception {
public:
    ServerError(std::string const& message, std::string const& module, int code) : Exception(message, module, code) {}
};

namespace net {

// Details of a failure (at least "error", often "module") attached to a zt::Exception; an error
// reply made from the exception carries them as its parameters.
struct tag_MessageErrorDetails;
using MessageErrorDetails = boost::error_info<tag_MessageErrorDetails, StringParams>;

constexpr std::uint32_t PROTOCOL_VERSION = 98;

struct Flags {
    enum ResponseMode : std::uint32_t {
        FLAG_COMPLETE = 0x00000001,
        FLAG_PARTIAL = 0x00000002,
    };
    enum MessageFlags : std::uint32_t {
        FLAG_CANCEL = 0x00000004,
        FLAG_MONITOR = 0x00000008,
        FLAG_NODE_ADDED = 0x00000010,
        FLAG_NODE_REMOVED = 0x00000020,
        FLAG_CRC = 0x00000040,
        FLAG_PROGRESS = 0x00000080,
        FLAG_TASK_FINISHED = 0x00000100,
        FLAG_RESPONSE = 0x40000000,
        FLAG_ERROR = 0x80000000,
        DATA_TYPE_MASK = 0x00FF0000,
        ERROR_CODE_MASK = 0x0000FFFF,
    };
    enum DataType : std::uint32_t {
        FLAG_NONE = 0,
        FLAG_BINARY = 0x00010000,
        FLAG_STRING = 0x00020000,
        FLAG_PARAMS = 0x00030000,
        FLAG_PARAM_LIST = 0x00040000,
        FLAG_NODE_INFO = 0x00050000,
        FLAG_NODE_LIST = 0x00060000,
        FLAG_QUERY_RESULTS = 0x00070000,
        FLAG_PARAMS_BINARY = 0x00080000,
        FLAG_STREAM = 0x00090000,
        FLAG_MSGPACK = 0x000A0000,
    };
};

template <class T>
constexpr bool IsFlagEnum = std::is_same_v<T, Flags::ResponseMode> || std::is_same_v<T, Flags::MessageFlags> ||
                            std::is_same_v<T, Flags::DataType>;

// Flags of the three kinds combine into one flags word.
template <class A, class B>
    requires(IsFlagEnum<A> && IsFlagEnum<B> && !std::is_same_v<A, B>)
constexpr std::uint32_t operator|(A a, B b)
{
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}

// The 8-byte frame header: magic 0xA9, frame flags, message count, body length (little-endian).
struct MessageHeader {
    static constexpr std::size_t SIZE = 8;
    static constexpr std::uint8_t MAGIC = 0xA9;
    static constexpr std::uint8_t FRAME_COMPRESSED = 0x01;
    static constexpr std::uint8_t FRAME_CRC = 0x02;
    static constexpr std::uint32_t MAX_BODY_LENGTH = 0x3FFFFFFF;

    MessageHeader() = default;
    MessageHeader(unsigned char flags, unsigned short messageCount, unsigned int bodyLength);
    // Reads the 8 bytes; an invalid header is logged and still returned (the caller rejects it).
    explicit MessageHeader(unsigned char const* bytes);

    // Writes the 8 bytes; an invalid header is logged and written all the same.
    void serialize(unsigned char* bytes) const;
    bool validate() const;

    std::uint8_t magic = MAGIC;
    std::uint8_t flags = 0;
    std::uint16_t messageCount = 0;
    std::uint32_t bodyLength = 0;
};

class Message {
public:
    using Route = std::vector<std::uint32_t>;
    using FieldVector = std::vector<Field>;

    // The largest data string, parameter value or binary part.
    static constexpr std::size_t MAX_DATA_SIZE = 0x40000000;

    Message();
    Message(Message const& other);
    Message(Message&& other) noexcept;
    Message& operator=(Message const& other);
    Message& operator=(Message&& other) noexcept;
    ~Message();
    void swap(Message& other) noexcept;
    void copyAllButData(Message const& other);
    void reset();
    std::size_t getMemoryUsage() const;

    // Flags. An error carries its code in bits 0-15, so every test of those bits asks isError first:
    // an error is always final and never a cancel, monitor, progress or task-finished message.
    std::uint32_t getFlags() const { return _flags; }
    std::uint32_t modifyFlags(std::uint32_t set, std::uint32_t clear);
    Flags::DataType getDataType() const { return static_cast<Flags::DataType>(_flags & Flags::DATA_TYPE_MASK); }
    void setDataType(Flags::DataType type);
    bool isError() const { return (_flags & Flags::FLAG_ERROR) != 0; }
    std::uint16_t getErrorCode() const;
    bool isResponse() const { return (_flags & Flags::FLAG_RESPONSE) != 0; }
    void setResponseFlag(bool response);
    // FLAG_COMPLETE for an error, else bits 0-1.
    std::uint32_t getResponseMode() const;
    // Refused on an error message ("Error message cannot have response mode.").
    void setResponseMode(Flags::ResponseMode mode);
    void checkResponseMode();
    bool isCancel() const { return !isError() && (_flags & Flags::FLAG_CANCEL); }
    bool isMonitor() const { return !isError() && (_flags & Flags::FLAG_MONITOR); }
    bool isProgress() const { return !isError() && (_flags & Flags::FLAG_PROGRESS); }
    bool isTaskFinished() const { return !isError() && (_flags & Flags::FLAG_TASK_FINISHED); }
    std::uint32_t getNetworkVersion() const { return _version; }
    void setNetworkVersion(std::uint32_t version) { _version = version; }

    // Route. The offset moves also through a const message (the tree walks const requests).
    Route const& getRoute() const { return _route; }
    void setRoute(Route route) { _route = std::move(route); }
    void addRoute(std::uint32_t handle) { _route.push_back(handle); }
    std::uint8_t getRouteOffset() const { return _routeOffset; }
    void setRouteOffset(std::uint8_t offset) const { _routeOffset = offset; }
    void setRouteOffsetAtBeginning() const;
    void setRouteOffsetAtEnd() const;
    std::uint32_t getRouteHandle() const;
    std::uint32_t getNextRouteHandle() const;
    bool isFinalRoute() const;
    bool incRouteOffset() const;
    std::size_t countRemainingHops() const;
    bool moveRouteOffsetToHandle(std::uint32_t handle) const;

    // Data.
    StringStream& getStringStream() { return _data; }
    std::string const& getBuffer() const { return _data.getBuffer(); }
    void setBuffer(std::string const& bytes) { _data.setBuffer(bytes); }
    void swapBuffer(std::string& bytes) { _data.swap(bytes); }

    // Requests: the data starts with the 8-byte name. A fresh message (flags 0 or exactly
    // FLAG_RESPONSE) also gets FLAG_COMPLETE and, where one is implied, the data type.
    void setMsg(MsgName const& name);
    void setMsg(MsgName const& name, std::string const& data, Flags::DataType type);
    void setMsg(MsgName const& name, StringParams const& params);
    void setMsg(MsgName const& name, std::list<StringParams> const& params);
    void setMsg(MsgName const& name, StringParams const& params, std::string const& binary);
    void setMsg(MsgName const& name, StringParams const& params, char const* bytes, unsigned long length);
    void setMsg(MsgName const& name, MsgPack const& value);
    void setMsg(MsgName const& name, std::uint64_t sequence, std::string const& chunk);

    bool getMsg(MsgName& name) const;
    MsgName getMsg() const;
    void getMsg(MsgName& name, std::string& data) const;
    void getMsg(MsgName& name, StringParams& params) const;
    void getMsg(MsgName& name, std::list<StringParams>& params) const;
    void getMsg(MsgName& name, StringParams& params, std::string& binary) const;
    void getMsg(MsgName& name, MsgPack& value) const;
    std::string getMsgData() const;
    void getMsgData(std::string& data) const;
    void getMsgData(StringParams& params) const;
    void getMsgData(std::list<StringParams>& params) const;
    void getMsgData(StringParams& params, std::string& binary) const;
    void getMsgData(std::uint64_t& sequence, std::string& chunk) const;

    // Responses: each first makes the message a response (checkResponseMode).
    void setResponse(std::string const& data, Flags::DataType type);
    void setResponse(char const* text);
    void setResponseSuccess();
    void setResponse(StringParams const& params);
    void setResponseContinue();
    void setResponsePause();
    void setResponse(std::list<StringParams> const& params);
    void setResponse(NodeInfo const& info);
    void setResponse(std::list<NodeInfo> const& nodes);
    void setResponse(StringParams const& params, std::string const& binary);
    void setResponse(MsgPack const& value);
    template <class Allocator>
    void setResponse(std::uint64_t first, std::uint64_t second, std::vector<Field, Allocator> const& fields,
                     StringParams const& params);

    void getResponse(std::string& data) const;
    void getResponse(StringParams& params) const;
    void getResponse(std::list<StringParams>& params) const;
    void getResponse(NodeInfo& info) const;
    void getResponse(std::list<NodeInfo>& nodes) const;
    void getResponse(StringParams& params, std::string& binary) const;
    void getResponse(MsgPack& value) const;
    template <class Allocator>
    void getResponse(std::uint64_t& first, std::uint64_t& second, std::vector<Field, Allocator>& fields,
                     StringParams& params) const;

    // Replies and monitor notifications.
    void reply(Message& out) const;
    void replyTo(Message const& request) { request.reply(*this); }
    void setMonitor(Route const& route, NodeInfo const& info);
    void setMonitor(Route const& route, std::list<StringParams> const& params);
    void setMonitor(Route const& route, StringParams const& params);

    // Errors.
    void setError(std::uint16_t code, std::string const& text);
    void setError(std::uint16_t code, StringParams const& details);
    void setError(Exception const& error);
    StringParams getErrorParams() const;
    std::string getErrorString() const;
    void throwIfError() const;
    std::string wrongDataType(std::string const& text) const;
    std::string getDataTypeString() const;

    // Text forms for logs and error texts; 0 means no limit. They never throw: data that does not
    // decode shows as a hex dump, and values of secret parameters show as "****".
    std::string toString(unsigned long maxLength) const;
    std::string toString(bool withHeader, unsigned long maxLength) const;
    // Parameter names whose values never appear in a text form.
    static bool isSecretParameterName(std::string const& name);

    // The record inside a frame (version, flags, route offset, route, data, data CRC). Reading checks
    // every count against the bytes left; a data CRC mismatch turns the message into error 121.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);

private:
    void prepareRequest(MsgName const& name, std::uint32_t freshFlags);
    void prepareResponse(Flags::DataType type);
    [[noreturn]] void throwWrongType(char const* text) const;
    std::string dataText(unsigned long maxLength) const;
    template <class T>
    void writeData(T const& value);

    std::uint32_t _flags = 0;
    mutable std::uint8_t _routeOffset = 0;
    Route _route;
    mutable StringStream _data;
    std::uint32_t _version = PROTOCOL_VERSION;
};

} // namespace net
} // namespace zt
