// The parse engine's own steps that need no content: trailing meta after the message, the
// protocol-buffer message text and priority, and where the CEF label counts.

#include "ZtLogParse/ParseEngine.h"

#include "ZtProtoBuf/structs.pb.h"
#include "ZtUtils/Values/Variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::lumivane {
namespace {

namespace pbs = com::ybn::kestrovane::tobren::structs;

std::string flowTextOf(Variant const& value)
{
    if (value.isUndefined()) {
        return "-";
    }
    std::string text;
    Variant::getValueText(value.format(), value.size(), value.value, text);
    return text;
}

TEST(ParseEngineFlow, TrailingItems)
{
    struct Case {
        char const* name;
        std::string items;
        char const* value;
        char const* range;
    };
    using namespace std::string_literals;
    std::vector<Case> const cases = {
        {"IPv4, little-endian", "\x00\x04\x03\x02\x01\x0a\xff"s, "10.1.2.3", ""},
        {"IPv6", "\x01\x10"s + "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xb8\x0d\x01\x20"s + "\xff"s,
         "2001:DB8::1", ""},
        {"host and device type", "\x03\x03" "fw1" "\x02\x04" "edge" "\xff"s, "edge", "fw1"},
        {"the last address item wins", "\x02\x01" "a" "\x00\x04\x01\x00\x00\x0a\xff"s, "10.0.0.1", ""},
        {"an item that ends at the end is not read", "\x02\x04" "edge"s, "-", ""},
        {"an item running past the end stops the reading", "\x02\x01" "a" "\x02\x09" "bc\xff"s, "a", ""},
        {"an IPv4 item of the wrong size is skipped", "\x00\x03\x01\x02\x03" "\x02\x01" "h\xff"s, "h", ""},
        {"unknown types are skipped", "\x07\x02" "zz" "\x02\x01" "h\xff"s, "h", ""},
        {"nothing after the end byte", "\xff\x02\x01" "h\xff"s, "-", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CharRange range;
        Variant value;
        ParseEngine::readTrailingItems(CharRange(c.items.data(), c.items.data() + c.items.size()), range, value);
        EXPECT_EQ(flowTextOf(value), c.value);
        EXPECT_EQ(std::string(range.begin(), range.end()), c.range);
    }
}

TEST(ParseEngineFlow, ProtobufMessageText)
{
    struct Case {
        std::string raw;
        std::string text;
    };
    std::vector<Case> const cases = {
        {"<13> sshd: ok", "sshd: ok"},
        {"<1>sshd", "sshd"},
        // Only one- and two-digit priorities are taken away.
        {"<134>sshd: ok", "<134>sshd: ok"},
        {"<13>", "<13>"},
        {"  \tplain", "plain"},
        {"", ""},
    };
    for (Case const& c : cases) {
        CharRange const text = ParseEngine::protobufText(c.raw);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.raw;
    }
}

TEST(ParseEngineFlow, ProtobufPriority)
{
    pbs::Variant number;
    number.set_format(pbs::Variant_Format_UInt32);
    number.set_uint32(134);
    pbs::Variant text;
    text.set_format(pbs::Variant_Format_Text);
    text.set_sval("86");
    pbs::Variant junk;
    junk.set_format(pbs::Variant_Format_Text);
    junk.set_sval("8x");
    pbs::Variant huge;
    huge.set_format(pbs::Variant_Format_Text);
    huge.set_sval("99999999999999999999");
    pbs::Variant other;
    other.set_format(pbs::Variant_Format_Float64);
    other.set_float64(1.5);
    EXPECT_EQ(ParseEngine::protobufPriority(&number), 134u);
    EXPECT_EQ(ParseEngine::protobufPriority(&text), 86u);
    EXPECT_EQ(ParseEngine::protobufPriority(&junk), 0u);
    EXPECT_EQ(ParseEngine::protobufPriority(&huge), 0u);
    EXPECT_EQ(ParseEngine::protobufPriority(&other), 0u);
    EXPECT_EQ(ParseEngine::protobufPriority(nullptr), 0u);
}

TEST(ParseEngineFlow, CefLabelWithinTheFirst300Bytes)
{
    for (std::size_t at : {0, 100, 294, 295, 400}) {
        std::string const text = std::string(at, 'x') + "CEF:0|vendor|product";
        EXPECT_EQ(ParseEngine::hasCefLabel(CharRange(text.data(), text.data() + text.size())), at <= 294) << at;
    }
}

} // namespace
} // namespace zt::lumivane
