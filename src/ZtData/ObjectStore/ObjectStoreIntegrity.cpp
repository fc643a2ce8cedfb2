#include "ZtData/ObjectStore/ObjectStoreIntegrity.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStorePCap.h"
#include "ZtStream/Compression/FileStreamBlockCompress.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace zt {

namespace {

void report(IntegrityCallback const& callback, IntegrityData& d, void* user)
{
    if (callback)
        callback(d, user);
}

std::string hex8(std::uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%08X", v);
    return buffer;
}

std::string byteText(std::uint64_t n) { return ByteSize(n).toString(2, true); }

// The header's creation time is unsigned: a value past the signed range is past the calendar too,
// not a time before 1970.
std::int64_t headerSeconds(std::uint64_t seconds)
{
    return static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::int64_t>::max()));
}

} // namespace

bool fixedDBCheck(FileStream& stream, std::uint32_t objectSize, IntegrityCallback const& callback, void* user,
                  std::uint64_t& position)
{
    IntegrityData d;
    std::uint64_t const fileSize = stream.size();
    std::uint64_t o = stream.getPos();
    d.infoType = 7;
    d.value1 = static_cast<std::uint32_t>((fileSize - o) / objectSize);
    d.value2 = objectSize;
    d.message = fi18n("The object store contains %1% objects.", d.value1);
    report(callback, d, user);
    position = fileSize;
    if (d.stop)
        return true;
    for (std::uint32_t i = 0; o < fileSize; ++i) {
        d.reset();
        std::size_t got = 0;
        try {
            stream.setPos(o);
            got = stream.read(d.data, objectSize);
        } catch (...) {
            got = 0;
        }
        d.infoType = 9;
        d.percentComplete = static_cast<std::uint16_t>(o * 100 / fileSize);
        d.value1 = i;
        d.value2 = static_cast<std::uint32_t>(got);
        d.value3 = o;
        bool const fault = got < objectSize;
        if (fault) {
            d.status = 0;
            d.message = fi18n("Object %1% has a size of %2% at offset %3%. ", i, got, o) +
                        fi18ns("This object was truncated by %1% byte. Do you want to remove this object from the file?",
                               "This object was truncated by %1% bytes. Do you want to remove this object from the file?",
                               static_cast<long>(objectSize - got));
        } else {
            d.status = 2;
        }
        report(callback, d, user);
        if (d.stop)
            return !fault;
        if (fault) {
            if (d.fix) {
                stream.setPos(o);
                stream.truncate();
                return true;
            }
            return false;
        }
        o += objectSize;
    }
    return true;
}

static bool compressedPositions(std::uint32_t flags) { return (flags & ObjectStoreFlags::BLOCK_COMPRESS_MASK) != 0; }

// Cuts the data at the object at o. A block stream keeps the part of o's block before it; a block
// it holds no data of (one that did not decompress) cannot be rewritten and goes whole: the file is
// cut at the block's start, where the blocks before it end.
static void truncateAt(Stream& stream, std::uint64_t o)
{
    auto* const blocks = dynamic_cast<FileStreamBlockCompress*>(&stream);
    if (blocks == nullptr) {
        stream.setPos(o);
        stream.truncate();
        return;
    }
    std::uint64_t const blockStart = BlockCompressPosition(o).getBlockPos();
    try {
        blocks->setPos(o);
        blocks->truncate();
        return;
    } catch (Exception const&) {
        if (blockStart < blocks->getCompressionStart())
            throw;
    }
    auto const file = blocks->getUnderlyingStream();
    file->getStream()->setPos(blockStart);
    file->getStream()->truncate();
}

