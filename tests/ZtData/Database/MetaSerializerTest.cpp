#include "ZtData/Database/MetaSerializer.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/Records/MetaArchive.h"
#include "ZtStream/StringStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace zt;

namespace {

constexpr std::uint32_t SERIALIZER_MAGIC = 0x704CBAD5;

using zt::test::TempDir;

Meta serializerItem(char const* key, uint64_t session, uint32_t v)
{
    Meta m(0, key, session);
    m.setValue(v);
    return m;
}

std::string keyName(int i)
{
    return "k" + std::to_string(i);
}

// Writes items into a new meta store file through a serializer made from `previous`.
std::shared_ptr<ObjectStoreSerializer<Meta>> writeFile(std::string const& path, std::vector<Meta> const& items,
                                                       std::shared_ptr<ObjectStoreSerializer<Meta>> previous = nullptr)
{
    ObjectStore<Meta> store;
    auto serializer = MetaSerializer().create(previous);
    store.setObjectStoreSerializer(serializer);
    std::uint32_t version = metaarchive::VERSION_10_5;
    ObjectStoreHeader header;
    store.open(File(path), SERIALIZER_MAGIC, version, header);
    for (auto const& m : items)
        store.write(m);
    store.close(0);
    return serializer;
}

std::vector<Meta> readFile(std::string const& path)
{
    ObjectStore<Meta> store;
    store.setObjectStoreSerializer(std::make_shared<MetaSerializer>());
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    store.open(File(path), SERIALIZER_MAGIC, version, header);
    std::vector<Meta> out;
    Meta m;
    while (store.read(m))
        out.push_back(m);
    return out;
}

std::string serializerPython(std::string const& script, std::string const& path)
{
    return zt::test::runCommand("/usr/bin/python3 -c \"" + script + "\" '" + path + "'");
}

} // namespace

// The header bytes as Python's struct reads them: version 1, base session id, 1024 entries of
// (id, 16-byte key, format byte) padded with zero entries; a u32 length of 19,468 in front.
TEST(MetaSerializer, HeaderLayoutAndRoundTrip)
{
    TempDir dir;
    std::string path = dir.file("meta-000000001.ztmdb");
    Meta text(0, "alias.host", 42);
    text.setValue(std::string("example"), ztText);
    std::vector<Meta> items{serializerItem("ip.src", 40, 1), serializerItem("ip.src", 41, 2), text};
    Meta asText(0, "ip.src", 43);
    asText.setValue(std::string("x"), ztText); // same name, another format: a second id
    items.push_back(asText);
    writeFile(path, items);

    std::string const script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "i=d.find(struct.pack('<IHQH',19468,1,40,1024))\n"
        "h=i+4\n"
        "e=[struct.unpack_from('<H16sB',d,h+12+19*n) for n in range(1024)]\n"
        "print(i>0, [(a,b.rstrip(b'\\\\0').decode(),c) for a,b,c in e if a], sum(1 for a,b,c in e if a==0 and b==bytes(16) and c==0))";
    EXPECT_EQ(serializerPython(script, path), "True [(1, 'ip.src', 6), (2, 'alias.host', 65), (3, 'ip.src', 65)] 1021\n");

    auto back = readFile(path);
    ASSERT_EQ(back.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(back[i].getType(), items[i].getType());
        EXPECT_EQ(back[i].getSession(), items[i].getSession());
        EXPECT_TRUE(back[i].getValue() == items[i].getValue());
    }
}

// A crash after the data reached the disk but before any flush or close of the header: the
// header written ahead of the first dependent item still reads the items back.
TEST(MetaSerializer, HeaderIsWrittenAheadOfDependentItems)
{
    auto stream = std::make_shared<StringStream>();
    Archive ar(stream, metaarchive::VERSION_10_5);
    ar.setMode(ArchiveMode::Save);
    MetaSerializer writer;
    stream->write("prefix", 6); // the header does not start at position 0 in a store file
    writer.serialize(ar, metaarchive::VERSION_10_5);
    writer.writeObject(serializerItem("ip.src", 7, 1), ar, metaarchive::VERSION_10_5);
    writer.writeObject(serializerItem("ip.dst", 8, 2), ar, metaarchive::VERSION_10_5);
    // No further serialize: what is in the stream is what a crash leaves.
    auto copy = std::make_shared<StringStream>(stream->getBuffer());
    copy->setPos(6);
    Archive in(copy, metaarchive::VERSION_10_5);
    MetaSerializer reader;
    reader.serialize(in, metaarchive::VERSION_10_5);
    Meta a;
    Meta b;
    reader.readObject(a, in, metaarchive::VERSION_10_5);
    reader.readObject(b, in, metaarchive::VERSION_10_5);
    EXPECT_EQ(a.getType(), "ip.src");
    EXPECT_EQ(a.getSession(), 7u);
    EXPECT_EQ(b.getType(), "ip.dst");
    EXPECT_EQ(b.getSession(), 8u);
}

