#include "ZtData/ObjectStore/ObjectStorePCap.h"

namespace zt {

namespace {
constexpr std::uint32_t SECTION_TYPE = 0x0A0D0D0A;
constexpr std::uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr std::uint32_t INTERFACE_TYPE = 1;
constexpr std::uint32_t PACKET_TYPE = 6;
constexpr std::uint32_t PACKET_RECORD_SIZE = 28;
} // namespace

ObjectStorePCap::ObjectStorePCap(std::uint32_t flags) : _flags1(flags & ~ObjectStoreFlags::BLOCK_COMPRESS_MASK) {}

ObjectStorePCap::~ObjectStorePCap()
{
    try {
        close(0);
    } catch (std::exception const& e) {
        logSignal(LogLevel::Failure, "ObjectStorePCap", e.what());
    } catch (...) {
        logSignal(LogLevel::Failure, "ObjectStorePCap", "Unknown exception in destructor");
    }
}

void ObjectStorePCap::setFlags(std::uint32_t flags)
{
    if (isOpen())
        ThrowException(ObjectStoreError(fi18n("Cannot change flags with an open object store"), "ObjectStorePCap", 4),
                       __PRETTY_FUNCTION__, __LINE__);
    if (flags & ObjectStoreFlags::BLOCK_COMPRESS_MASK) {
        logSignal(LogLevel::Warning, "PCapNG", fi18n("Compression is not supported for PCapNG, ignoring setting"));
        flags &= ~ObjectStoreFlags::BLOCK_COMPRESS_MASK;
    }
    _flags1 = flags;
}

void ObjectStorePCap::headerError(std::string const& text, int code)
{
    ThrowException(ObjectStoreHeaderError(text, _pathname.getBaseName(), code), __PRETTY_FUNCTION__, __LINE__);
}

void ObjectStorePCap::packetError(std::string const& text, int code)
{
    ThrowException(ObjectStoreError(text, "ObjectStorePCap", code), __PRETTY_FUNCTION__, __LINE__);
}

bool ObjectStorePCap::open(File const& file, std::uint32_t, std::uint32_t& version, ObjectStoreHeader& header)
{
    return openWithHeader(file, version, header, nullptr);
}

bool ObjectStorePCap::open(File const& file, std::uint32_t, std::uint32_t& version, ObjectStoreHeader& header,
                           HugeBuffer&& buffer)
{
    return openWithHeader(file, version, header, &buffer);
}

bool ObjectStorePCap::openWithHeader(File const& file, std::uint32_t& version, ObjectStoreHeader& header,
                                     HugeBuffer* buffer)
{
    auto scratch = std::make_shared<StringStream>();
    _archive.setStream(scratch);
    _archive.setMode(ArchiveMode::Save);
    header.serialize(_archive, version);
    StreamPos headerPos = 0;
    bool r = false;
    try {
        r = openStore(file, version, scratch->getBuffer(), headerPos, buffer);
        if (r) {
            _archive.setStream(_stream);
            _archive.setMode(ArchiveMode::Load);
            _archive.setVersion(_version);
            _stream->setPos(headerPos);
            header.serialize(_archive, _version);
            _stream->setPos(_obj0FileOffset);
        }
    } catch (...) {
        _readOnly = true;
        close(0);
        throw;
    }
    return r;
}

bool ObjectStorePCap::openStore(File const& file, std::uint32_t& version, std::string const& header, StreamPos& headerPos,
                                HugeBuffer* buffer)
{
    _readOnly = true;
    close(0);
    _pathname = file;
    _writeCache = nullptr;
    if (file.exists() && !(_flags1 & ObjectStoreFlags::OPEN_TRUNCATE)) {
        if (_flags1 & ObjectStoreFlags::OPEN_READ_ONLY) {
            _stream = std::make_shared<FileStream>(file, NativeFileBase::Read, NativeFileBase::OpenExisting,
                                                   NativeFileBase::Shared);
        } else {
            _stream = std::make_shared<FileStream>(file, NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                                                   NativeFileBase::Exclusive);
            _readOnly = false;
        }
        _archive.setStream(_stream);
        initSectionBlock(true, version, header, headerPos);
        initInterfaceBlock(true);
        return true;
    }
    if (_flags1 & ObjectStoreFlags::OPEN_EXISTING_ONLY)
        return false;
    _readOnly = false;
    if (_flags1 & ObjectStoreFlags::HASH_MASK) {
        _stream = openHashStream(false);
    } else if (_writeCacheSize != 0 || (buffer && buffer->size())) {
        auto cache = ObjectStoreFileStreamCache::createNew(file, buffer, _writeCacheSize, [this] { streamFlushed(); });
        _writeCache = cache.get();
        _stream = cache;
    } else {
        _stream = std::make_shared<FileStream>(file, NativeFileBase::ReadWrite, NativeFileBase::CreateAlways,
                                               NativeFileBase::Exclusive);
    }
    _archive.setStream(_stream);
    initSectionBlock(false, version, header, headerPos);
    initInterfaceBlock(false);
    return false;
}

void ObjectStorePCap::initSectionBlock(bool existing, std::uint32_t& version, std::string const& header,
                                       StreamPos& headerPos)
{
    Stream& s = *_stream;
    if (!existing) {
        if (header.size() % 4 != 0 || header.size() > 0xFFFF)
            ThrowException(LogicError("pcapng header option must be a multiple of 4 of at most 65535 bytes", "", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        _version = version;
        std::uint64_t const seconds = detail::storeNowSeconds();
        _creationTime = detail::storeTimeFromSeconds(seconds);
        std::uint32_t const length = header.empty() ? 52 : static_cast<std::uint32_t>(56 + header.size());
        s.writeBinary(static_cast<unsigned int>(SECTION_TYPE));
        s.writeBinary(static_cast<unsigned int>(length));
        s.writeBinary(static_cast<unsigned int>(BYTE_ORDER_MAGIC));
        s.writeBinary(static_cast<unsigned short>(1));
        s.writeBinary(static_cast<unsigned short>(0));
        s.writeBinary(static_cast<long>(-1));
        s.writeBinary(static_cast<unsigned short>(_storeOptionCode));
        s.writeBinary(static_cast<unsigned short>(16));
        s.writeBinary(static_cast<unsigned int>(_version));
        s.writeBinary(static_cast<unsigned long>(seconds));
        std::uint32_t const flags = (_flags1 & ObjectStoreFlags::HASH_MASK)
                                        ? _flags1
                                        : (_flags1 | static_cast<std::uint32_t>(ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
        s.writeBinary(static_cast<unsigned int>(flags));
        headerPos = 0;
        if (!header.empty()) {
            s.writeBinary(static_cast<unsigned short>(_headerOptionCode));
            s.writeBinary(static_cast<unsigned short>(header.size()));
            headerPos = s.getPos();
            s.write(header.data(), header.size());
        }
        s.writeBinary(static_cast<unsigned int>(0));
        s.writeBinary(static_cast<unsigned int>(length));
        ZT_ASSERT(s.getPos() % 4 == 0);
        return;
    }
    unsigned int word = 0;
    unsigned short half = 0;
    if (s.readBinary(word) != 4 || word != SECTION_TYPE)
        headerError(fi18n("Could not read section header identifier"), 5);
    unsigned int length = 0;
    if (s.readBinary(length) != 4)
        headerError(fi18n("Could not read section header block length"), 2);
    if (length < 16 || length % 4 != 0)
        headerError(fi18n("Invalid section header length %1%", length), 2);
    if (s.readBinary(word) != 4 || word != BYTE_ORDER_MAGIC)
        headerError(fi18n("Invalid PCapNG format, only little endian supported"), 2);
    if (s.readBinary(half) != 2 || half != 1)
        headerError(fi18n("Invalid PCapNG major version %1%", half), 2);
    if (s.readBinary(half) != 2 || half != 0)
        headerError(fi18n("Invalid PCapNG minor version %1%", half), 2);
    long sectionLength = 0;
    if (s.readBinary(sectionLength) != 8 || sectionLength != -1)
        headerError(fi18n("Unexpected section length %1%", sectionLength), 2);
    unsigned short code = 0;
    unsigned short optionLength = 0;
    if (s.readBinary(code) != 2 || code != _storeOptionCode)
        headerError(fi18n("Unexpected option code %1%", code), 2);
    if (s.readBinary(optionLength) != 2 || optionLength < 16 || optionLength % 4 != 0)
        headerError(fi18n("Unexpected option version length %1%", optionLength), 2);
    if (s.readBinary(word) != 4)
        headerError(fi18n("Could not read version number"), 2);
    _version = word;
    version = word;
    unsigned long created = 0;
    if (s.readBinary(created) != 8)
        headerError(fi18n("Could not read in created date"), 2);
    _creationTime = detail::storeTimeFromSeconds(created);
    std::uint32_t const requested = _flags1;
    if (s.readBinary(word) != 4)
        headerError(fi18n("Could not read 1st flags number"), 2);
    _flags1 = word & ~ObjectStoreFlags::BLOCK_COMPRESS_MASK;
    if (word & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG)
        logSignal(LogLevel::Warning, "ObjectStorePCap",
                  fi18n("The file '%1%' was not properly closed.", _pathname.getPathnameString()));
    if (requested & ObjectStoreFlags::OPEN_READ_ONLY) {
        _flags1 |= ObjectStoreFlags::OPEN_READ_ONLY;
    } else {
        if (_writeCacheSize != 0) {
            s.setPos(s.getPos() - 4);
            s.writeBinary(static_cast<unsigned int>(word | ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
        }
        _flags1 &= ~static_cast<std::uint32_t>(ObjectStoreFlags::OPEN_READ_ONLY);
    }
    if (optionLength > 16)
        s.skip(optionLength - 16);
    headerPos = 0;
    if (s.readBinary(code) != 2)
        headerError(fi18n("Could not read end of options list"), 2);
    if (code == _headerOptionCode) {
        if (s.readBinary(optionLength) != 2 || optionLength % 4 != 0)
            headerError(fi18n("Unexpected options length received %1%", optionLength), 2);
        headerPos = s.getPos();
        s.skip(optionLength);
        if (s.readBinary(code) != 2)
            headerError(fi18n("Could not read end of options list"), 2);
    }
    if (code != 0)
        headerError(fi18n("Unexpected option code received %1%", code), 2);
    if (s.readBinary(optionLength) != 2 || optionLength != 0)
        headerError(fi18n("Unexpected options length received %1%", optionLength), 2);
    unsigned int trailing = 0;
    if (s.readBinary(trailing) != 4 || trailing != length || s.getPos() != length)
        headerError(fi18n("Unexpected final section length, received %1%, expected %2%", trailing, length), 2);
}

void ObjectStorePCap::initInterfaceBlock(bool existing)
{
    Stream& s = *_stream;
    if (!existing) {
        s.writeBinary(static_cast<unsigned int>(INTERFACE_TYPE));
        s.writeBinary(static_cast<unsigned int>(20));
        s.writeBinary(static_cast<unsigned short>(1));
        s.writeBinary(static_cast<unsigned short>(0));
        s.writeBinary(static_cast<unsigned int>(65535));
        s.writeBinary(static_cast<unsigned int>(20));
        _obj0FileOffset = s.getPos();
        ZT_ASSERT(_obj0FileOffset % 4 == 0);
        return;
    }
    unsigned int word = 0;
    if (s.readBinary(word) != 4 || word != INTERFACE_TYPE)
        headerError(fi18n("Could not read interface header identifier"), 5);
    unsigned int length = 0;
    if (s.readBinary(length) != 4 || length < 12 || length % 4 != 0)
        headerError(fi18n("Could not read interface header block size"), 5);
    StreamPos const end = s.getPos() + length - 8;
    if (end > s.size())
        headerError(fi18n("Could not read interface header block size"), 5);
    s.setPos(end);
    _obj0FileOffset = end;
}

std::uint64_t ObjectStorePCap::rewriteLength(std::uint32_t n, PacketData const&) const
{
    ThrowException(ObjectStoreError(fi18n("Cannot rewrite packet %1% of a PCapNG store in place", n), "PCapNG", 115),
                   __PRETTY_FUNCTION__, __LINE__);
}

StreamPos ObjectStorePCap::write(PacketData const& packet)
{
    if (!_stream)
        ThrowException(ObjectStoreError(fi18n("ObjectStore::write(): Stream is not open"), "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    try {
        Stream& s = *_stream;
        StreamPos const start = s.getPos();
        std::uint32_t const n = packet.getDataSize();
        std::uint32_t const pad = calcPadding(n);
        // Seconds are unsigned: times after 2038 keep their value.
        timeval32 const t = packet.getTimestamp();
        std::uint64_t const micros = std::uint64_t(t.tv_sec) * 1000000ull + t.tv_usec;
        s.writeBinary(static_cast<unsigned int>(PACKET_TYPE));
        s.writeBinary(static_cast<unsigned int>(68 + n + pad));
        s.writeBinary(static_cast<unsigned int>(0));
        s.writeBinary(static_cast<unsigned int>(micros >> 32));
        s.writeBinary(static_cast<unsigned int>(micros & 0xFFFFFFFFu));
        s.writeBinary(static_cast<unsigned int>(n));
        s.writeBinary(static_cast<unsigned int>(n));
        if (n)
            s.write(packet.getData(), n);
        static char const zeros[4] = {};
        if (pad)
            s.write(zeros, pad);
        s.writeBinary(static_cast<unsigned short>(_packetOptionCode));
        s.writeBinary(static_cast<unsigned short>(PACKET_RECORD_SIZE));
        _archive.setStream(_stream);
        _archive.setMode(ArchiveMode::Save);
        const_cast<PacketData&>(packet).serializePCapHeader(_archive);
        s.writeBinary(static_cast<unsigned int>(0));
        s.writeBinary(static_cast<unsigned int>(68 + n + pad));
        ZT_ASSERT(s.getPos() % 4 == 0);
        return start;
    } catch (boost::exception& e) {
        e << StorePathnameErrorTag(_pathname.getPathnameString());
        throw;
    }
}

std::uint32_t ObjectStorePCap::readObjectSize()
{
    Stream& s = *_stream;
    unsigned int type = 0;
    std::size_t const got = s.readBinary(type);
    // A cut-short type that still matches 6 so far is an end-of-file; any other type a block error.
    std::uint32_t const mask = got >= 4 ? 0xFFFFFFFFu : (1u << (8 * got)) - 1;
    if (got == 0 || (type & mask) != (PACKET_TYPE & mask)) {
        std::string const text = fi18n("Unexpected Packet Block Type found at position %1%, type %2% from file %3%.  "
                                       "Please run \"ZtConsole dbcheck\" on this file.",
                                       s.getPos(), type, _pathname.getPathnameString());
        logSignal(LogLevel::Failure, "ObjectStorePCap", text);
        packetError(text, 2);
    }
    unsigned int length = 0;
    if (got != 4 || s.readBinary(length) != 4 || length < 68) {
        std::string const text = fi18n("Unexpected EOF encountered in stream reading object size from file %1%.  Please "
                                       "run \"ZtConsole dbcheck\" on this file.",
                                       _pathname.getPathnameString());
        logSignal(LogLevel::Failure, "ObjectStorePCap", text);
        packetError(text, 2);
    }
    return length - 8;
}

std::uint32_t ObjectStorePCap::skipObject()
{
    if (!_stream)
        ThrowException(ObjectStoreError("ObjectStore::skipObject(): Stream is not open", "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    if (_stream->eos())
        return 0;
    std::uint32_t const n = readObjectSize();
    _stream->skip(static_cast<long>(n));
    return n;
}

bool ObjectStorePCap::read(PacketData& packet)
{
    if (!isOpen())
        ThrowException(ObjectStoreError("ObjectStore::read(): Stream is not open", "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    Stream& s = *_stream;
    if (s.eos())
        return false;
    try {
        std::uint32_t const size = readObjectSize();
        unsigned int word = 0, high = 0, low = 0, captured = 0, original = 0;
        bool ok = s.readBinary(word) == 4 && s.readBinary(high) == 4 && s.readBinary(low) == 4 &&
                  s.readBinary(captured) == 4 && s.readBinary(original) == 4;
        // The block must hold the data, its padding, the packet option and the trailer.
        if (!ok || original > 0xFFFF || captured != original || 60 + original + calcPadding(original) != size)
            packetError(fi18n("Invalid packet block, lengths do not match %1% != %2% or truncated read %3% != %4%", size + 8,
                              68 + original + calcPadding(original), ok ? 4 : 0, 4),
                        8);
        std::uint16_t const n = static_cast<std::uint16_t>(original);
        if (packet.read(s, n) != n)
            packetError(fi18n("Invalid packet block, lengths do not match %1% != %2% or truncated read %3% != %4%", size + 8,
                              size + 8, 0, 4),
                        8);
        s.skip(static_cast<long>(calcPadding(n)));
        unsigned short code = 0, length = 0;
        if (s.readBinary(code) != 2 || s.readBinary(length) != 2 || (code != _packetOptionCode && length != 28) ||
            length != PACKET_RECORD_SIZE)
            packetError(fi18n("Invalid packet options, unexpected block type %1% or length %2%", code, length), 8);
        _archive.setStream(_stream);
        _archive.setMode(ArchiveMode::Load);
        packet.serializePCapHeader(_archive);
        if (std::uint32_t(packet.getPayloadPos()) + packet.getPayloadSize() > packet.getDataSize())
            packetError(fi18n("Invalid packet options, payload %1% + %2% exceeds data size %3%", packet.getPayloadPos(),
                              packet.getPayloadSize(), packet.getDataSize()),
                        8);
        unsigned int end = 1;
        if (s.readBinary(end) != 4 || end != 0)
            packetError(fi18n("Invalid end of packet options %1%, expected zero", end), 8);
        std::uint64_t const micros = (std::uint64_t(high) << 32) | low;
        packet.setTimestamp(static_cast<std::uint32_t>(micros / 1000000), static_cast<std::uint32_t>(micros % 1000000));
        unsigned int trailing = 0;
        std::size_t const got = s.readBinary(trailing);
        if (trailing != size + 8 || got != 4)
            packetError(fi18n("Invalid packet block, lengths do not match %1% != %2% or truncated read %3% != %4%", size + 8,
                              trailing, got, 4),
                        8);
        return true;
    } catch (boost::exception& e) {
        e << StorePathnameErrorTag(_pathname.getPathnameString());
        throw;
    }
}

StreamPos ObjectStorePCap::getPos() const
{
    if (!_stream)
        ThrowException(ObjectStoreError("ObjectStore::getPos(): Stream is not open", "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    return _stream->getPos();
}

void ObjectStorePCap::setPos(StreamPos const& pos)
{
    if (!_stream)
        ThrowException(ObjectStoreError("ObjectStore::setPos(): Stream is not open", "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    _stream->setPos(pos);
}

void ObjectStorePCap::resetPos() { setPos(_obj0FileOffset); }

StreamSize ObjectStorePCap::getEndPos() const
{
    if (!_stream)
        ThrowException(ObjectStoreError("ObjectStore::getEndPos(): Stream is not open", "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    return _stream->getEndPos();
}

std::uint64_t ObjectStorePCap::size() const
{
    if (isOpen())
        return _stream->size();
    return _pathname.exists() ? _pathname.getSize() : 0;
}

std::uint64_t ObjectStorePCap::sizeOnDisk() const
{
    if (isOpen())
        return _stream->sizeOnDisk();
    return _pathname.exists() ? _pathname.getSizeOnDisk() : 0;
}

void ObjectStorePCap::flush(std::uint32_t flags)
{
    if (isOpen() && _writeCache)
        _stream->flush(flags);
}

void ObjectStorePCap::close(std::uint32_t flags)
{
    flush(0);
    if (_stream) {
        if (_stream->isOpen() && !_readOnly && !(_flags1 & ObjectStoreFlags::HASH_MASK)) {
            _flags1 &= ~static_cast<std::uint32_t>(ObjectStoreFlags::FILE_NOT_CLOSED_FLAG);
            writeFlags(_flags1);
        }
        StreamPtr stream = std::move(_stream);
        _stream.reset();
        _archive.setStream(nullptr);
        stream->close(flags);
        if (_writeCache)
            detail::takeCacheBuffer(_writeCache, _writeCacheBuffer);
    }
    _writeCache = nullptr;
}

void ObjectStorePCap::writeFlags(std::uint32_t flags)
{
    if (!_stream)
        ThrowException(ObjectStoreError("ObjectStore::writeFlags(): Stream is not open", "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    _stream->setPos(40);
    _stream->writeBinary(static_cast<unsigned int>(flags));
}

void ObjectStorePCap::remove()
{
    close(0);
    try {
        _pathname.remove(true);
    } catch (...) {
    }
}

void ObjectStorePCap::trim()
{
    if (!_stream)
        ThrowException(ObjectStoreError("ObjectStore::trim(): Stream is not open", "ObjectStorePCap", 3),
                       __PRETTY_FUNCTION__, __LINE__);
    flush(0);
    recoveryCopy();
    _stream->truncate();
    if (_flags1 & ObjectStoreFlags::HASH_MASK) {
        _writeCache = nullptr;
        _readOnly = true;
        openHashStream(true);
    }
}

void ObjectStorePCap::recoveryCopy()
{
    if (_stream)
        detail::storeRecoveryCopy(*_stream, _pathname.getPathnameString());
}

StreamPtr ObjectStorePCap::openHashStream(bool reRead)
{
    if (reRead && _stream) {
        _stream->flush(0);
        return detail::openStoreHashStream(_flags1, _pathname, _hashDir, _stream.get(), "ObjectStore");
    }
    return detail::openStoreHashStream(_flags1, _pathname, _hashDir, nullptr, "ObjectStore");
}

void ObjectStorePCap::streamFlushed()
{
    if (_flushCallback)
        _flushCallback();
}

} // namespace zt
