// Message catalogue, dispatch and typed binding on a node without a tree: what a request must be to
// reach its operation, what the operation receives, and what goes back on the channel.

#include "ZtNetwork/MessageBind.h"

#include "support/ExpectError.h"
#include "support/RecordingChannel.h"
#include "support/TestSupport.h"

#include "support/ParamList.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <thread>

namespace {

using zt::ByteSize;
using zt::ChannelNodePtr;
using zt::DefaultOptional;
using zt::Hidden;
using zt::MessageUsage;
using zt::MsgBinder;
using zt::ParameterDescriptor;
using zt::PipeArgumentTag;
using zt::StringParams;
using zt::net::Flags;
using zt::net::Message;
using zt::test::RecordingChannel;
using zt::test::requestTo;
using zt::test::TestNode;

using zt::test::params;

// Sends the request to the node and returns the one response it produced.
Message call(TestNode& node, Message const& request)
{
    auto channel = std::make_shared<RecordingChannel>();
    Message response;
    node.onMessage(request, response, channel);
    auto const responses = channel->responses();
    EXPECT_EQ(responses.size(), 1u);
    return responses.empty() ? Message() : responses.front();
}

std::string errorText(Message const& response)
{
    return response.isError() ? response.getErrorString() : "(no error)";
}

// ---- catalogue

TEST(MessageUsage, ValidationRenamesChecksDeclaredParametersFirstAndRefusesUnknownOnes)
{
    MessageUsage usage;
    usage.addMessage("get", "everyone", "Gets", MessageUsage::StrictParameterValidation);
    usage.addParameter("get", "id", "The id", MessageUsage::TypeUInt32, 0);
    usage.addParameter("get", "path,file", "The path", MessageUsage::TypeString, MessageUsage::Optional);

    struct Case {
        StringParams in;
        char const* error; // nullptr: accepted
        int code;
    } const cases[] = {
        {params({{"id", "4294967295"}, {"file", "a"}}), nullptr, 0},
        {params({{"id", "4294967296"}}), "Parameter id: Value 4294967296 must be between [0-4294967295]", 1},
        {params({{"file", "a"}, {"other", "x"}}), "The message parameter 'id' is not optional", 1},
        {params({{"id", "1"}, {"a", "x"}, {"b", "y"}}),
         "The message 'get' does not recognize the following parameter(s): 'a', 'b'", 111},
        {params({{"id", "1"}, {"path", ""}}), "Parameter path: ", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in.encode());
        StringParams list = c.in;
        try {
            usage.validate("get", list);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_TRUE(list.exists("path"));
            EXPECT_FALSE(list.exists("file"));
        } catch (zt::Exception const& e) {
            ASSERT_NE(c.error, nullptr) << e.message();
            EXPECT_EQ(e.message().rfind(c.error, 0), 0u) << e.message();
            EXPECT_EQ(e.code(), c.code);
        }
    }

    StringParams described;
    usage.describeMessage("get", described, false);
    EXPECT_EQ(described["get"], " id:<uint32> [path:<string>]");
    zt::test::expectError([&] { usage.addParameter("get", "path", "again", 0, 0); },
                          "The usage message 'get' already contains parameter 'path'", "Network", 1);
}

TEST(MessageUsage, TwoValidatorsPassWhenEitherAcceptsAndJoinTheirTextsOtherwise)
{
    MessageUsage usage;
    usage.addMessage("set", "everyone", "Sets", 0);
    usage.addParameter("set", "mode", "The mode", MessageUsage::TypeString, 0);
    usage.addValidation("set", "mode", std::make_shared<zt::StringEnumValidation>("a|b", '|'));
    usage.addValidation("set", "mode", std::make_shared<zt::LengthValidation>(5, 6));
    StringParams ok = params({{"mode", "12345"}});
    EXPECT_NO_THROW(usage.validate("set", ok));
    StringParams bad = params({{"mode", "c"}});
    try {
        usage.validate("set", bad);
        FAIL();
    } catch (zt::Exception const& e) {
        EXPECT_NE(e.message().find(" OR "), std::string::npos) << e.message();
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.module(), "");
    }
}

// ---- dispatch