// Damaged or unusable headers fail the open with the store errors.
TEST(MetaSerializer, UnusableHeadersAreRefused)
{
    TempDir dir;
    // Created and closed without any item: base session id stays 0.
    std::string empty = dir.file("empty.ztmdb");
    writeFile(empty, {});
    try {
        readFile(empty);
        FAIL();
    } catch (ObjectStoreHeaderError const& e) {
        EXPECT_NE(std::string(e.what()).find("Header was not serialized correctly"), std::string::npos);
    }
    // Header version 2.
    std::string v2 = dir.file("v2.ztmdb");
    writeFile(v2, {serializerItem("a", 3, 1)});
    {
        std::fstream f(v2, std::ios::in | std::ios::out | std::ios::binary);
        std::string d((std::istreambuf_iterator<char>(f)), {});
        auto pos = d.find(std::string("\x0c\x4c\x00\x00\x01\x00", 6));
        ASSERT_NE(pos, std::string::npos);
        f.seekp(static_cast<std::streamoff>(pos + 4));
        f.put('\x02');
    }
    try {
        readFile(v2);
        FAIL();
    } catch (ObjectStoreVersionError const& e) {
        EXPECT_NE(std::string(e.what()).find("Meta serializer version 2 is unsupported."), std::string::npos);
    }
}

// Ids: first key 1, same name with another format 2; a table of 511 is inherited, one of 512
// is not; the 1025th key is refused before anything is written.
TEST(MetaSerializer, KeyIdsInheritanceAndCapacity)
{
    auto fill = [](MetaSerializer& s, int n) {
        auto stream = std::make_shared<StringStream>();
        Archive ar(stream, metaarchive::VERSION_10_5);
        ar.setMode(ArchiveMode::Save);
        for (int i = 0; i < n; ++i)
            s.writeObject(serializerItem(keyName(i).c_str(), 1, 1), ar, metaarchive::VERSION_10_5);
        return stream;
    };
    MetaSerializer first;
    fill(first, 1);
    EXPECT_EQ(first.getKeyTable().left.begin()->first, 1);

    auto s511 = std::make_shared<MetaSerializer>();
    fill(*s511, 511);
    auto next = std::dynamic_pointer_cast<MetaSerializer>(MetaSerializer().create(s511));
    EXPECT_EQ(next->getKeyTable().size(), 511u);
    EXPECT_EQ(next->getBaseSessionId(), 0u);
    EXPECT_TRUE(next->isHeaderDirty());

    auto s512 = std::make_shared<MetaSerializer>();
    fill(*s512, 512);
    auto fresh = std::dynamic_pointer_cast<MetaSerializer>(MetaSerializer().create(s512));
    EXPECT_EQ(fresh->getKeyTable().size(), 0u);

    MetaSerializer full;
    auto stream = fill(full, 1024);
    Meta extra = serializerItem("one.too.many", 1, 1);
    EXPECT_FALSE(full.hasRoomFor(extra));
    EXPECT_TRUE(full.hasRoomFor(serializerItem(keyName(3).c_str(), 9, 9)));
    Archive ar(stream, metaarchive::VERSION_10_5);
    ar.setMode(ArchiveMode::Save);
    stream->setPos(stream->getBuffer().size());
    auto before = stream->getBuffer().size();
    EXPECT_THROW(full.writeObject(extra, ar, metaarchive::VERSION_10_5), MetaKeyTableFullError);
    EXPECT_EQ(stream->getBuffer().size(), before);
    EXPECT_EQ(full.getKeyTable().size(), 1024u);
}

TEST(MetaSerializer, InheritedDuplicateNamesAreWarnedAbout)
{
    auto prev = std::make_shared<MetaSerializer>();
    auto stream = std::make_shared<StringStream>();
    Archive ar(stream, metaarchive::VERSION_10_5);
    ar.setMode(ArchiveMode::Save);
    prev->writeObject(serializerItem("port", 1, 1), ar, metaarchive::VERSION_10_5);
    Meta asText(0, "port", 1);
    asText.setValue(std::string("80"), ztText);
    prev->writeObject(asText, ar, metaarchive::VERSION_10_5);
    test::LogCapture logs;
    MetaSerializer().create(prev);
    EXPECT_TRUE(logs.contains("Language", "showing multiple formats for the meta key 'port'"));
}
