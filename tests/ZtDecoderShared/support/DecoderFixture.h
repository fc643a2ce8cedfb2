#pragma once

// A decoder over an open database in a scratch folder, with the import and null devices (or an
// import device of the test's own), and builders of packet import data.

#include "support/WaitFor.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceNull.h"
#include "ZtDecoderShared/CaptureOptions.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"
#include "../../support/LogCapture.h"
#include "ZtUtils/Threads/MemPages.h"
#include "support/ScriptedCaptureDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zt::test {


/// Packet `i` of an import: an Ethernet/IPv4/TCP frame whose payload length varies with i.
inline PacketData frame(std::size_t i)
{
    std::vector<std::uint8_t> const bytes = ipFrame(6, uint16_t(80 + i % 7), 10 + i % 50);
    PacketData packet;
    packet.setData(bytes.data(), bytes.size(), true);
    packet.setMedium(PacketData::MEDIUM_ETHERNET);
    packet.setTimestamp(uint32_t(1700000000 + i), 0);
    return packet;
}

inline std::string records(std::vector<PacketData>& packets, unsigned version)
{
    StringStream out;
    OutputArchive archive(out, version);
    for (PacketData& packet : packets) {
        packet.serialize(archive);
    }
    return out.getBuffer();
}

/// `count` packet records in the archive form of the given version.
inline std::string packetRecords(std::size_t count, unsigned version)
{
    std::vector<PacketData> packets;
    for (std::size_t i = 0; i < count; ++i) {
        packets.push_back(frame(i));
    }
    return records(packets, version);
}

/// One control packet carrying the parameter list `params`.
inline std::string controlRecord(std::string const& params, unsigned version)
{
    std::vector<PacketData> packets(1);
    PacketData::createZtPacket(packets[0], params, true, 0);
    return records(packets, version);
}

struct DecoderSizes {
    unsigned parseThreads = 2;
    unsigned packetPages = 32;
    unsigned packetPageKiB = 4;
    unsigned sessionPages = 1000;
    unsigned sessionPageKiB = 4;
};

class DecoderFixture : public ::testing::Test {
protected:
    using Sizes = DecoderSizes;

    static void SetUpTestSuite() { MemPages::setEnableHugePages(false); } // never drop the host's caches

    void TearDown() override { _decoder.reset(); }

    /// A set-up decoder (a `D`) with the import device (or `import`) and the null device.
    template <class D = Decoder>
    void make(CaptureMode mode = CaptureMode::NETWORK, bool openDatabase = true, Sizes const& s = {},
              std::shared_ptr<CaptureDeviceImport> import = nullptr, std::vector<CaptureDevicePtr> const& more = {})
    {
        _decoder.reset();
        _database = std::make_unique<AssemblerDatabase>();
        if (openDatabase) {
            _database->open(dirs("p"), dirs("m"), dirs("s"), false);
        }
        _collection = std::make_unique<DataCollection>("default", _database.get(), _collectionLanguage);
        _collections.clear();
        _collections.assign_and_push("default", _collection.get());
        _options.captureMode = mode;
        std::vector<CaptureDevicePtr> devices{import != nullptr ? import : std::make_shared<CaptureDeviceImport>(),
                                              std::make_shared<CaptureDeviceNull>()};
        devices.insert(devices.end(), more.begin(), more.end());
        _decoder = std::make_unique<D>(File(_tmp.path().string()), "decoder.dat", _options,
                                       std::make_unique<CaptureWorkers>(devices), _contentPath, "logdecoder");
        _decoder->init(_collection.get());
        _decoder->setupFirstTime(s.parseThreads, s.packetPages, s.packetPageKiB, s.sessionPages, s.sessionPageKiB, 0,
                                 70, 0, "", "", _collections);
        _decoder->ready();
    }

    static CaptureOptions nullOptions()
    {
        CaptureOptions options;
        options.adapters = std::string(CaptureDeviceNull::NULL_NAME) + "," + CaptureDeviceNull::NULL_DESC;
        return options;
    }

    /// The node's options of an import: only the capture buffer matters here.
    static CaptureOptions importOptions()
    {
        CaptureOptions options;
        options.bufferSizeMb = 4;
        return options;
    }

    /// Every page of both pools waits in pipeline 0.
    void expectAllPagesHome()
    {
        PipelinePoolManager& m = _decoder->captureSystem().getPoolManager();
        for (uint32_t pool : {PCS::PACKET_POOL, PCS::SESSION_POOL}) {
            EXPECT_EQ(m.size(pool, 0), m.capacity(pool)) << "pool " << pool;
            for (uint32_t p = 1; p < m.pipelines(pool); ++p) {
                EXPECT_EQ(m.size(pool, p), 0u) << "pool " << pool << " pipeline " << p;
            }
        }
    }

    DbStorageLocations dirs(std::string const& name) const
    {
        return DbDirectory::parseLocations(_tmp.file(name), "MB", tier::Hot);
    }

    TempDir _tmp;
    std::unique_ptr<AssemblerDatabase> _database;
    std::unique_ptr<DataCollection> _collection;
    DataCollectionMap _collections;
    DecoderOptions _options;
    std::unique_ptr<Decoder> _decoder;
    /// The parsers' content and the collection's meta-key language of the next make().
    std::string _contentPath;
    Language* _collectionLanguage = nullptr;
};

} // namespace zt::test
