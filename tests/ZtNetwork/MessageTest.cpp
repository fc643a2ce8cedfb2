// The management message: names, node records, flags, route walk, typed data, errors and text forms.

#include "ZtNetwork/NetworkMessage.h"

#include "ZtCore/Exception.h"
#include "ZtStream/Archive.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/HexDump.h"
#include "support/ExpectError.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include "support/ParamList.h"

#include <gtest/gtest.h>

namespace {

using zt::StringParams;
using zt::net::Flags;
using zt::net::Message;
using zt::net::MsgName;
using zt::net::NodeInfo;

using zt::test::params;

// ---- names

TEST(MsgName, RunTimeNamesKeepUpToEightCharactersAndCompareByTheirBytes)
{
    EXPECT_EQ(MsgName(std::string("getLimit")).name(), "getLimit");
    zt::test::expectError([] { MsgName(std::string("getLimits")); },
                          "Invalid message name 'getLimits', names cannot be longer than 8 characters", "Network", 119);
    MsgName name("ls");
    EXPECT_THROW(name.assign("abcdefghi"), zt::LogicError);
    EXPECT_EQ(name.name(), "ls") << "a refused name leaves the old one";

    EXPECT_TRUE(MsgName("ls") == std::string("ls"));
    EXPECT_FALSE(MsgName("ls") == std::string("ls "));
    EXPECT_FALSE(MsgName("ls") == std::string("l"));
    EXPECT_TRUE(MsgName() == std::string());
    EXPECT_TRUE(MsgName(std::string("a.b")) == std::string("a.b"));
    // The packed value orders by the last character first.
    EXPECT_LT(MsgName("ba"), MsgName("ab"));
    EXPECT_LT(MsgName("b"), MsgName("ab"));
    static_assert(MsgName("info").value() == 0x6F666E69);
}

// ---- node records

TEST(NodeInfo, ReadingDerivesTheNameAndCarriesTheRangeOnlyWithItsBit)
{
    struct Case {
        char const* path;
        std::uint64_t type;
        char const* name;
        std::size_t wireSize;
    } const cases[] = {
        {"/sys/stats/cpu", 0, "cpu", 28 + 14 + 1},
        {"/sys/", 0, "", 28 + 5 + 1},
        {"nodes", 0, "", 28 + 5 + 1},
        {"/a", 0x20, "a", 28 + 2 + 1 + 8}, // two empty strings of 4 bytes each
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        NodeInfo written;
        written.handle = 5;
        written.parentHandle = 1;
        written.nodeType = c.type;
        written.path = c.path;
        written.value = "1";
        zt::StringStream stream;
        zt::OutputArchive out(stream, 98);
        out & written;
        EXPECT_EQ(stream.size(), c.wireSize);

        NodeInfo read;
        read.low = "stale";
        read.high = "stale";
        stream.setPos(0);
        zt::InputArchive in(stream, 98);
        in & read;
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.path, c.path);
        EXPECT_EQ(read.low, "");
        EXPECT_EQ(read.high, "");
    }
}

// ---- flags and route

TEST(Message, RequestsSetFlagsOnlyOnFreshMessages)
{
    struct Case {
        std::uint32_t before;
        std::uint32_t after;
    } const cases[] = {
        {0, Flags::FLAG_PARAMS | Flags::FLAG_COMPLETE},
        {Flags::FLAG_RESPONSE, Flags::FLAG_RESPONSE | Flags::FLAG_PARAMS | Flags::FLAG_COMPLETE},
        {Flags::FLAG_CANCEL, Flags::FLAG_CANCEL},
    };
    for (auto const& c : cases) {
        Message message;
        message.modifyFlags(c.before, 0);
        message.setMsg("ls", params({{"a", "1"}}));
        EXPECT_EQ(message.getFlags(), c.after) << c.before;
    }
    Message named;
    named.modifyFlags(Flags::FLAG_RESPONSE, 0);
    named.setMsg("ls");
    EXPECT_EQ(named.getFlags(), Flags::FLAG_RESPONSE | Flags::FLAG_COMPLETE);
}

