#pragma once

// Puts a fixed-record store file (one record type on disk) behind the operations the rolling
// database calls on its stores: batch appends, reads into any output (vector elements, pointers,
// inserters of a record type built from the stored one) and the read-ahead hint.

#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace zt {

template <class RecordT, class StoreT>
class FixedRecordStore {
public:
    using Object = RecordT;
    using Notify = std::function<void(unsigned int, RecordT&)>;

    StoreLogSignal logSignal;

    FixedRecordStore()
    {
        _connection = _store.logSignal.connect(
            [this](LogLevel level, std::string const& module, std::string const& text) { logSignal(level, module, text); });
    }
    ~FixedRecordStore() { _connection.disconnect(); }
    FixedRecordStore(FixedRecordStore const&) = delete;
    FixedRecordStore& operator=(FixedRecordStore const&) = delete;

    void setFlags(unsigned int flags) { _store.setFlags(flags); }
    void setHashDir(File const& dir) { _store.setHashDir(dir); }
    void setWriteCacheSize(unsigned int size) { _store.setWriteCacheSize(size); }

    template <class Header>
    bool open(File const& file, unsigned int magic, unsigned int& version, Header& header)
    {
        return _store.open(file, magic, version, header);
    }
    template <class Header>
    bool open(File const& file, unsigned int magic, unsigned int& version, Header& header, HugeBuffer&& buffer)
    {
        return _store.open(file, magic, version, header, std::move(buffer));
    }
    void close(unsigned int flags) { _store.close(flags); }
    void flush(unsigned int flags) { _store.flush(flags); }
    void remove() { _store.remove(); }
    bool validateAndFix() { return _store.validateAndFix(); }
    void trim(unsigned int n) { _store.trim(n); }
    void retrieveWriteCacheBuffer(HugeBuffer& out) { _store.retrieveWriteCacheBuffer(out); }

    bool isOpen() const { return _store.isOpen(); }
    unsigned int total() const { return _store.total(); }
    unsigned int getFlags() const { return _store.getFlags(); }
    boost::posix_time::ptime getCreationTime() const { return _store.getCreationTime(); }
    auto& getManifest() { return _store.getManifest(); }
    std::uint64_t size(bool recordedOnly) const { return _store.size(recordedOnly); }
    std::uint64_t sizeOnDisk(bool recordedOnly) const { return _store.sizeOnDisk(recordedOnly); }
    StoreT& getStore() { return _store; }

    unsigned int write(RecordT const& record) { return _store.write(record); }
    unsigned int write(unsigned int n, RecordT const& record) { return _store.write(n, record); }
    // Appends the range; returns the position of its first record.
    template <class Iterator>
    unsigned int write(Iterator first, Iterator last)
    {
        unsigned int const position = _store.total();
        for (; first != last; ++first)
            _store.write(static_cast<RecordT const&>(*first));
        return position;
    }

    unsigned int read(unsigned int n, RecordT& record)
    {
        RecordT* out = &record;
        return read(n, 1, Notify(), out);
    }
    template <class OutputIterator>
    unsigned int read(unsigned int first, unsigned int count, Notify const& notify, OutputIterator& out)
    {
        using Stored = typename StoreT::Object;
        std::vector<Stored> records(count);
        Stored* into = records.data();
        unsigned int const n = _store.read(first, count, typename StoreT::Notify(), into);
        for (unsigned int i = 0; i < n; ++i) {
            RecordT record(records[i]);
            if (notify)
                notify(first + i, record);
            assign(out, record);
            ++out;
        }
        return n;
    }

    // The read-ahead of a fixed-record file: the first listed record is read, leaving the stream there.
    template <class PositionIterator>
    void cache(PositionIterator first, PositionIterator last)
    {
        if (!(first != last))
            return;
        RecordT record;
        read(*first, record);
    }

private:
    template <class OutputIterator>
    static void assign(OutputIterator& out, RecordT const& record)
    {
        if constexpr (requires { typename OutputIterator::container_type; })
            *out = typename OutputIterator::container_type::value_type(record);
        else
            *out = record;
    }

    StoreT _store;
    boost::signals2::connection _connection;
};

} // namespace zt
