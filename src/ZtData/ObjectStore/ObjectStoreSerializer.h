#pragma once

// How a store turns one object into bytes of its data area: a size prefix of the width the flags
// choose and the record's bytes, optionally gzip-compressed and XOR-obfuscated; or, in the length
// optimisation mode, the record's own length-prefixed form. A serializer may keep state of its own
// in the file header.

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtStream/Archive.h"
#include "ZtStream/Endian.h"
#include "ZtStream/Stream.h"
#include "ZtStream/StringStream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

namespace detail {

// Records offer serialize(archive, version) or serialize(archive) (version from the archive).
template <class Object, class Archive>
void serializeRecord(Object& object, Archive& archive, std::uint32_t version)
{
    archive.setVersion(version);
    if constexpr (requires { object.serialize(archive, version); })
        object.serialize(archive, version);
    else
        object.serialize(archive);
}

template <class Object, class Archive>
void serializeRecordWithLength(Object& object, Archive& archive, std::uint32_t version)
{
    archive.setVersion(version);
    if constexpr (requires { object.serializeWithLength(archive, version); })
        object.serializeWithLength(archive, version);
    else
        object.serializeWithLength(archive);
}

// The fixed one-byte key of the XOR obfuscation.
inline constexpr unsigned char OBFUSCATION_KEY = 0x5A;

} // namespace detail

template <class Object>
class ObjectStoreSerializer {
public:
    virtual ~ObjectStoreSerializer() = default;
    virtual std::shared_ptr<ObjectStoreSerializer<Object>> create(std::shared_ptr<ObjectStoreSerializer<Object>>) const = 0;
    virtual void setFlags(std::uint32_t) {}
    virtual void readObject(Object& object, Archive& archive, std::uint32_t version) = 0;
    virtual void writeObject(Object const& object, Archive& archive, std::uint32_t version) = 0;
    // The serializer's own state in the header; none by default.
    virtual void serialize(Archive&, std::uint32_t) {}
};

template <class Object>
class DefaultObjectStoreSerializer : public ObjectStoreSerializer<Object> {
public:
    DefaultObjectStoreSerializer() = default;

    std::shared_ptr<ObjectStoreSerializer<Object>> create(std::shared_ptr<ObjectStoreSerializer<Object>>) const override
    {
        return std::make_shared<DefaultObjectStoreSerializer<Object>>();
    }

    void setFlags(std::uint32_t flags) override
    {
        if (flags & ObjectStoreFlags::LENGTH_OPTIMIZATION_MODE) {
            _lengthOptimization = true;
            if (flags & (ObjectStoreFlags::COMPRESSION_GZIP | ObjectStoreFlags::ENCRYPTION_SIMPLE |
                         ObjectStoreFlags::ENCRYPTION_AES_128))
                ThrowException(ObjectStoreError(fi18n("Invalid flags with LENGTH_OPTIMIZATION_MODE, no compression or "
                                                      "encryption is allowed"),
                                                "ObjectStore", 6),
                               __PRETTY_FUNCTION__, __LINE__);
        } else {
            // Nothing here encrypts: a store asking for it would keep its data in the clear.
            if (flags & ObjectStoreFlags::ENCRYPTION_AES_128)
                ThrowException(ObjectStoreError(fi18n("ENCRYPTION_AES_128 is not supported, the objects would be "
                                                      "stored unencrypted"),
                                                "ObjectStore", 6),
                               __PRETTY_FUNCTION__, __LINE__);
            _lengthOptimization = false;
            _scratch = std::make_shared<StringStream>();
        }
        _flags = flags;
    }

    // The object's bytes reach the stream in one write: on an unbuffered file one system call.
    void writeObject(Object const& object, Archive& archive, std::uint32_t version) override
    {
        auto& record = const_cast<Object&>(object);
        StreamPtr target = archive.getStream();
        stage(record, archive, version);
        Stream& out = *target;
        if (_lengthOptimization) {
            std::string const& bytes = _scratch->getBuffer();
            out.write(bytes.data(), bytes.size());
            return;
        }
        _buffer1 = _scratch->getBuffer();
        if (_flags & ObjectStoreFlags::COMPRESSION_GZIP) {
            if (!gzip().compress(_buffer1, _buffer2, 0))
                ThrowException(ObjectStoreError(fi18n("Unable to compress an object"), "ObjectStore", 7),
                               __PRETTY_FUNCTION__, __LINE__);
            _buffer1.swap(_buffer2);
        }
        if (_flags & ObjectStoreFlags::ENCRYPTION_SIMPLE)
            for (char& c : _buffer1)
                c = static_cast<char>(static_cast<unsigned char>(c) ^ detail::OBFUSCATION_KEY);
        std::size_t const n = _buffer1.size();
        unsigned int const width = objectSizePrefixWidth(_flags);
        std::uint64_t const limit = width == 2 ? 0xFFFFu : width == 1 ? 0xFFu : 0xFFFFFFFFu;
        if (n == 0 || n > limit)
            ThrowException(ObjectStoreError(fi18n("Object of %1% bytes does not fit a size prefix of %2% bytes", n, width),
                                            "ObjectStore", 7),
                           __PRETTY_FUNCTION__, __LINE__);
        // The size prefix as Stream::writeBinary writes it, followed by the payload.
        _buffer2.resize(width);
        if (width == 2)
            serialize(_buffer2.data(), static_cast<unsigned short>(n));
        else if (width == 1)
            _buffer2[0] = static_cast<char>(n);
        else
            serialize(_buffer2.data(), static_cast<unsigned int>(n));
        _buffer2.append(_buffer1);
        out.write(_buffer2.data(), _buffer2.size());
    }

