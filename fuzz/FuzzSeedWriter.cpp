// Writes the seed corpus of the fuzz targets with the system's own writers: run it with the corpus
// folder (tests/data/fuzz) as its argument. Seeds are kept small; the fuzzer grows its own corpus
// from them.

#include "DataFuzzEntries.h"
#include "EventFuzzEntries.h"
#include "StreamFuzzEntries.h"
#include "TextFuzzEntries.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace zt;
namespace fs = std::filesystem;

class SeedFolder {
public:
    SeedFolder(fs::path const& root, char const* target) : _path(root / target) { fs::create_directories(_path); }

    void write(std::string const& name, std::string const& bytes) const
    {
        std::ofstream(_path / name, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    // With the selector byte that the target reads first.
    void write(std::string const& name, std::uint8_t selector, std::string const& bytes) const
    {
        write(name, std::string(1, static_cast<char>(selector)) + bytes);
    }

private:
    fs::path _path;
};

// Log lines of every form the intake and the grammars know.
std::vector<std::string> const logLines = {
    "<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick on /dev/pts/8",
    "<13>1 2003-10-11T22:14:15.003Z host.example.com app 1234 ID47 - plain message",
    "<165>1 2003-08-24T05:14:15.000003-07:00 192.0.2.1 myproc 8710 - [exampleSDID@32473 iut=\"3\" "
    "eventSource=\"Application\"] \xEF\xBB\xBF" "An application event",
    "<12>1 2024-01-02T03:04:05Z fe80::1 app - - [lc@48722 lc.cid=\"col1\" lc.srcid=\"10.1.2.3\" "
    "lc.ctime=\"1500000000123\"][meta@48722 user=\"a\\\"b\"] forwarded text",
    "[fw] [cid1] [10.1.2.3] [1500000000999] [10.0.0.9] the text",
    "[device] [c] [2001:db8::7] [0] [host.example] text",
    "<1234>x",
};

void writeGrammarAndIntakeSeeds(fs::path const& root)
{
    SeedFolder const grammar(root, "grammar");
    std::vector<std::string> texts = logLines;
    for (char const* extra : {"1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00", "192.168.0.1", "10.0.0.0/8",
                              "00:11:22:33:44:55", "0011.2233.4455", "2001:db8::ff00:42:8329", "::ffff:10.1.2.3/120",
                              "rtp(latest, 1h30m)", "rtp(earliest, 2d)", "first\n## Options\ntext\n"})
        texts.emplace_back(extra);
    for (std::size_t i = 0; i < texts.size(); ++i)
        grammar.write("seed-" + std::to_string(i + 1), texts[i]);

    SeedFolder const intake(root, "logintake");
    for (std::size_t i = 0; i < logLines.size(); ++i)
        intake.write("line-" + std::to_string(i + 1), logLines[i]);
    // A stored record as the intake writes it, read back by the record reader.
    modules::PacketDataSink sink;
    PacketData packet;
    if (PacketData::createZtLog(sink, packet, logLines[3], 1700000000))
        intake.write("record-1", std::string(reinterpret_cast<char const*>(packet.getData()), packet.getDataSize()));
}

void writeStringParamsSeeds(fs::path const& root)
{
    SeedFolder const folder(root, "stringparams");
    StringParams params;
    params.add("name", "value");
    params.add("spaced", "a b\tc");
    params.add("quoted", "say \"hi\" \\ back");
    params.add("empty", "");
    params.add("number", 12345);
    params.add("name", "repeated");
    params.add("bytes", std::string("\x01\xC3\xA9\x7F", 4));
    folder.write("text", 0, params.encode());
    folder.write("text-lines", 4, params.encodeEscNonAscii('\n'));
    folder.write("old", 2, params.encode('\t'));
    folder.write("json", 1, params.encodeJson());
    folder.write("json-pretty", 5, params.encodeJson(true));
    folder.write("json-array", 3, R"({"list": [1, "two", 3.5, true, null], "n": -7})");
}

void writeVariantSeeds(fs::path const& root)
{
    SeedFolder const folder(root, "variant");
    struct Sample {
        char const* name;
        ZtVariantFormat format;
        char const* text;
    } const samples[] = {
        {"guessed", ztUndefined, "10.1.2.3"},
        {"int8", ztInt8, "-128"},
        {"uint16", ztUInt16, "65535"},
        {"int64", ztInt64, "-9223372036854775808"},
        {"uint64", ztUInt64, "18446744073709551615"},
        {"uint128", ztUInt128, "340282366920938463463374607431768211455"},
        {"float64", ztFloat64, "2.5e10"},
        {"time", ztTimeT, "2024-01-02 03:04:05"},
        {"day", ztDayOfWeek, "Tuesday"},
        {"hour", ztHourOfDay, "23"},
        {"binary", ztBinary, "0a0b0c"},
        {"text", ztText, "text"},
        {"ipv4", ztIPv4, "192.168.0.1"},
        {"ipv6", ztIPv6, "2001:db8::1"},
        {"mac", ztMAC, "00:11:22:33:44:55"},
        {"ipv4cidr", ztIPv4CIDR, "10.0.0.0/8"},
        {"rtp", ztRtp, "rtp(latest, 1h)"},
    };
    for (Sample const& sample : samples) {
        std::uint8_t selector = 0;
        while (fuzz::textFormats[selector] != sample.format)
            ++selector;
        // The written text form of the value where it parses, else the sample text itself.
        std::string text = sample.text;
        if (sample.format != ztUndefined) {
            try {
                Variant const value(text, sample.format);
                Variant::getValueText(value.format(), value.size(), value.getZtValue(), text);
            } catch (Exception const&) {
            }
        }
        folder.write(sample.name, selector, text);
    }
}

void writeXmlSeeds(fs::path const& root)
{
    SeedFolder const folder(root, "xml");
    XmlDocument document;
    document.pushProcessingInstruction("xml")->createAttribute(XmlStringRef("version")).setValue("1.0");
    document.pop();
    XmlElement* top = document.pushElement(std::string("devices"));
    top->createAttribute(XmlStringRef("count")).setValue("2");
    document.pushComment(std::string("written by the seed writer"));
    document.pop();
    XmlElement* device = document.pushElement(std::string("device"));
    device->createAttribute(XmlStringRef("name")).setValue("a & <b> \"c\"");
    document.papText(XmlStringRef("text with 'quotes' & amps"));
    document.pop();
    document.pushCDATA(std::string("<raw> ]] data"));
    document.pop();
    document.pushElement(std::string("empty"));
    document.popAll();
    std::string text;
    document.xml(text, 2, true);
    folder.write("document", text);
    std::string flat;
    document.xml(flat, 0, true);
    folder.write("document-flat", flat);
}

void writeMsgPackSeeds(fs::path const& root)
{
    SeedFolder const folder(root, "msgpack");
    auto write = [&](std::string const& name, std::uint8_t selector, auto&& fill) {
        StringStream stream;
        fill(stream);
        folder.write(name, selector, stream.getBuffer());
    };
    write("values", 0, [](Stream& s) {
        MsgPack::object object;
        object.emplace(MsgPack("list"), MsgPack(MsgPack::array{MsgPack(std::int8_t(-3)), MsgPack(std::uint64_t(1) << 40),
                                                               MsgPack(2.5), MsgPack(1.5f), MsgPack(true), MsgPack()}));
        object.emplace(MsgPack("bytes"), MsgPack(MsgPack::binary{1, 2, 3}));
        object.emplace(MsgPack(std::int32_t(-70000)), MsgPack("text"));
        msgpack::serialize(MsgPack(std::move(object)), s);
        msgpack::serialize(std::string(300, 'x'), s);
    });
    StringParams params;
    params.add("a", "1");
    params.add("b", "two words");
    Variant const ip(std::string("10.1.2.3"), ztIPv4);
    Variant const text(std::string("some text"), ztText);
    Variant const big(uint128(~std::uint64_t(0), 5), ztUInt128);
    Field const field(7, "ip.src", ip, 1, 2, 3, 4);
    auto viaMsgPack = [&](std::string const& name, std::uint8_t selector, auto record) {
        write(name, selector, [&](Stream& s) {
            MsgPackOutputArchive archive(s, 1);
            archive & record;
        });
    };
    auto viaBinary = [&](std::string const& name, std::uint8_t selector, auto record) {
        write(name, selector, [&](Stream& s) {
            OutputArchive archive(s, 1);
            archive & record;
        });
    };
    viaMsgPack("params", 1, params);
    viaMsgPack("variant-ip", 2, ip);
    viaMsgPack("variant-text", 2, text);
    viaMsgPack("variant-uint128", 2, big);
    viaMsgPack("field", 3, field);
    viaBinary("params-binary", 4, params);
    viaBinary("variant-binary", 5, ip);
    viaBinary("field-binary", 6, field);
    write("texts", 7, [](Stream& s) {
        msgpack::serialize(msgpack::StringVector{"a", "bc", ""}, s);
        msgpack::serialize(std::int64_t(-5), s);
    });
}

void writeEventFrameSeeds(fs::path const& root)
{
    SeedFolder const folder(root, "eventframe");
    auto frame = [](std::string const& event) {
        std::uint32_t const n = static_cast<std::uint32_t>(event.size());
        std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return out + event;
    };
    pbvirello::Event event;
    auto* entry = event.mutable_collection_meta()->add_entry();
    entry->set_key("lc.msgtype");
    entry->mutable_value()->set_format(pbstructs::Variant::UInt8);
    entry->mutable_value()->set_uint32(0);
    entry = event.mutable_collection_meta()->add_entry();
    entry->set_key("lc.cid");
    entry->mutable_value()->set_format(pbstructs::Variant::Text);
    entry->mutable_value()->set_sval("col1");
    event.set_raw_message(logLines[0]);
    std::string const unstructured = event.SerializeAsString();
    event.set_raw_message(logLines[3]);
    std::string const product = event.SerializeAsString();
    folder.write("two-events", 0x7F, frame(unstructured) + frame(product));
    folder.write("byte-by-byte", 0, frame(product));
    folder.write("long-refused", 0x83, frame(unstructured) + frame(std::string(80, 'x')) + frame(""));
}

void writeStoreFileSeeds(fs::path const& root)
{
    SeedFolder const folder(root, "storefile");
    fs::path const scratch = fs::temp_directory_path() / ("zt-seed-store-" + std::to_string(::getpid()));
    auto readBack = [&] {
        std::ifstream in(scratch, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(scratch);
        return bytes;
    };
    struct Kind {
        char const* name;
        std::uint32_t flags;
    } const kinds[] = {
        {"plain", 0},
        {"sizes-16", ObjectStoreFlags::OBJECT_SIZE_16_BITS},
        {"gzip", ObjectStoreFlags::COMPRESSION_GZIP},
        {"length-mode", ObjectStoreFlags::LENGTH_OPTIMIZATION_MODE},
        {"block-zlib", ObjectStoreFlags::BLOCK_COMPRESS_ZLIB},
        {"block-zstd", ObjectStoreFlags::BLOCK_COMPRESS_ZSTD},
    };
    for (Kind const& kind : kinds) {
        {
            ObjectStore<fuzz::FuzzStoreRecord> store(kind.flags);
            std::uint32_t version = 1;
            ObjectStoreHeader header;
            store.open(File(scratch.string()), fuzz::fuzzStoreMagic, version, header);
            for (std::uint32_t i = 0; i < 4; ++i)
                store.write(fuzz::FuzzStoreRecord{i, std::string(i * 5 + 1, char('a' + i))});
            store.close(0);
        }
        std::string const bytes = readBack();
        folder.write(kind.name, 0, bytes);
        folder.write(std::string(kind.name) + "-repair", 2, bytes);
    }
    {
        ObjectStorePCap store(0);
        std::uint32_t version = 8;
        ObjectStoreHeader header;
        store.open(File(scratch.string()), 0, version, header);
        modules::PacketDataSink sink;
        for (std::size_t i = 0; i < 2; ++i) {
            PacketData packet;
            PacketData::createZtLog(sink, packet, logLines[i], 1700000000);
            store.write(packet);
        }
        store.close(0);
    }
    std::string const pcap = readBack();
    folder.write("pcapng", 0, pcap);
    folder.write("pcapng-repair", 2, pcap);
}

void writeBlockCompressSeeds(fs::path const& root)
{
    SeedFolder const folder(root, "blockcompress");
    char const* const names[] = {"zlib", "lzma", "bzip2", "zstd"};
    std::string sample;
    for (int i = 0; sample.size() < 6000; ++i)
        sample += "record " + std::to_string(i * 7919 % 1000) + " of the sample; ";
    for (std::uint8_t selector = 0; selector < 4; ++selector) {
        auto under = std::make_shared<StringStream>();
        {
            FileStreamBlockCompress stream;
            stream.open(under);
            stream.setCompressor(fuzz::fuzzCodec(selector));
            stream.setBlockSize(4096);
            stream.setNumberOfBlocks(4);
            stream.setCompressionStart();
            stream.write(sample.data(), sample.size());
            stream.flush(0);
            stream.close(0);
        }
        folder.write(names[selector], selector, under->getBuffer());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: FuzzSeedWriter <corpus folder, e.g. tests/data/fuzz>\n";
        return 2;
    }
    fs::path const root(argv[1]);
    writeGrammarAndIntakeSeeds(root);
    writeStringParamsSeeds(root);
    writeVariantSeeds(root);
    writeXmlSeeds(root);
    writeMsgPackSeeds(root);
    writeEventFrameSeeds(root);
    writeStoreFileSeeds(root);
    writeBlockCompressSeeds(root);
    return 0;
}