TEST(Message, ReplyCopiesTheRouteAndTheResponseBecomesComplete)
{
    Message request;
    request.setRoute({5, 7, 9});
    request.setRouteOffset(2);
    request.setMsg("ls", params({{"a", "1"}}));
    Message response;
    request.reply(response);
    EXPECT_EQ(response.getRoute(), (Message::Route{5, 7, 9}));
    EXPECT_EQ(response.getRouteOffset(), 2);
    EXPECT_EQ(response.getFlags(), Flags::FLAG_RESPONSE);
    EXPECT_TRUE(response.getBuffer().empty());
    response.setResponse(params({{"b", "2"}}));
    EXPECT_EQ(response.getFlags(), Flags::FLAG_RESPONSE | Flags::FLAG_PARAMS | Flags::FLAG_COMPLETE);
}

TEST(Message, RouteWalkStopsAtTheEndsAndToleratesOffsetsBeyondTheRoute)
{
    Message request;
    request.setRoute({1, 2, 3});
    request.setMsg("ls");
    EXPECT_TRUE(request.incRouteOffset());
    EXPECT_TRUE(request.incRouteOffset());
    EXPECT_FALSE(request.incRouteOffset());
    EXPECT_EQ(request.getNextRouteHandle(), 0u);
    EXPECT_TRUE(request.isFinalRoute());

    // An offset from the peer beyond the route: no read past the route, a clear failure.
    Message response;
    response.setRoute({1, 2});
    response.setRouteOffset(9);
    response.modifyFlags(Flags::FLAG_RESPONSE, 0);
    EXPECT_EQ(response.getNextRouteHandle(), 0u);
    EXPECT_FALSE(response.moveRouteOffsetToHandle(1));
    EXPECT_EQ(response.getRouteOffset(), 9);
    EXPECT_THROW(response.getRouteHandle(), zt::LogicError);
    Message emptyRoute;
    emptyRoute.setMsg("ls");
    EXPECT_FALSE(emptyRoute.isFinalRoute());
    EXPECT_EQ(emptyRoute.countRemainingHops(), 0u);
}

// An error's code shares bits 0-15 with the response mode, cancel, monitor, progress and task bits.
// Whatever its code, an error is final and none of those.
TEST(Message, AnErrorIsFinalWhateverBitsItsCodeSets)
{
    for (std::uint16_t const code : {1, 2, 4, 8, 0x80, 0x100, 121, 126, 0xFFFF}) {
        SCOPED_TRACE(code);
        Message response;
        response.modifyFlags(Flags::FLAG_RESPONSE | Flags::FLAG_PARAMS | Flags::FLAG_COMPLETE, 0);
        response.setError(code, "x");
        EXPECT_EQ(response.getFlags(), Flags::FLAG_ERROR | Flags::FLAG_RESPONSE | Flags::FLAG_STRING | code);
        EXPECT_EQ(response.getErrorCode(), code);
        EXPECT_EQ(response.getResponseMode(), Flags::FLAG_COMPLETE);
        EXPECT_FALSE(response.isCancel());
        EXPECT_FALSE(response.isMonitor());
        EXPECT_FALSE(response.isProgress());
        EXPECT_FALSE(response.isTaskFinished());
        zt::test::expectError([&] { response.setResponseSuccess(); }, "Error message cannot have response mode.", "",
                              0);
        EXPECT_EQ(response.getErrorCode(), code) << "the code survives a refused response";
    }
}

// ---- data of each type

