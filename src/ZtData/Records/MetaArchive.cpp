#include "ZtData/Records/MetaArchive.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/LanguageKey.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/MetaLanguageMap.h"
#include "ZtStream/Archive.h"

#include <string>

namespace zt {

namespace {

[[noreturn]] void throwUnsupportedVersion(unsigned int version)
{
    ThrowException(ObjectStoreVersionError(fi18n("Meta version %1% is unsupported.", version), "Database", 0),
                   __PRETTY_FUNCTION__, __LINE__);
}

// Only Text and Binary have a separate buffer for values above 256 bytes; anything else that
// long cannot come from a writer, so its bytes are consumed and the record refused.
template <class Archive>
void refuseOversizedValue(Archive& archive, uint16_t format, uint16_t size)
{
    std::string skip(size, '\0');
    archive.serialize(skip.data(), skip.size());
    ThrowException(ObjectStoreError(fi18n("Invalid meta size %1% for value format %2% in database", size, format),
                                    "metadb", 107),
                   __PRETTY_FUNCTION__, __LINE__);
}

// The value bytes in the archive's direction: exactly `size` bytes.
template <class Archive>
void transferValue(ZtVariant& value, Archive& archive, uint16_t format, uint16_t size)
{
    if (archive.isSaving()) {
        if (size)
            archive.serialize(const_cast<uint8_t*>(variant::GetReadBuffer(value)), size);
        return;
    }
    if (size > ztVariantMaxSize && format != ztText && format != ztBinary)
        refuseOversizedValue(archive, format, size);
    uint8_t* target = variant::GetWriteBuffer(value, size);
    value.size = size;
    value.format = format;
    if (size)
        archive.serialize(target, size);
}

void checkSessionIdMeta(Meta const& meta)
{
    if (!meta.isType("sessionid"))
        return;
    uint64_t v = 0;
    try {
        v = as<uint64>(meta.getValue());
    } catch (std::exception const&) {
        return;
    }
    if (v != meta.getSession())
        Log::log(LogLevel::Debug, "SessionID",
                 "Session " + std::to_string(v) + " has a sessionid meta that does not match the group field " +
                     std::to_string(meta.getSession()));
}

// Resolves a stored key id; false when the id is unknown and the caller asked not to throw.
template <class Archive>
bool lookupKey(MetaLanguageMap const& keyTable, uint16_t keyId, Archive& archive, bool throwOnMissing,
               LanguageKeyFormat& out)
{
    auto it = keyTable.left.find(keyId);
    if (it != keyTable.left.end()) {
        out = it->second;
        return true;
    }
    if (throwOnMissing) {
        for (auto const& entry : keyTable.left) {
            std::string line = "Meta Lookup Failed for " + std::to_string(entry.first) + ": " + std::to_string(keyId) +
                               " " + entry.second.key.getName() +
                               "  format: " + std::to_string(static_cast<int>(entry.second.format));
            Log::log(LogLevel::Failure, "MetaLanguageMap", line);
            OUTPUT_STRING(line + "\n");
        }
        ThrowException(ObjectStoreError(fi18n("Meta lookup failed for index %1% - %2%", keyId, archive.toString()),
                                        "MetaSerializer", 107),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    Log::log(LogLevel::Warning, "MetaSerializer",
             fi18n("Meta typename lookup failed for index %1% - %2%, using typename serialize.error", keyId,
                   archive.toString()));
    return false;
}

uint16_t keyIdOf(Meta const& meta, MetaLanguageMap const& keyTable)
{
    // Building the pair validates the key name; an invalid one throws before anything is written.
    LanguageKeyFormat pair(meta.getTypeHandle(), static_cast<ZtVariantFormat>(meta.value.format));
    auto it = keyTable.right.find(pair);
    ZtAssert(it != keyTable.right.end());
    return it->second;
}

} // namespace

template <class Archive>
void Meta::serialize(Archive& archive, unsigned int version)
{
    if (version < 5 || version > 8)
        ThrowException(LogicError(fi18n("Meta version is incorrect."), "Database", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    TYPE key = type;
    uint32_t f = flags;
    uint64_t session = sessionId;
    uint64_t reserved = 0;
    uint16_t format = value.format;
    uint16_t size = value.size;
    archive.serialize6(key, f, session, reserved, format, size);
    if (!archive.isSaving()) {
        type = key;
        flags = f;
        sessionId = session;
    }
    transferValue(value, archive, format, size);
}

template <class Archive>
void Meta::serializeWithLength(Archive& archive, unsigned int version)
{
    if (version < 5 || version > 8)
        throwUnsupportedVersion(version);
    TYPE key = type;
    uint32_t f = flags;
    uint64_t session = sessionId;
    uint64_t reserved = 0;
    uint16_t format = value.format;
    uint16_t size = value.size;
    uint32_t length = uint32_t(size) + 40;
    archive.serialize7(length, key, f, session, reserved, format, size);
    if (uint32_t(size) + 40 != length)
        ThrowException(ObjectStoreError(fi18n("Invalid meta size %1% in database, expected %2%", length,
                                              uint32_t(size) + 40),
                                        "metadb", 107),
                       __PRETTY_FUNCTION__, __LINE__);
    if (!archive.isSaving()) {
        type = key;
        flags = f;
        sessionId = session;
    }
    transferValue(value, archive, format, size);
}

template <class Archive>
void Meta::serializeCompressed(Archive& archive, unsigned int version, uint64_t startingSessionId,
                               MetaLanguageMap const& keyTable, bool throwOnMissing)
{
    if (version <= 8) {
        serializeWithLength(archive, version);
        return;
    }
    if (version != metaarchive::VERSION_9_8) {
        serializeCompressed_10_5(archive, version, startingSessionId, keyTable, throwOnMissing);
        return;
    }
    if (archive.isSaving()) {
        uint16_t keyId = keyIdOf(*this, keyTable);
        ZtAssert(sessionId >= startingSessionId);
        ZtAssert(value.format < 256);
        uint16_t length = static_cast<uint16_t>(value.size + 7);
        uint32_t offset = static_cast<uint32_t>(sessionId - startingSessionId);
        archive.serialize3(length, keyId, offset);
        uint8_t format = static_cast<uint8_t>(value.format);
        archive.serialize(&format, 1);
        transferValue(value, archive, value.format, value.size);
    } else {
        uint16_t length = 0;
        uint16_t keyId = 0;
        uint32_t offset = 0;
        archive.serialize3(length, keyId, offset);
        uint8_t format = 0;
        archive.serialize(&format, 1);
        LanguageKeyFormat entry;
        if (lookupKey(keyTable, keyId, archive, throwOnMissing, entry))
            type.handle = entry.key.getHandle();
        else
            setType("serialize.error");
        sessionId = startingSessionId + offset;
        transferValue(value, archive, format, static_cast<uint16_t>(length - 7));
    }
    checkSessionIdMeta(*this);
}

template <class Archive>
void Meta::serializeCompressed_10_5(Archive& archive, unsigned int version, uint64_t startingSessionId,
                                    MetaLanguageMap const& keyTable, bool throwOnMissing)
{
    if (version != metaarchive::VERSION_10_5)
        throwUnsupportedVersion(version);
    if (archive.isSaving()) {
        uint16_t keyId = keyIdOf(*this, keyTable);
        ZtAssert(sessionId >= startingSessionId);
        ZtAssert(sessionId - startingSessionId <= 0xFFFFFFFFull);
        uint16_t length = static_cast<uint16_t>(value.size + 6);
        uint32_t offset = static_cast<uint32_t>(sessionId - startingSessionId);
        archive.serialize3(length, keyId, offset);
        transferValue(value, archive, value.format, value.size);
    } else {
        uint16_t length = 0;
        uint16_t keyId = 0;
        uint32_t offset = 0;
        archive.serialize3(length, keyId, offset);
        LanguageKeyFormat entry;
        uint16_t format = ztBinary;
        if (lookupKey(keyTable, keyId, archive, throwOnMissing, entry)) {
            type.handle = entry.key.getHandle();
            format = static_cast<uint16_t>(entry.format);
        } else {
            // No format is stored: the bytes are kept as Binary so that size and format agree.
            setType("serialize.error");
        }
        sessionId = startingSessionId + offset;
        transferValue(value, archive, format, static_cast<uint16_t>(length - 6));
    }
    checkSessionIdMeta(*this);
}

#define ZT_META_ARCHIVE_FORMS(A)                                                                                      \
    template void Meta::serialize<A>(A&, unsigned int);                                                                \
    template void Meta::serializeWithLength<A>(A&, unsigned int);                                                      \
    template void Meta::serializeCompressed<A>(A&, unsigned int, uint64_t, MetaLanguageMap const&, bool);              \
    template void Meta::serializeCompressed_10_5<A>(A&, unsigned int, uint64_t, MetaLanguageMap const&, bool);

ZT_META_ARCHIVE_FORMS(Archive)
ZT_META_ARCHIVE_FORMS(InputArchive)
ZT_META_ARCHIVE_FORMS(OutputArchive)

#undef ZT_META_ARCHIVE_FORMS

} // namespace zt
