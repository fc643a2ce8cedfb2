// An independent implementation of the same schema files (Python's) reads the events the C++
// classes write and writes events the C++ classes read.

#include "support/TestSupport.h"
#include "ZtProtoBuf/EventReader.h"
#include "support/WireBytes.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

using pbstructs::Variant;

std::string const PRELUDE = std::string("import sys\nsys.path.insert(0, '") + ZT_PROTO_PYTHON_DIR +
                            "')\nimport virello_pb2, structs_pb2\nV = structs_pb2.Variant\n";

TEST(EventInterop, EventBuiltInCppDecodesInPython)
{
    pbvirello::Event event;
    auto meta = event.mutable_collection_meta();
    auto add = [](pbstructs::Dictionary* d, char const* key, Variant::Format format) {
        auto e = d->add_entry();
        e->set_key(key);
        e->mutable_value()->set_format(format);
        return e->mutable_value();
    };
    add(meta, "lc.msgtype", Variant::UInt8)->set_uint32(0);
    add(meta, "lc.srcid", Variant::IPv4)->set_uint32(0x0A010203);
    add(meta, "lc.cid", Variant::Text)->set_sval("collector-1");
    auto v6 = add(meta, "lc.fwd", Variant::IPv6)->mutable_uint128();
    v6->set_hi(0x20010DB800000000ull);
    v6->set_lo(1);
    add(event.mutable_content_meta(), "syslog.pri", Variant::Int32)->set_int32(-13);
    event.set_raw_message(std::string("<13>hello \xff", 11));

    std::string const output = test::runPython(PRELUDE + R"(
e = virello_pb2.Event()
e.ParseFromString(open(sys.argv[1], 'rb').read())
assert e.IsInitialized()
for d in (e.collection_meta, e.content_meta):
    for x in d.entry:
        v = x.value
        parts = [x.key, V.Format.Name(v.format)]
        for name in ('int32', 'uint32', 'sval'):
            if v.HasField(name):
                parts.append('%s=%s' % (name, getattr(v, name)))
        if v.HasField('uint128'):
            parts.append('hi=%x lo=%x' % (v.uint128.hi, v.uint128.lo))
        print(' '.join(parts))
print('raw=' + e.raw_message.hex())
)",
                                                   event.SerializeAsString());
    EXPECT_EQ(output,
              "lc.msgtype UInt8 uint32=0\n"
              "lc.srcid IPv4 uint32=167838211\n"
              "lc.cid Text sval=collector-1\n"
              "lc.fwd IPv6 hi=20010db800000000 lo=1\n"
              "syslog.pri Int32 int32=-13\n"
              "raw=3c31333e68656c6c6f20ff\n");
}

TEST(EventInterop, EventBuiltInPythonParsesInCpp)
{
    std::string const hex = test::runPython(PRELUDE + R"(
e = virello_pb2.Event()
def add(d, key, fmt):
    x = d.entry.add()
    x.key = key
    x.value.format = fmt
    return x.value
add(e.collection_meta, 'lc.msgtype', V.UInt8).uint32 = 0
add(e.collection_meta, 'lc.srcid', V.Text).sval = 'host-a'
add(e.content_meta, 'syslog.pri', V.Text).sval = '13'
add(e.content_meta, 'count', V.Int64).int64 = -5
e.raw_message = b'<134>Oct 11 22:14:15 host-a app: hello'
sys.stdout.write(e.SerializeToString().hex())
)",
                                            "");
    std::string const bytes = test::fromHex(hex);

    EventReader reader;
    ASSERT_TRUE(reader.parse(bytes));
    auto const& event = reader.event();
    EXPECT_TRUE(reader.isUnstructured());
    auto source = EventReader::find(event.collection_meta(), "lc.srcid");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->format(), Variant::Text);
    EXPECT_EQ(source->sval(), "host-a");
    auto priority = EventReader::find(event.content_meta(), "syslog.pri");
    ASSERT_NE(priority, nullptr);
    EXPECT_EQ(priority->sval(), "13");
    auto count = EventReader::find(event.content_meta(), "count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->int64(), -5);
    EXPECT_EQ(EventReader::logText(event.raw_message()), "Oct 11 22:14:15 host-a app: hello");
    // The same bytes as Python wrote, once written again.
    EXPECT_EQ(event.SerializeAsString(), bytes);
}

TEST(EventInterop, PythonEventMissingARequiredFieldFailsOnlyTheOrdinaryParse)
{
    std::string const hex = test::runPython(PRELUDE + R"(
e = virello_pb2.Event()
e.collection_meta.entry.add().key = 'lc.msgtype'
e.raw_message = b'x'
sys.stdout.write(e.SerializePartialToString().hex())
)",
                                            "");
    std::string const bytes = test::fromHex(hex);
    ASSERT_FALSE(bytes.empty());

    EventReader reader;
    EXPECT_FALSE(reader.parse(bytes));
    pbvirello::Event partial;
    ASSERT_TRUE(partial.ParsePartialFromString(bytes));
    EXPECT_EQ(partial.raw_message(), "x");
    EXPECT_EQ(partial.collection_meta().entry(0).key(), "lc.msgtype");
}

} // namespace
} // namespace zt