bool variableDBCheck(Stream& stream, std::uint32_t flags, IntegrityCallback const& callback, void* user,
                     std::uint64_t& position)
{
    IntegrityData d;
    std::uint64_t const end = stream.getEndPos();
    unsigned int const width = objectSizePrefixWidth(flags);
    bool result = true;
    std::uint32_t i = 0;
    std::uint64_t o = position;
    stream.setPos(o);
    // Block-compressed positions are composite: walk by the stream's own positions and its end.
    while (!stream.eos()) {
        o = stream.getPos();
        d.reset();
        d.data.clear();
        std::size_t got = 0;
        std::uint32_t size = 0;
        try {
            got = readObjectSizePrefix(stream, width, size);
        } catch (...) {
            got = 0;
        }
        if (got < width)
            size = 0;
        d.infoType = 9;
        d.percentComplete = static_cast<std::uint16_t>(end && o < end ? o * 100 / end : 0);
        d.value1 = i;
        d.value2 = size;
        d.value3 = o;
        bool fault = false;
        if (got < width) {
            fault = true;
            d.message = fi18n("Object %1% has a truncated size header at %2%", i, o);
        } else if (size == 0) {
            fault = true;
            d.message = fi18n("Object %1% has a size of %2% at offset %3%", i, size, o) +
                        fi18n(".\nDo you want to remove this empty object from the file?");
        } else if (!compressedPositions(flags) && o + width + size > end) {
            fault = true;
            d.message = fi18n("Object %1% has a size of %2% at offset %3%", i, size, o) +
                        fi18n(".\nThis exceeds the object store size of %1%.\nDo you want to remove this object from the file?",
                              end);
            try {
                stream.read(d.data, end - o - width);
            } catch (...) {
            }
        } else {
            std::size_t read = 0;
            try {
                read = stream.read(d.data, size);
            } catch (...) {
            }
            if (read < size) {
                fault = true;
                d.message = fi18n("Object %1% has a size of %2% at offset %3%", i, size, o) +
                            fi18n(".\nThis exceeds the object store size of %1%.\nDo you want to remove this object from "
                                  "the file?",
                                  end);
            }
        }
        d.status = fault ? 0 : 2;
        if (fault)
            result = false;
        report(callback, d, user);
        if (d.stop)
            return result;
        if (fault) {
            if (d.fix) {
                truncateAt(stream, o);
                return true;
            }
            return false;
        }
        position = stream.getPos();
        ++i;
    }
    d.reset();
    d.data.clear();
    d.infoType = 8;
    d.value1 = i;
    d.message = fi18n("The object store contains %1% objects.", i);
    report(callback, d, user);
    return result;
}

