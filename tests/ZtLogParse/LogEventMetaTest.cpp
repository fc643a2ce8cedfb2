// Where a log event came from, read from each header layout: the address, host, forwarder,
// priority and collector-id meta, and the source and forwarder the engine keeps.

#include "ZtLogParse/LogEventMeta.h"

#include "ZtData/Records/LogEvent.h"
#include "ZtLogParse/MetaScrubber.h"
#include "ZtProtoBuf/structs.pb.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"
#include "ZtUtils/Values/Variant.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zt::lumivane {
namespace {

using namespace logevent;
namespace pbs = com::ybn::kestrovane::tobren::structs;

std::string metaTextOf(Variant const& value)
{
    if (value.isUndefined()) {
        return "-";
    }
    std::string text;
    Variant::getValueText(value.format(), value.size(), value.value, text);
    return text;
}

/// Records every value as "key=text".
struct MetaRecorder : VariableCallback {
    void operator()(VariableType const& v, CharRange value, CharRange) override
    {
        out.push_back(v.key + "=" + std::string(value.begin(), value.end()));
    }
    void operator()(VariableType const& v, std::string const& value) override { out.push_back(v.key + "=" + value); }
    void operator()(VariableType const& v, long value) override { out.push_back(v.key + "=" + std::to_string(value)); }
    void operator()(VariableType const& v, Variant const& value, CharRange) override
    {
        out.push_back(v.key + "=" + metaTextOf(value));
    }
    void operator()(ScannerType, CharRange) override {}
    std::vector<std::string> out;
};

/// A record of a kind in a buffer, its fields written by the case.
struct Record {
    explicit Record(uint32_t kind, std::size_t metaSize = 40) : bytes(metaSize + 64, 0)
    {
        writeLogEventHeader(bytes.data(), kind);
    }
    void u32(std::size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    void ipv6(std::size_t typeAt, std::size_t at, std::array<uint8_t, 16> const& v)
    {
        bytes[typeAt] = 1;
        std::memcpy(bytes.data() + at, v.data(), 16);
    }
    void text(std::size_t at, std::string const& v) { std::memcpy(bytes.data() + at, v.data(), v.size()); }
    LogEventHeader& header() { return *reinterpret_cast<LogEventHeader*>(bytes.data()); }
    uint32_t facility() const
    {
        uint32_t v;
        std::memcpy(&v, bytes.data() + FACILITY, 4);
        return v;
    }
    std::vector<uint8_t> bytes;
};

std::array<uint8_t, 16> const V6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

class LogEventMetaTest : public ::testing::Test {
protected:
    LogEventMetaTest()
    {
        for (char const* key : {"device.host", "device.ip", "device.ipv6", "forward.ip", "forward.ipv6", "lc.cid",
                                "pri.facility", "pri.severity"}) {
            VariableType& v = _vars.emplace_back();
            v.key = key;
        }
        auto it = _vars.begin();
        _mapped.deviceHost = &*it++;
        _mapped.deviceIp = &*it++;
        _mapped.deviceIpv6 = &*it++;
        _mapped.forwardIp = &*it++;
        _mapped.forwardIpv6 = &*it++;
        _mapped.lcCid = &*it++;
        _mapped.priFacility = &*it++;
        _mapped.priSeverity = &*it++;
    }

    LogEventSource apply(Record& record, uint32_t priority = 0, pbs::Variant const* protobuf = nullptr,
                         Zt5424ParseHelper const* helper = nullptr)
    {
        return applyLogEventMeta(record.header(), record.bytes.size(), _recorder, _mapped, priority, protobuf, helper);
    }

