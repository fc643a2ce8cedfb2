#pragma once

// Entry functions of the fuzz targets over the data layer's outside bytes: raw log lines taken in as
// log events, damaged store files opened read-only and checked, and hash side files extended. Shared with the tests that
// replay their corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreIntegrity.h"
#include "ZtData/ObjectStore/ObjectStorePCap.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtStream/Archive.h"
#include "ZtStream/Serialization.h"
#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zt::fuzz {

// A raw log line taken in as the syslog intake does. An accepted line must give a record that its
// reader accepts; the bytes themselves, read as a stored record, must be refused or read safely.
inline void fuzzLogIntake(std::string const& text)
{
    modules::PacketDataSink sink;
    PacketData packet;
    bool accepted = false;
    try {
        accepted = PacketData::createZtLog(sink, packet, text, 1700000000);
    } catch (Exception const&) {
        return;
    }
    LogEventMetaVisitor visitor;
    if (accepted && !visitor.read(packet.getData(), packet.getDataSize()))
        finding("an accepted log line gives a record that does not read back");
    LogEventMetaVisitor stored;
    (void)stored.read(reinterpret_cast<uint8_t const*>(text.data()), text.size());
    LogEventMetaVisitor forwarded;
    forwarded.handleZt5424(text.data(), text.data() + text.size());
}

// The record of the store files the fuzz target opens: a number and a text.
struct FuzzStoreRecord {
    std::uint32_t id = 0;
    std::string text;

    void serialize(Archive& archive, std::uint32_t)
    {
        archive & id;
        archive & text;
    }
    // The length-prefixed form of stores in the length optimisation mode.
    void serializeWithLength(Archive& archive, std::uint32_t version)
    {
        std::uint32_t length = static_cast<std::uint32_t>(8 + text.size());
        archive & length;
        serialize(archive, version);
    }
};

// The magic number of the fuzzed store files.
inline constexpr std::uint32_t fuzzStoreMagic = 0x704CBAD5;

namespace detail {

// A scratch file of the process, removed when it goes out of scope.
class FuzzScratchFile {
public:
    explicit FuzzScratchFile(std::string const& bytes)
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        std::filesystem::path const base = root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                                                            : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        _path = (base / ("zt-fuzz-store-" + std::to_string(::getpid()))).string();
        std::ofstream(_path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~FuzzScratchFile()
    {
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
    }
    FuzzScratchFile(FuzzScratchFile const&) = delete;
    FuzzScratchFile& operator=(FuzzScratchFile const&) = delete;

    std::string const& path() const { return _path; }

private:
    std::string _path;
};

template <class Store, class Object>
void readStore(Store& store, File const& file, std::uint32_t magic)
{
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    try {
        if (!store.open(file, magic, version, header))
            return;
        Object object;
        for (int i = 0; i < 1000 && store.read(object); ++i) {
        }
    } catch (Exception const&) {
    }
}

} // namespace detail

// A store file as found on disk, possibly damaged: opened read-only as an object store and as a
// packet store and read through, and walked by the integrity check. The first byte chooses whether
// the check only reads the header and whether it accepts every repair; once repairs were offered and
// accepted, a second check must find the file sound.
inline void fuzzStoreFile(std::string const& bytes)
{
    Selected const input = select(bytes);
    detail::FuzzScratchFile const scratch{std::string(input.data)};
    File const file(scratch.path());
    std::uint32_t const readOnly = ObjectStoreFlags::OPEN_READ_ONLY | ObjectStoreFlags::OPEN_EXISTING_ONLY;
    {
        ObjectStore<FuzzStoreRecord> store(readOnly);
        detail::readStore<ObjectStore<FuzzStoreRecord>, FuzzStoreRecord>(store, file, fuzzStoreMagic);
    }
    {
        ObjectStorePCap store(readOnly);
        detail::readStore<ObjectStorePCap, PacketData>(store, file, 0);
    }
    try {
        (void)getObjectStoreCreationDate(file);
    } catch (Exception const&) {
    }

    bool const headerOnly = input.selector & 1;
    bool const repair = input.selector & 2;
    // A fault the check stops at (a damaged header) has no repair; the others are questions.
    bool asked = false;
    auto const answer = [repair, &asked](IntegrityData& report, void*) {
        if (report.status == 0 && !report.stop)
            asked = true;
        if (report.status == 0 && repair)
            report.fix = true;
    };
    try {
        (void)verifyObjectStoreIntegrity(file, answer, nullptr, headerOnly);
    } catch (Exception const&) {
        // Only a file that cannot be opened at all is refused with an error.
    }
    if (!repair || headerOnly || !asked)
        return;
    bool sound = false;
    try {
        sound = verifyObjectStoreIntegrity(file, [](IntegrityData&, void*) {}, nullptr, false);
    } catch (Exception const& e) {
        finding("a repaired store file cannot be checked again: " + e.message());
    }
    if (!sound)
        finding("a repaired store file is still found faulty");
}

// An existing hash side file, read before a record is appended to it: the append ends in one of
// the system's errors and leaves the file as it was, or leaves a document that reads back and
// holds the new record.
inline void fuzzHashRecord(std::string const& bytes)
{
    detail::FuzzScratchFile const scratch{bytes};
    auto const content = [&scratch] {
        std::ifstream in(scratch.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ProtectedHashInfo<Sha1KeyHash> hash;
    hash.setFileName("fuzz-source");
    hash.update(bytes.data(), bytes.size());
    hash.finalize();
    try {
        hash.writeInfoToFile(scratch.path());
    } catch (Exception const&) {
        if (content() != bytes)
            finding("a side file that was refused was changed");
        return;
    }
    std::string text = content();
    try {
        XmlDocument::create()->load(std::string(text));
    } catch (Exception const& e) {
        finding("an extended side file does not read back: " + e.message());
    }
    if (text.find("hexHash=\"" + hash.getHexHash() + "\"") == std::string::npos)
        finding("an extended side file lacks the new record");
    std::error_code ignored;
    std::filesystem::remove(scratch.path() + ".tmp", ignored);
}

} // namespace zt::fuzz
