#pragma once

// One packet store file of either kind, native records or pcapng blocks, each with its index side
// file and manifest; every operation goes to the store that is set.

#include "ZtCore/Assert.h"
#include "ZtData/Database/PacketManifest.h"
#include "ZtData/Database/PacketRecord.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/ObjectStore/ObjectStorePCap.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>

namespace zt {

using PacketZtpIndex = ObjectStoreIndex<ObjectStore<PacketData>, PacketManifest, NullObjectStoreIndexHeader<PacketData>>;
using PacketPCapIndex = ObjectStoreIndex<ObjectStorePCap, PacketManifest, NullObjectStoreIndexHeader<PacketData>>;

class PacketIndexRedirect {
public:
    using Object = PacketRecord;
    using Notify = std::function<void(unsigned int, PacketRecord&)>;

    StoreLogSignal logSignal;

    explicit PacketIndexRedirect(std::unique_ptr<PacketZtpIndex> store);
    explicit PacketIndexRedirect(std::unique_ptr<PacketPCapIndex> store);
    ~PacketIndexRedirect();
    PacketIndexRedirect(PacketIndexRedirect const&) = delete;
    PacketIndexRedirect& operator=(PacketIndexRedirect const&) = delete;

    void log(LogLevel level, std::string const& module, std::string const& text) { logSignal(level, module, text); }
    bool isPCap() const { return _pcap != nullptr; }

    template <class Header>
    bool open(File const& file, std::uint32_t magic, std::uint32_t& version, Header& header)
    {
        return _ztp ? _ztp->open(file, magic, version, header) : _pcap->open(file, magic, version, header);
    }
    template <class Header>
    bool open(File const& file, std::uint32_t magic, std::uint32_t& version, Header& header, HugeBuffer&& buffer)
    {
        return _ztp ? _ztp->open(file, magic, version, header, std::move(buffer))
                    : _pcap->open(file, magic, version, header, std::move(buffer));
    }
    bool isOpen() const { return _ztp ? _ztp->isOpen() : _pcap->isOpen(); }
    void close(std::uint32_t flags) { _ztp ? _ztp->close(flags) : _pcap->close(flags); }
    void flush(std::uint32_t flags) { _ztp ? _ztp->flush(flags) : _pcap->flush(flags); }
    void remove() { _ztp ? _ztp->remove() : _pcap->remove(); }
    bool validateAndFix() { return _ztp ? _ztp->validateAndFix() : _pcap->validateAndFix(); }
    std::uint32_t getFlags() const { return _ztp ? _ztp->getFlags() : _pcap->getFlags(); }
    void setFlags(std::uint32_t flags) { _ztp ? _ztp->setFlags(flags) : _pcap->setFlags(flags); }
    void setIndexFlags(std::uint32_t flags) { _ztp ? _ztp->setIndexFlags(flags) : _pcap->setIndexFlags(flags); }
    std::uint32_t getIndexFlags() const { return _ztp ? _ztp->getIndexFlags() : _pcap->getIndexFlags(); }
    void setIndexFidelity(std::uint16_t f) { _ztp ? _ztp->setIndexFidelity(f) : _pcap->setIndexFidelity(f); }
    void setCompressionLevel(int level) { _ztp ? _ztp->setCompressionLevel(level) : _pcap->setCompressionLevel(level); }
    void setCompressedBlockCount(std::uint16_t n)
    {
        _ztp ? _ztp->setCompressedBlockCount(n) : _pcap->setCompressedBlockCount(n);
    }
    void setHashDir(File const& dir) { _ztp ? _ztp->setHashDir(dir) : _pcap->setHashDir(dir); }
    void setWriteCacheSize(std::uint32_t size) { _ztp ? _ztp->setWriteCacheSize(size) : _pcap->setWriteCacheSize(size); }
    boost::posix_time::ptime getCreationTime() const
    {
        return _ztp ? _ztp->getCreationTime() : _pcap->getCreationTime();
    }
    PacketManifest& getManifest() { return _ztp ? _ztp->getManifest() : _pcap->getManifest(); }
    std::uint32_t total() const { return _ztp ? _ztp->total() : _pcap->total(); }
    std::uint64_t size(bool storeOnly) const { return _ztp ? _ztp->size(storeOnly) : _pcap->size(storeOnly); }
    std::uint64_t sizeOnDisk(bool storeOnly) const
    {
        return _ztp ? _ztp->sizeOnDisk(storeOnly) : _pcap->sizeOnDisk(storeOnly);
    }
    void trim(std::uint32_t count) { _ztp ? _ztp->trim(count) : _pcap->trim(count); }
    void retrieveWriteCacheBuffer(HugeBuffer& out)
    {
        _ztp ? _ztp->retrieveWriteCacheBuffer(out) : _pcap->retrieveWriteCacheBuffer(out);
    }

    std::uint32_t read(std::uint32_t position, PacketData& packet)
    {
        return _ztp ? _ztp->read(position, packet) : _pcap->read(position, packet);
    }
    // Reads a run; each packet goes to notify (with its position), then to out.
    template <class OutputIterator>
    std::uint32_t read(std::uint32_t position, std::uint32_t count, Notify const& notify, OutputIterator& out)
    {
        Sink<OutputIterator> sink{&notify, &out, position};
        return _ztp ? _ztp->read(position, count, {}, sink) : _pcap->read(position, count, {}, sink);
    }
    // A pcapng store has no stored-length measure for an in-place rewrite: refused there.
    std::uint32_t write(std::uint32_t position, PacketData const& packet);
    template <class Iterator>
    std::uint32_t write(Iterator first, Iterator last)
    {
        return _ztp ? _ztp->write(first, last) : _pcap->write(first, last);
    }
    template <class PositionIterator>
    void cache(PositionIterator first, PositionIterator last)
    {
        _ztp ? _ztp->cache(first, last) : _pcap->cache(first, last);
    }

private:
    // Receives the stored packets of a run read and hands each on as the engine's object.
    template <class OutputIterator>
    struct Sink {
        Notify const* notify;
        OutputIterator* out;
        std::uint32_t position;

        Sink& operator*() { return *this; }
        Sink& operator++() { return *this; }
        Sink& operator=(PacketData&& packet)
        {
            PacketRecord record(packet);
            if (*notify)
                (*notify)(position, record);
            ++position;
            if constexpr (requires { typename OutputIterator::container_type; })
                **out = typename OutputIterator::container_type::value_type(record);
            else
                **out = record;
            ++*out;
            return *this;
        }
    };

    std::unique_ptr<PacketZtpIndex> _ztp;
    std::unique_ptr<PacketPCapIndex> _pcap;
    boost::signals2::connection _connection;
};

} // namespace zt
