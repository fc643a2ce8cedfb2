#pragma once

// Incremental key hashes (SHA-256, SHA-1, MD5) with an initialised / updated / finalised life cycle,
// and hash records: an XML file that keeps, per hash computed over a data file, its times, value,
// source, host and algorithm.

#include "ZtUtils/Crypto/EVPMD.h"
#include "ZtUtils/Crypto/Md5.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ctime>
#include <memory>
#include <string>

namespace zt {

class XmlDocument;

template <class Impl>
class ZtKeyHash {
public:
    virtual ~ZtKeyHash() = default;

    void init()
    {
        if (!(_state & INITIALIZED)) {
            impl().initWorker();
            _state |= INITIALIZED;
        }
    }
    void update(void const* data, unsigned long size)
    {
        if (!(_state & INITIALIZED)) {
            impl().initWorker();
            _state |= INITIALIZED;
        }
        impl().updateWorker(data, size);
        _state |= UPDATED;
    }
    void finalize()
    {
        if (!(_state & FINALIZED)) {
            impl().finalizeWorker();
            _state |= FINALIZED;
        }
    }
    void reset() { _state = 0; }
    std::string getHexHash() const;
    void getHashString(std::string& out) const
    {
        unsigned long n = 0;
        unsigned char const* p = impl().getHash(n);
        out.assign(reinterpret_cast<char const*>(p), n);
    }
    bool isInitialized() const { return _state & INITIALIZED; }
    bool isUpdated() const { return _state & UPDATED; }
    bool isFinalized() const { return _state & FINALIZED; }

private:
    static constexpr std::uint8_t INITIALIZED = 1, UPDATED = 2, FINALIZED = 4;
    Impl& impl() { return static_cast<Impl&>(*this); }
    Impl const& impl() const { return static_cast<Impl const&>(*this); }
    std::uint8_t _state = 0;
};

namespace detail {
std::string hexUpper(unsigned char const* bytes, unsigned long count);
}

template <class Impl>
std::string ZtKeyHash<Impl>::getHexHash() const
{
    unsigned long n = 0;
    unsigned char const* p = impl().getHash(n);
    return detail::hexUpper(p, n);
}

template <class Concrete>
class EVPKeyHash : public ZtKeyHash<EVPKeyHash<Concrete>> {
public:
    EVPKeyHash() { reset(); }
    void reset()
    {
        ZtKeyHash<EVPKeyHash<Concrete>>::reset();
        std::fill(std::begin(_result), std::end(_result), 0);
    }
    virtual void initWorker() = 0;
    virtual void finalizeWorker() { _context.Final(_result, nullptr); }
    void updateWorker(void const* data, unsigned long size) { _context.Update(data, size); }
    unsigned char const* getHash(unsigned long& count) const
    {
        count = static_cast<unsigned long>(_context.Size());
        return _result;
    }

protected:
    unsigned char _result[64] = {};
    openssl::EVPMD _context;
};

class Sha256KeyHash : public EVPKeyHash<Sha256KeyHash> {
public:
    void initWorker() override;
    static std::string const& getHashName();
};

class Sha1KeyHash : public EVPKeyHash<Sha1KeyHash> {
public:
    void initWorker() override;
    static std::string const& getHashName();
};

class Md5KeyHash : public ZtKeyHash<Md5KeyHash> {
public:
    Md5KeyHash() { reset(); }
    void reset();
    virtual void initWorker() { _md5 = Md5(); }
    virtual void finalizeWorker();
    void updateWorker(void const* data, unsigned long size);
    unsigned char const* getHash(unsigned long& count) const
    {
        count = 16;
        return _result;
    }
    static std::string const& getHashName();

private:
    unsigned char _result[16] = {};
    Md5 _md5;
};

// One entry of a hash record file.
class ZtHashInfo {
public:
    virtual ~ZtHashInfo() = default;
    void setFileName(std::string const& name) { _source = name; }
    void setHashName(std::string const& name) { _algorithm = name; }
    void start();
    void stop();
    // Appends one "Hash" entry to the record file, creating file and directory when missing.
    void writeToFile(std::string const& recordPath, std::string const& hexHash) const;
    std::unique_ptr<XmlDocument> getHashInfo(std::string const& hexHash, std::unique_ptr<XmlDocument>&& doc) const;

private:
    std::string _source;
    std::time_t _startTime = 0;
    std::time_t _endTime = 0;
    std::string _computer;
    std::string _algorithm;
};

// A key hash that notes when it ran and writes its record.
template <class KeyHash>
class ProtectedHashInfo : public KeyHash {
public:
    ProtectedHashInfo() { _info.setHashName(KeyHash::getHashName()); }
    void setFileName(std::string const& name) { _info.setFileName(name); }
    void initWorker() override
    {
        _info.start();
        KeyHash::initWorker();
    }
    void finalizeWorker() override
    {
        KeyHash::finalizeWorker();
        _info.stop();
    }
    void writeInfoToFile(std::string const& recordPath) const { _info.writeToFile(recordPath, this->getHexHash()); }

private:
    ZtHashInfo _info;
};

} // namespace zt
