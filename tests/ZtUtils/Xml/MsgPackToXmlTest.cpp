#include "ZtUtils/Xml/MsgPackToXml.h"

#include "ZtStream/MsgPack.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "support/XmlDump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zt::test {
namespace {

MsgPack map(std::initializer_list<std::pair<MsgPack, MsgPack>> entries)
{
    MsgPack::object object;
    for (auto const& [key, value] : entries)
        object.emplace(key, value);
    return MsgPack(std::move(object));
}

TEST(MsgPackToXmlTest, ElementsByKind)
{
    struct Case {
        MsgPack value;
        char const* xml;
    } const cases[] = {
        {MsgPack(nullptr), "E(null)"},
        {MsgPack(MsgPack::object{}), "E(object)"},
        {MsgPack(MsgPack::array{}), "E(array)"},
        {MsgPack(MsgPack::binary{'M', 'a', 'n'}), "E(binary value=\"TWFu\")"},
        {MsgPack(MsgPack::binary{}), "E(binary value=\"\")"},
        {MsgPack(0.1), "E(float64 value=\"0.100000\")"},
        {MsgPack(2.5f), "E(float32 value=\"2.500000\")"},
        {MsgPack(std::int64_t(-5)), "E(int8 value=\"-5\")"}, // the stored kind, not the argument's type
        {MsgPack(std::int64_t(-40000)), "E(int32 value=\"-40000\")"},
        {MsgPack(std::uint64_t(0xFFFFFFFFFFFFFFFFULL)), "E(uint64 value=\"18446744073709551615\")"},
        {MsgPack(true), "E(bool value=\"true\")"},
        {MsgPack("a \"q\""), "E(string value=\"a \"q\"\")"},
        {MsgPack(MsgPack::extension{1, {2}}), "E(extension)"},
        {map({{MsgPack(std::uint8_t(7)), MsgPack("x")}}), "E(object)[E(uint8 value=\"7\")[E(string value=\"x\")]]"},
        {MsgPack(MsgPack::array{MsgPack(MsgPack::array{})}), "E(array)[E(array)]"},
        {map({{MsgPack("a"), MsgPack(std::uint8_t(1))},
              {MsgPack("b"), MsgPack(MsgPack::array{MsgPack(true), MsgPack(nullptr)})}}),
         "E(object)[E(string value=\"a\")[E(uint8 value=\"1\")]E(string value=\"b\")[E(array)[E(bool value=\"true\")"
         "E(null)]]]"},
        // A container as a map key: an error element that still holds the entry's value.
        {map({{MsgPack(MsgPack::array{}), MsgPack("v")}}),
         "E(object)[E(error)[T\"Invalid call to convertMsgPackValue, improper MsgPack type\"E(string value=\"v\")]]"},
    };
    for (auto const& c : cases) {
        XmlDocument alone;
        msgpack::toXml(c.value, &alone);
        EXPECT_EQ(dumpXml(alone), c.xml);

        // Inside an open element the value is appended to it and the stack is left as found.
        XmlDocument doc;
        doc.pushElement("msgPack");
        msgpack::toXml(c.value, &doc);
        EXPECT_EQ(doc.stackSize(), 1u);
        doc.pop();
        EXPECT_EQ(dumpXml(doc), std::string("E(msgPack)[") + c.xml + "]");
    }
}

} // namespace
} // namespace zt::test