TEST(Message, EveryDataTypeReadsBackWhatWasWritten)
{
    Message request;
    request.setMsg("ls", params({{"a", "1"}}));
    MsgName name;
    StringParams read;
    request.getMsg(name, read);
    EXPECT_EQ(name.name(), "ls");
    EXPECT_EQ(read, params({{"a", "1"}}));
    EXPECT_EQ(request.getBuffer().substr(0, 8), std::string("ls\0\0\0\0\0\0", 8));

    Message list;
    list.setMsg("multi", std::list<StringParams>{params({{"x", "1"}}), params({})});
    std::list<StringParams> lists;
    list.getMsg(name, lists);
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.front(), params({{"x", "1"}}));

    Message binary;
    binary.setMsg("upload", params({{"n", "f"}}), std::string("\0\xC3", 2));
    std::string bytes;
    binary.getMsg(name, read, bytes);
    EXPECT_EQ(bytes, std::string("\0\xC3", 2));

    Message stream;
    stream.setMsg("chunk", 7, "abc");
    std::uint64_t sequence = 0;
    stream.getMsgData(sequence, bytes);
    EXPECT_EQ(sequence, 7u);
    EXPECT_EQ(bytes, "abc");

    Message text;
    text.setMsg("say", "hello", Flags::FLAG_STRING);
    EXPECT_EQ(text.getMsgData(), "hello");

    Message nodes;
    NodeInfo node;
    node.handle = 3;
    node.path = "/sys/a";
    nodes.setResponse(std::list<NodeInfo>{node, node});
    std::list<NodeInfo> readNodes;
    nodes.getResponse(readNodes);
    ASSERT_EQ(readNodes.size(), 2u);
    EXPECT_EQ(readNodes.back().name, "a");
}

// The wrong data type, and data too short for what its type promises, fail with 126 and a text that
// itself never fails.
TEST(Message, ShortOrMistypedDataFailsWithTheWrongTypeError)
{
    Message nameOnly;
    nameOnly.setMsg("say", "", Flags::FLAG_STRING);
    nameOnly.setBuffer(std::string("say\0\0\0\0\0", 8));
    MsgName name;
    std::string text;
    try {
        nameOnly.getMsg(name, text);
        FAIL();
    } catch (zt::LogicError const& e) {
        EXPECT_EQ(e.code(), 126);
        EXPECT_EQ(e.module(), "Network");
        EXPECT_NE(e.message().find("Message does not contain string or binary data, the true data type is STRING: "),
                  std::string::npos);
    }
    EXPECT_FALSE(nameOnly.toString(0).empty());

    // Five bytes of data used to be accepted and the 8-byte name skipped past their end.
    Message fiveBytes;
    fiveBytes.setMsg("say", "", Flags::FLAG_STRING);
    fiveBytes.setBuffer("abcde");
    EXPECT_THROW(fiveBytes.getMsgData(text), zt::LogicError);

    Message sevenBytes;
    sevenBytes.setBuffer("1234567");
    name = MsgName("keep");
    EXPECT_FALSE(sevenBytes.getMsg(name));
    EXPECT_EQ(name.name(), "keep");

    Message params_;
    params_.setMsg("ls", params({{"a", "1"}}));
    StringParams read;
    zt::test::expectError([&] { params_.getResponse(text); },
                          "Message does not contain string or binary data, the true data type is PARAMS: ls a=1",
                          "Network", 126);
}

TEST(Message, DataTypeTexts)
{
    Message message;
    EXPECT_EQ(message.getDataTypeString(), "0");
    message.setDataType(static_cast<Flags::DataType>(0xB0000));
    EXPECT_EQ(message.getDataTypeString(), "720896");
    message.setDataType(Flags::FLAG_PARAMS_BINARY);
    EXPECT_EQ(message.getDataTypeString(), "PARAMS_BINARY");
    message.setDataType(static_cast<Flags::DataType>(0xFF0000));
    EXPECT_THROW(message.getDataTypeString(), zt::LogicError);
}

// The 1 GB refusal leaves the message as it was.
TEST(Message, OversizedDataIsRefusedBeforeAnythingChanges)
{
    Message message;
    message.setMsg("ls", params({{"a", "1"}}));
    auto const flags = message.getFlags();
    auto const data = message.getBuffer();
    char byte = 0;
    zt::test::expectError([&] { message.setMsg("up", params({}), &byte, 0x40000001ul); },
                          "Cannot send network messages greater than 1 GB", "Network", 0);
    EXPECT_EQ(message.getFlags(), flags);
    EXPECT_EQ(message.getBuffer(), data);
}