    void readObject(Object& object, Archive& archive, std::uint32_t version) override
    {
        if (_lengthOptimization) {
            detail::serializeRecordWithLength(object, archive, version);
            return;
        }
        StreamPtr source = archive.getStream();
        Stream& in = *source;
        unsigned int const width = objectSizePrefixWidth(_flags);
        std::uint32_t n = 0;
        std::size_t const got = readObjectSizePrefix(in, width, n);
        if (got < width)
            ThrowException(ObjectStoreError(fi18n("Unexpected EOF encountered in stream reading object size %1%.  Please "
                                                  "run \"ZtConsole dbcheck\" on this file.",
                                                  got),
                                            "ObjectStore", 2),
                           __PRETTY_FUNCTION__, __LINE__);
        if (n == 0)
            ThrowException(ObjectStoreError(fi18n("Object has an invalid size of zero.  Please run \"ZtConsole dbcheck\" "
                                                  "on this file."),
                                            "ObjectStore", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        if (in.read(_buffer1, n) < n)
            ThrowException(ObjectStoreError(fi18n("Unexpected EOF encountered in stream reading object.  Please run "
                                                  "\"ZtConsole dbcheck\" on this file."),
                                            "ObjectStore", 2),
                           __PRETTY_FUNCTION__, __LINE__);
        if (_flags & ObjectStoreFlags::ENCRYPTION_SIMPLE)
            for (char& c : _buffer1)
                c = static_cast<char>(static_cast<unsigned char>(c) ^ detail::OBFUSCATION_KEY);
        if (_flags & ObjectStoreFlags::COMPRESSION_GZIP) {
            if (!gzip().decompress(_buffer1, _buffer2))
                ThrowException(ObjectStoreError(fi18n("Unable to decompress an object.  Please run \"ZtConsole dbcheck\" "
                                                      "on this file."),
                                                "ObjectStore", 7),
                               __PRETTY_FUNCTION__, __LINE__);
            _buffer1.swap(_buffer2);
        }
        if (!_scratch)
            _scratch = std::make_shared<StringStream>();
        _scratch->setBuffer(std::move(_buffer1));
        _buffer1.clear();
        archive.setStream(_scratch);
        try {
            detail::serializeRecord(object, archive, version);
        } catch (...) {
            archive.setStream(source);
            throw;
        }
        archive.setStream(source);
    }

private:
    // Serializes the record into _scratch; the archive is bound to its stream again afterwards.
    void stage(Object& record, Archive& archive, std::uint32_t version)
    {
        StreamPtr target = archive.getStream();
        if (!_scratch)
            _scratch = std::make_shared<StringStream>();
        _scratch->clear();
        archive.setStream(_scratch);
        try {
            if (_lengthOptimization)
                detail::serializeRecordWithLength(record, archive, version);
            else
                detail::serializeRecord(record, archive, version);
        } catch (...) {
            archive.setStream(target);
            throw;
        }
        archive.setStream(target);
    }

    // Made on the first gzip object and kept: its zlib states are reset per object, not rebuilt.
    GzipMemberCodec& gzip()
    {
        if (!_gzip)
            _gzip = std::make_unique<GzipMemberCodec>();
        return *_gzip;
    }

    std::uint32_t _flags = 0;
    bool _lengthOptimization = false;
    std::string _buffer1;
    std::string _buffer2;
    std::shared_ptr<StringStream> _scratch;
    std::unique_ptr<GzipMemberCodec> _gzip;
};

template <class Object>
using ObjectStoreSerializerPtr = std::shared_ptr<ObjectStoreSerializer<Object>>;

} // namespace zt