    std::vector<VariableType> _vars = [] {
        std::vector<VariableType> v;
        v.reserve(16);
        return v;
    }();
    ParseEngine::MappedVariables _mapped;
    MetaRecorder _recorder;
};

TEST_F(LogEventMetaTest, EachHeaderLayout)
{
    struct Case {
        char const* name;
        std::function<Record()> make;
        std::vector<std::string> meta;
        char const* source;
        char const* forwarder;
    };
    std::vector<Case> const cases = {
        {"source address 0 writes the priority only",
         [] {
             Record r(1);
             r.u32(FACILITY, 4);
             r.bytes[SEVERITY] = 2;
             return r;
         },
         {"pri.facility=4", "pri.severity=2"}, "-", "-"},
        {"source IPv4",
         [] {
             Record r(1);
             r.u32(ADDRESS24, 0x0A010203);
             r.u32(FACILITY, 16);
             r.bytes[SEVERITY] = 6;
             return r;
         },
         {"device.ip=10.1.2.3", "pri.facility=16", "pri.severity=6"}, "10.1.2.3", "-"},
        {"IPv6 forwarder before the source",
         [] {
             Record r(2, 56);
             r.u32(ADDRESS24, 0x0A000001);
             r.ipv6(BYTE22, ADDRESS40, V6);
             return r;
         },
         {"forward.ipv6=2001:DB8::1", "device.ip=10.0.0.1", "pri.facility=0", "pri.severity=0"}, "10.0.0.1",
         "2001:DB8::1"},
        {"host and forwarder",
         [] {
             Record r(3);
             r.u32(ADDRESS24, 0xC0A80001);
             r.bytes[BYTE22] = 5;
             r.text(ADDRESS40, "web01");
             return r;
         },
         {"forward.ip=192.168.0.1", "device.host=web01", "pri.facility=0", "pri.severity=0"}, "web01",
         "192.168.0.1"},
        {"collector id replaces the forwarder",
         [] {
             Record r(4, 56);
             r.u32(ADDRESS24, 0x0A000001);
             r.u32(ADDRESS40, 0x0A000002);
             r.bytes[BYTE23] = 5;
             r.text(ADDRESS56, "col-1");
             return r;
         },
         {"lc.cid=col-1", "forward.ip=10.0.0.2", "device.ip=10.0.0.1", "pri.facility=0", "pri.severity=0"},
         "10.0.0.1", "col-1"},
        {"no collector id keeps the forwarder address",
         [] {
             Record r(4, 56);
             r.u32(ADDRESS24, 0x0A000001);
             r.u32(ADDRESS40, 0x0A000002);
             return r;
         },
         {"forward.ip=10.0.0.2", "device.ip=10.0.0.1", "pri.facility=0", "pri.severity=0"}, "10.0.0.1",
         "10.0.0.2"},
        {"host, forwarder and collector id after the host",
         [] {
             Record r(5);
             r.u32(ADDRESS24, 0x0A000002);
             r.bytes[BYTE22] = 2;
             r.bytes[BYTE23] = 3;
             r.text(ADDRESS40, "h1c-9");
             return r;
         },
         {"lc.cid=c-9", "forward.ip=10.0.0.2", "device.host=h1", "pri.facility=0", "pri.severity=0"}, "h1", "c-9"},
        {"lengths past the record write nothing",
         [] {
             Record r(5, 0);
             r.bytes.resize(42);
             r.bytes[BYTE22] = 200;
             return r;
         },
         {}, "-", "-"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        _recorder.out.clear();
        Record record = c.make();
        LogEventSource const found = apply(record);
        EXPECT_EQ(_recorder.out, c.meta);
        EXPECT_EQ(metaTextOf(found.source), c.source);
        EXPECT_EQ(metaTextOf(found.forwarder), c.forwarder);
    }
}

TEST_F(LogEventMetaTest, ProtobufEventsTakeTheirSourceAndWriteThePriorityIntoTheHeader)
{
    Record record(6);
    record.u32(ADDRESS24, 0x0A000009);
    pbs::Variant source;
    source.set_format(pbs::Variant_Format_IPv4);
    source.set_uint32(0x0A010101);
    LogEventSource const found = apply(record, 134, &source);
    EXPECT_EQ(_recorder.out, (std::vector<std::string>{"device.ip=10.1.1.1", "pri.facility=16", "pri.severity=6",
                                                       "forward.ip=10.0.0.9"}));
    EXPECT_EQ(record.facility(), 16u);
    EXPECT_EQ(record.bytes[SEVERITY], 6);
    EXPECT_EQ(metaTextOf(found.forwarder), "10.0.0.9");

    // Without a source value the event reads as a source-address header, and says so afterwards.
    _recorder.out.clear();
    Record plain(6);
    plain.u32(ADDRESS24, 0x0A000009);
    LogEventSource const asType1 = apply(plain, 134, nullptr);
    EXPECT_EQ(plain.header().metaType, 1u);
    EXPECT_EQ(metaTextOf(asType1.source), "10.0.0.9");
    EXPECT_EQ(metaTextOf(asType1.forwarder), "-");
}

TEST_F(LogEventMetaTest, ForwardedRfc5424EventsNameTheirSourceInStructuredData)
{
    std::string const line = "<134>1 2024-01-01T00:00:00Z h app - - [lc@48722 lc.cid=\"col\" lc.srcid=\"10.1.2.3\"] msg";
    Zt5424ParseHelper helper;
    ASSERT_TRUE(helper.parse(rfc5424::Range(line.data(), line.data() + line.size()), sharedMessageParse()));
    Record record(7);
    record.u32(ADDRESS24, 0x0A000009);
    LogEventSource const found = apply(record, helper.prival, nullptr, &helper);
    EXPECT_EQ(_recorder.out, (std::vector<std::string>{"pri.facility=16", "pri.severity=6", "lc.cid=col",
                                                       "device.ip=10.1.2.3", "forward.ip=10.0.0.9"}));
    EXPECT_EQ(metaTextOf(found.source), "10.1.2.3");
    // The collector id found in the structured data is the forwarder in the end.
    EXPECT_EQ(metaTextOf(found.forwarder), "col");

    // A line without the collection context is read as a source-address header.
    std::string const bare = "<134>1 2024-01-01T00:00:00Z h app - - - msg";
    Zt5424ParseHelper none;
    none.parse(rfc5424::Range(bare.data(), bare.data() + bare.size()), sharedMessageParse());
    Record plain(7);
    plain.u32(ADDRESS24, 0x0A000009);
    apply(plain, 0, nullptr, &none);
    EXPECT_EQ(plain.header().metaType, 1u);
}

} // namespace
} // namespace zt::lumivane