bool pcapngDBCheck(File const& file, bool headerOnly, IntegrityCallback const& callback, void* user)
{
    IntegrityData d;
    ObjectStorePCap store(0);
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    bool opened = false;
    try {
        opened = store.open(file, 0, version, header);
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        d.status = 0;
        d.stop = true;
        d.message = fi18n("File is too short, no magic or version found");
        report(callback, d, user);
        return false;
    }
    d.infoType = 1;
    d.value1 = 0x0A0D0D0A;
    d.value2 = version;
    d.message = fi18n("The file \"%1%\" has a magic number of %2% (0x%3%).\nVersion is %4%.", file.getPathnameString(),
                      168627466u, "0A0D0D0A", version);
    report(callback, d, user);
    if (d.stop)
        return true;
    std::int64_t const created = detail::storeSecondsFromTime(store.getCreationTime());
    d.reset();
    d.infoType = 3;
    d.value1 = 8;
    d.value3 = static_cast<std::uint64_t>(created);
    d.message = fi18n("The file header size is %1%.  File creation date from header is %2% UTC.", 8,
                      ptimeToSimpleString(created));
    report(callback, d, user);
    if (d.stop)
        return true;
    d.reset();
    d.infoType = 4;
    d.value1 = store.getFlags();
    d.message = fi18n("The file flags value is %1%: ", store.getFlags()) +
                ObjectStoreFlags::toFlagsString(static_cast<int>(store.getFlags())) + ".\n" +
                fi18n("This is a PACKET database file in PCAPNG format.");
    report(callback, d, user);
    if (d.stop)
        return true;
    d.reset();
    d.infoType = 5;
    d.value1 = 8;
    d.message = fi18n("The user defined header length is %1%.", 8);
    {
        StringStream s;
        OutputArchive archive(s, 0);
        archive & header.startingId;
        d.data = s.getBuffer();
    }
    report(callback, d, user);
    if (d.stop || headerOnly)
        return true;
    bool result = true;
    std::uint32_t i = 0;
    std::uint64_t const end = store.getEndPos();
    for (;;) {
        std::uint64_t const p = store.getPos();
        PacketData packet;
        d.reset();
        try {
            if (!store.read(packet))
                break;
        } catch (std::exception const& e) {
            result = false;
            d.status = 0;
            d.infoType = 9;
            d.value1 = i;
            d.value3 = p;
            d.data.clear();
            d.message = fi18n("Object %1% is truncated at %2%: %3%", i, p, e.what()) +
                        fi18n(".\nThis exceeds the object store size of %1%.\nDo you want to remove this object from the "
                              "file?",
                              end);
            report(callback, d, user);
            if (d.fix) {
                store.setPos(p);
                store.trim();
                return true;
            }
            break;
        }
        d.status = 2;
        d.infoType = 9;
        d.percentComplete = static_cast<std::uint16_t>(end ? p * 100 / end : 0);
        d.value1 = i;
        d.value2 = packet.getDataSize();
        d.value3 = p;
        StringStream s;
        auto shared = std::make_shared<StringStream>();
        Archive archive(shared, 8);
        archive.setMode(ArchiveMode::Save);
        packet.serialize(archive);
        d.data = shared->getBuffer();
        report(callback, d, user);
        ++i;
        if (d.stop)
            return result;
    }
    d.reset();
    d.data.clear();
    d.infoType = 8;
    d.value1 = i;
    d.message = fi18n("The object store contains %1% objects.", i);
    report(callback, d, user);
    if (result && (store.getFlags() & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG)) {
        d.reset();
        d.status = 0;
        d.percentComplete = 100;
        d.message = fi18n("Do you want to remove the FILE_NOT_CLOSED_FLAG from the header?");
        report(callback, d, user);
        if (d.fix)
            store.writeFlags(store.getFlags() & ~static_cast<std::uint32_t>(ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
    }
    d.reset();
    d.status = 2;
    d.percentComplete = 100;
    d.message = fi18n("File scan complete.");
    report(callback, d, user);
    return result;
}

bool verifyObjectStoreIntegrity(File const& file, IntegrityCallback const& callback, void* user, bool headerOnly)
{
    IntegrityData d;
    std::uint64_t position = 0;
    auto stream = std::make_shared<FileStream>(file, NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                                               NativeFileBase::Exclusive);
    unsigned int magic = 0, version = 0;
    std::size_t const gotMagic = stream->readBinary(magic);
    if (gotMagic == 4 && magic == 0x0A0D0D0A) {
        stream->close(0);
        return pcapngDBCheck(file, headerOnly, callback, user);
    }
    if (gotMagic != 4 || stream->readBinary(version) != 4) {
        d.status = 0;
        d.stop = true;
        d.message = fi18n("File is too short, no magic or version found");
        report(callback, d, user);
        return false;
    }
    d.infoType = 1;
    d.value1 = magic;
    d.value2 = version;
    d.message = fi18n("The file \"%1%\" has a magic number of %2% (0x%3%).\nVersion is %4%.", file.getPathnameString(), magic,
                      hex8(magic), version);
    report(callback, d, user);
    if (d.stop)
        return true;
    unsigned int headerLength = 0;
    unsigned long created = 0;
    d.reset();
    if (stream->readBinary(headerLength) != 4 || stream->readBinary(created) != 8) {
        d.status = 0;
        d.stop = true;
        d.message = fi18n("File is too short, no header or creation date found");
        report(callback, d, user);
        return false;
    }
    d.infoType = 3;
    d.value1 = headerLength;
    d.value3 = created;
    d.message = fi18n("The file header size is %1%.  File creation date from header is %2% UTC.", headerLength,
                      ptimeToSimpleString(headerSeconds(created)));
    report(callback, d, user);
    if (d.stop)
        return true;
    // A length the stores refuse: the offsets that follow from it would point into the header, and a
    // repair would cut the file there.
    if (headerLength < 16 || headerLength > 256) {
        d.reset();
        d.status = 0;
        d.stop = true;
        d.message = fi18n("Invalid header length found in '%1%' (%2% != %3%)", file.getPathnameString(), headerLength, 20);
        report(callback, d, user);
        return false;
    }
    unsigned int flags = 0, objectSize = 0, flags2 = 0;
    stream->readBinary(flags);
    stream->readBinary(objectSize);
    if (headerLength > 19)
        stream->readBinary(flags2);
    d.reset();
    d.infoType = 4;
    d.value1 = flags;
    d.value2 = flags2;
    d.value3 = objectSize;
    d.message = fi18n("The file flags value is %1%: ", flags) + ObjectStoreFlags::toFlagsString(static_cast<int>(flags)) +
                ". " + fi18n("Second file flags is %1%.", flags2) + "\n" +
                (objectSize ? fi18n("This is a FIXED object size database file.")
                            : fi18n("This is a VARIABLE object size database file."));
    report(callback, d, user);
    if (d.stop)
        return true;
    bool result = true;
    auto shortFile = [&](std::uint32_t length, std::size_t got) {
        d.status = 0;
        d.stop = true;
        result = false;
        d.message = fi18n("File is too short, failed to read user header of size %1%, only read %2%", length, got);
    };
    stream->setPos(12 + std::uint64_t(headerLength));
    if (flags2 & 1) {
        d.reset();
        d.infoType = 6;
        unsigned int length = 0;
        std::size_t const got = stream->readBinary(length);
        if (got != 4) {
            shortFile(0, got);
        } else {
            d.value1 = length;
            d.data.clear();
            if (length) {
                stream->read(d.data, length);
                d.message = fi18n("The serializer header length is %1%.", length);
            } else {
                d.message = fi18n("This file does not contain a serializer header.");
            }
        }
        report(callback, d, user);
        if (d.stop)
            return result;
    }
    d.reset();
    d.infoType = 5;
    d.data.clear();
    unsigned int userLength = 0;
    std::size_t const got = stream->readBinary(userLength);
    if (got != 4) {
        shortFile(0, got);
    } else {
        d.value1 = userLength;
        d.value3 = stream->getPos();
        if (userLength) {
            std::size_t const n = stream->read(d.data, userLength);
            if (n < userLength)
                shortFile(userLength, n);
            else
                d.message = fi18n("The user defined header length is %1%.", userLength);
        } else {
            d.message = fi18n("This file does not contain a user defined header.");
        }
    }
    report(callback, d, user);
    if (d.stop || headerOnly || !result)
        return result;
    position = stream->getPos();
    std::uint64_t blocks = 0;
    bool compressed = false;
    if (objectSize != 0) {
        result = fixedDBCheck(*stream, objectSize, callback, user, position);
    } else if (flags & ObjectStoreFlags::BLOCK_COMPRESS_MASK) {
        compressed = true;
        auto block = std::make_shared<FileStreamBlockCompress>();
        block->setCompressor(makeBlockCodec(flags, 0));
        block->open(stream);
        block->setCompressionStart();
        position = block->getCompressionStart();
        try {
            result = variableDBCheck(*block, flags, callback, user, position);
        } catch (...) {
            result = false;
        }
        blocks = block->getBlocksUncompressed();
        block->close(0);
    } else {
        result = variableDBCheck(*stream, flags, callback, user, position);
    }
    if (result && (flags & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG)) {
        d.reset();
        d.data.clear();
        d.status = 0;
        d.percentComplete = 100;
        d.message = fi18n("Do you want to remove the FILE_NOT_CLOSED_FLAG from the header?");
        report(callback, d, user);
        if (d.fix) {
            if (stream->isOpen())
                stream->close(0);
            FileStream fixer(file, NativeFileBase::ReadWrite, NativeFileBase::OpenExisting, NativeFileBase::Exclusive);
            fixer.setPos(20);
            fixer.writeBinary(static_cast<unsigned int>(flags & ~ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
            fixer.close(0);
        }
    }
    d.reset();
    d.status = 2;
    d.percentComplete = 100;
    std::uint64_t const fileSize = file.getSize();
    if (compressed) {
        double const ratio = position ? 100.0 - double(fileSize) / double(position) * 100.0 : 0.0;
        d.message = fi18n("File scan complete.") +
                    fi18n("\nCompressed: %1%  Uncompressed: %2%  Compression ratio: %3%%%  Compressed Blocks: %4%",
                          byteText(fileSize), byteText(position), ratio, blocks);
    } else {
        d.message = fi18n("File scan complete.") + fi18n("  Total file size is %1%", byteText(position));
    }
    report(callback, d, user);
    return result;
}

boost::posix_time::ptime getObjectStoreCreationDate(File const& file)
{
    boost::posix_time::ptime result(boost::posix_time::not_a_date_time);
    try {
        verifyObjectStoreIntegrity(
            file,
            [&result](IntegrityData& d, void*) {
                if (d.status == 1 && d.infoType == 3) {
                    result = detail::storeTimeFromSeconds(d.value3);
                    d.stop = true;
                }
            },
            nullptr, true);
    } catch (...) {
    }
    return result;
}

} // namespace zt