// ---- errors

TEST(Message, ErrorsCarryTheirDetailsBothWays)
{
    zt::Exception withDetails("bad value", "Config", 0x10079);
    withDetails << zt::net::MessageErrorDetails(params({{"field", "port"}}));
    Message response;
    response.setError(withDetails);
    EXPECT_EQ(response.getErrorCode(), 0x79) << "the code is cut to 16 bits";
    EXPECT_EQ(response.getDataType(), Flags::FLAG_PARAMS);
    EXPECT_EQ(response.getErrorString(), "bad value");

    try {
        response.throwIfError();
        FAIL();
    } catch (zt::ServerError const& e) {
        EXPECT_EQ(e.message(), "bad value");
        EXPECT_EQ(e.module(), "Service") << "no module entry";
        EXPECT_EQ(e.code(), 0x79);
        auto const* details = boost::get_error_info<zt::net::MessageErrorDetails>(e);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ((*details)["field"], "port");
    }

    // A module name from the peer that the exception family would refuse (and assert on).
    Message hostile;
    hostile.setError(5, params({{"error", "e"}, {"module", "bad/name\n"}}));
    zt::test::expectError([&] { hostile.throwIfError(); }, "e", "Service", 5);
}

// ---- text forms

TEST(Message, TextForms)
{
    Message request;
    request.setRoute({4, 8});
    request.setRouteOffset(1);
    request.setMsg("ls", params({{"a", "1"}, {"b", "two words"}}));
    EXPECT_EQ(request.toString(true, 0),
              "Route: 4-[8]  Flags: 196609  Version: 98  Data: ls " + params({{"a", "1"}, {"b", "two words"}}).encode());
    EXPECT_EQ(request.toString(true, 20), "Route: 4-[8]  Flags:");

    Message utf8;
    utf8.modifyFlags(Flags::FLAG_RESPONSE, 0);
    utf8.setResponse("caf\xC3\xA9", Flags::FLAG_BINARY);
    std::string dump;
    zt::hexDump(std::string("caf\xC3\xA9"), dump);
    EXPECT_EQ(utf8.toString(0), dump);

    Message nodes;
    NodeInfo hidden;
    hidden.path = "/sys/cpu";
    hidden.nodeType = NodeInfo::ValueWithheld;
    nodes.setResponse(std::list<NodeInfo>{hidden});
    EXPECT_EQ(nodes.toString(0), "cpu=\"<Permission Denied>\"");
}

// Values of secret names never reach a log or an error text; the wire keeps them.
TEST(Message, SecretValuesAreHiddenInEveryTextForm)
{
    struct Case {
        char const* name;
        bool secret;
    } const cases[] = {
        {"password", true},   {"Password", true}, {"user.password", true}, {"passwd", true},
        {"token", true},      {"apiToken", true}, {"secret", true},        {"pass", true},
        {"credentials", true}, {"username", false}, {"passes", false},       {"key", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Message::isSecretParameterName(c.name), c.secret);
    }

    Message login;
    login.setRoute({1, 2});
    login.setMsg("login", params({{"username", "admin"}, {"password", "hunter2"}}));
    for (std::string const& text :
         {login.toString(0), login.toString(true, 256), login.wrongDataType("x")}) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_NE(text.find("password=****"), std::string::npos) << text;
        EXPECT_NE(text.find("admin"), std::string::npos) << text;
    }
    login.setRouteOffset(7);
    try {
        login.getRouteHandle();
        FAIL();
    } catch (zt::LogicError const& e) {
        EXPECT_EQ(std::string(e.message()).find("hunter2"), std::string::npos);
    }
    StringParams wire;
    MsgName name;
    login.getMsg(name, wire);
    EXPECT_EQ(wire["password"], "hunter2");

    // A MessagePack map shows as parameters, not as bytes whose text column would hold the value.
    Message packed;
    packed.setMsg("login", zt::MsgPack::object{{zt::MsgPack("password"), zt::MsgPack("hunter2")}});
    EXPECT_EQ(packed.toString(0), "login password=****");
}

} // namespace