TEST(ServerNode, DispatchAnswersEveryFailureWithAnErrorResponse)
{
    TestNode node;
    node.registerMessage("std", "everyone", "",
                         [](Message const&, Message&, ChannelNodePtr) { throw std::runtime_error("plain failure"); }, 0);
    node.registerMessage("odd", "everyone", "", [](Message const&, Message&, ChannelNodePtr) { throw 7; }, 0);
    node.registerMessageAlias("std", "other", 0);

    Message elsewhere = requestTo("std", {});
    elsewhere.setRoute({1, 30, 99});

    struct Case {
        char const* what;
        Message request;
        std::uint16_t code;
        char const* text;
    } const cases[] = {
        {"another node's handle", elsewhere, 102, "Message handle (99) does not match node handle of (40)"},
        {"no handler", requestTo("nothing", {}), 108, "Message nothing was not recognized by /test"},
        {"standard exception", requestTo("std", {}), 0, "plain failure"},
        {"alias", requestTo("other", {}), 0, "plain failure"},
        {"anything else", requestTo("odd", params({{"password", "hunter2"}})), 113,
         "Unknown error caught for message Route: 1-30-[40]  Flags: 196609  Version: 98  Data: odd password=****"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Message const response = call(node, c.request);
        EXPECT_TRUE(response.isError());
        EXPECT_EQ(response.getErrorCode(), c.code);
        EXPECT_EQ(errorText(response), c.text);
        EXPECT_EQ(response.getRoute(), c.request.getRoute());
    }

    zt::test::expectError([&] { node.registerMessage("std", "", "", {}, 0); }, "The node message 'std' already exists",
                          "Network", 1);
    EXPECT_THROW(node.registerMessage(std::string("a_b"), "", "", {}, 0), zt::ValidationError);
    EXPECT_NO_THROW(node.registerMessage(std::string("what?"), "", "", {}, 0));
    node.unregisterMessage("other");
    EXPECT_TRUE(node.supportsMessage("std"));
}

// ---- the binder

struct Recorded {
    bool flag = true;
    std::string text = "unset";
    unsigned int count = 7;
    ByteSize size = 9;
    std::optional<std::string> optionalText = "unset";
    std::optional<unsigned long> hidden = 9;
    boost::posix_time::ptime when;
    ChannelNodePtr channels[3];
    int calls = 0;
};

class BoundNode : public TestNode {
public:
    std::string echo(std::string const& text, unsigned int count)
    {
        ++record.calls;
        record.text = text;
        record.count = count;
        return text + "/" + std::to_string(count);
    }
    void optionals(bool flag, std::string text, unsigned int count, ByteSize size, std::optional<std::string> o,
                   std::optional<unsigned long> h)
    {
        ++record.calls;
        record = {flag, text, count, size, o, h, {}, {}, record.calls};
    }
    void sized(ByteSize size) { record.size = size; }
    void timed(boost::posix_time::ptime when) { record.when = when; }
    StringParams listing(ChannelNodePtr first, std::string const& middleText, ChannelNodePtr middle,
                         unsigned int count, ChannelNodePtr last)
    {
        record.channels[0] = first;
        record.channels[1] = middle;
        record.channels[2] = last;
        StringParams out;
        out.add("text", middleText);
        out.add("count", count);
        return out;
    }
    void open(std::filesystem::path const& path) { opened = path; }

    Recorded record;
    std::filesystem::path opened;
};

TEST(MsgBinder, RequestsReachTheOperationAsTypedArguments)
{
    BoundNode node;
    MsgBinder::bind(node, "echo", "everyone", "Echoes", &BoundNode::echo,
                    ParameterDescriptor<std::string const&>{"text,t", "The text"},
                    ParameterDescriptor<unsigned int>{"count", "How many"});
    MsgBinder::bind(node, "opt", "everyone", "Optionals", &BoundNode::optionals,
                    ParameterDescriptor<DefaultOptional<bool>>("flag", ""),
                    ParameterDescriptor<DefaultOptional<std::string>>("text", ""),
                    ParameterDescriptor<DefaultOptional<unsigned int>>("count", ""),
                    ParameterDescriptor<DefaultOptional<ByteSize>>("size", ""),
                    ParameterDescriptor<std::optional<std::string>>("o", ""),
                    ParameterDescriptor<Hidden<unsigned long>>("h", ""));
    MsgBinder::bind(node, "sized", "everyone", "", &BoundNode::sized, ParameterDescriptor<ByteSize>{"size", ""});

    struct Case {
        char const* what;
        Message request;
        char const* result; // the string response, or the error text
        std::uint16_t code;
    } const cases[] = {
        {"plain", requestTo("echo", params({{"text", "hi"}, {"count", "3"}})), "hi/3", 0},
        // A descriptor named with an alias ("text,t") is looked up under its own name, not the whole text.
        {"alias", requestTo("echo", params({{"t", "hi"}, {"count", "3"}})), "hi/3", 0},
        {"first of two", requestTo("echo", params({{"text", "a"}, {"text", "b"}, {"count", "1"}})), "a/1", 0},
        {"missing required", requestTo("echo", params({{"text", "hi"}})), "The message parameter 'count' is not optional",
         1},
        {"undeclared", requestTo("echo", params({{"text", "hi"}, {"count", "1"}, {"extra", "x"}})),
         "The message 'echo' does not recognize the following parameter(s): 'extra'", 111},
        {"uint32 beyond 32 bits", requestTo("echo", params({{"text", "hi"}, {"count", "4294967296"}})),
         "Parameter count: Value 4294967296 must be between [0-4294967295]", 1},
        {"empty text", requestTo("echo", params({{"text", ""}, {"count", "1"}})),
         "Parameter text: ", 1},
        {"all optional absent", requestTo("opt", {}), "Success", 0},
        {"size 4 bytes", requestTo("sized", params({{"size", "4 bytes"}})), "Parameter size: ", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        node.record.calls = 0;
        Message const response = call(node, c.request);
        if (c.code == 0) {
            ASSERT_FALSE(response.isError()) << errorText(response);
            EXPECT_EQ(response.getDataType(), Flags::FLAG_STRING);
            std::string text;
            response.getResponse(text);
            EXPECT_EQ(text, c.result);
            EXPECT_EQ(node.record.calls, 1);
        } else {
            EXPECT_EQ(response.getErrorCode(), c.code);
            EXPECT_EQ(errorText(response).rfind(c.result, 0), 0u) << errorText(response);
            EXPECT_EQ(node.record.calls, 0) << "the operation is not called";
        }
    }

    // Absent optionals: value-initialised or empty.
    call(node, requestTo("opt", {}));
    EXPECT_FALSE(node.record.flag);
    EXPECT_EQ(node.record.text, "");
    EXPECT_EQ(node.record.count, 0u);
    EXPECT_EQ(std::uint64_t(node.record.size), 0u);
    EXPECT_FALSE(node.record.optionalText);
    EXPECT_FALSE(node.record.hidden);
    call(node, requestTo("opt", params({{"flag", "yes"}, {"h", "12"}, {"o", "x"}})));
    EXPECT_TRUE(node.record.flag);
    EXPECT_EQ(node.record.hidden, 12u);
    EXPECT_EQ(node.record.optionalText, "x");

    struct Size {
        char const* text;
        std::uint64_t bytes;
    } const sizes[] = {{"1.5KB", 1536}, {"10", 10}, {"2 kib", 2048}};
    for (auto const& s : sizes) {
        Message const response = call(node, requestTo("sized", params({{"size", s.text}})));
        EXPECT_FALSE(response.isError()) << s.text << ": " << errorText(response);
        EXPECT_EQ(std::uint64_t(node.record.size), s.bytes) << s.text;
    }

    // The hidden parameter is left out of the listing but validated.
    StringParams listing;
    node.getUsage().describeMessage("opt", listing, false);
    EXPECT_EQ(listing["opt"].find("[h:"), std::string::npos) << listing["opt"];
    EXPECT_NE(listing["opt"].find("[o:<string>]"), std::string::npos) << listing["opt"];
}

TEST(MsgBinder, TimesResultsAndTheChannelWhereverItStands)
{
    BoundNode node;
    MsgBinder::bind(node, "timed", "everyone", "", &BoundNode::timed,
                    ParameterDescriptor<boost::posix_time::ptime>{"when", ""});
    MsgBinder::bind(node, "listing", "everyone", "", &BoundNode::listing, ParameterDescriptor<PipeArgumentTag>{},
                    ParameterDescriptor<std::string const&>{"text", ""}, ParameterDescriptor<PipeArgumentTag>{},
                    ParameterDescriptor<unsigned int>{"count", ""}, ParameterDescriptor<PipeArgumentTag>{});
    int lambdaCalls = 0;
    MsgBinder::bind(node, "lambda", "everyone", "", [&lambdaCalls] { ++lambdaCalls; });

    struct Time {
        char const* text;
        char const* expected; // nullptr: refused
    } const times[] = {
        {"0", "1970-Jan-01 00:00:00"},
        {"2024-03-01", "2024-Mar-01 00:00:00"},
        {"", nullptr},
        {"soon", nullptr},
    };
    for (auto const& t : times) {
        SCOPED_TRACE(t.text);
        Message const response = call(node, requestTo("timed", params({{"when", t.text}})));
        if (t.expected) {
            ASSERT_FALSE(response.isError()) << errorText(response);
            EXPECT_EQ(boost::posix_time::to_simple_string(node.record.when), t.expected);
        } else {
            EXPECT_TRUE(response.isError());
        }
    }
    EXPECT_EQ(errorText(call(node, requestTo("timed", params({{"when", ""}})))),
              "Parameter when: An empty string is not an acceptable date-time value");

    auto channel = std::make_shared<RecordingChannel>();
    Message response;
    node.onMessage(requestTo("listing", params({{"text", "t"}, {"count", "2"}})), response, channel);
    for (auto const& seen : node.record.channels)
        EXPECT_EQ(seen, channel);
    auto const sent = channel->responses();
    ASSERT_EQ(sent.size(), 1u);
    StringParams result;
    sent[0].getResponse(result);
    EXPECT_EQ(result, params({{"text", "t"}, {"count", "2"}}));
    StringParams declared;
    node.getUsage().describeMessageParameters("listing", declared);
    EXPECT_EQ(declared.size(), 2u) << "the channel declares nothing";

    Message const success = call(node, requestTo("lambda", {}));
    std::string text;
    success.getResponse(text);
    EXPECT_EQ(text, "Success");
    EXPECT_EQ(lambdaCalls, 1);
}

// A text that becomes a file path is bound only with a validation, and that validation keeps the
// path inside its folder.
TEST(MsgBinder, TextsThatBecomePathsNeedAConfiningValidation)
{
    BoundNode node;
    zt::test::expectError(
        [&] { MsgBinder::bind(node, "open", "everyone", "", &BoundNode::open, ParameterDescriptor<std::string>{"file", ""}); },
        "The parameter 'file' of message 'open' builds a file path and needs a validation that confines it", "Network", 1);
    EXPECT_FALSE(node.supportsMessage("open"));

    MsgBinder::bind(node, "open", "everyone", "", &BoundNode::open,
                    ParameterDescriptor<std::string>{"file", "", std::make_shared<zt::ConfinedPathValidation>("/var/data")});
    struct Case {
        char const* file;
        bool accepted;
    } const cases[] = {
        {"logs/today.txt", true},  {"/var/data/x", true}, {"../etc/passwd", false}, {"a/../../b", false},
        {"/etc/passwd", false},    {"/var/data2/x", false}, {"/var/data", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        node.opened.clear();
        Message const response = call(node, requestTo("open", params({{"file", c.file}})));
        EXPECT_EQ(!response.isError(), c.accepted) << errorText(response);
        EXPECT_EQ(node.opened.empty(), !c.accepted);
    }
}

// Many threads call one bound message at once; each gets its own answer.
TEST(MsgBinder, ConcurrentCallsOfOneBoundMessage)
{
    BoundNode node;
    std::atomic<int> calls{0};
    MsgBinder::bind(node, "add", "everyone", "Adds",
                    [&calls](unsigned int a, unsigned long b, ChannelNodePtr channel) {
                        calls.fetch_add(1, std::memory_order_relaxed);
                        return std::to_string(a + b) + "@" + channel->getName();
                    },
                    ParameterDescriptor<unsigned int>{"a", ""}, ParameterDescriptor<unsigned long>{"b", ""},
                    ParameterDescriptor<PipeArgumentTag>{});
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto channel = std::make_shared<RecordingChannel>();
            for (int i = 0; i < perThread; ++i) {
                Message response;
                node.onMessage(requestTo("add", params({{"a", std::to_string(t).c_str()},
                                                        {"b", std::to_string(i).c_str()}})),
                               response, channel);
            }
            auto const responses = channel->responses();
            for (int i = 0; i < perThread; ++i) {
                std::string text;
                if (responses.size() != perThread || responses[i].isError())
                    ++wrong;
                else if (responses[i].getResponse(text), text != std::to_string(t + i) + "@chan")
                    ++wrong;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(calls.load(), threads * perThread);
}

} // namespace
