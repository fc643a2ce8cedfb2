#include "ZtData/Database/MetaSerializer.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/Endian.h"
#include "ZtStream/Stream.h"

#include <cstring>
#include <set>
#include <string>

namespace zt {

std::shared_ptr<ObjectStoreSerializer<Meta>> MetaSerializer::create(std::shared_ptr<ObjectStoreSerializer<Meta>> previous) const
{
    auto fresh = std::make_shared<MetaSerializer>();
    if (!previous)
        return fresh;
    auto const* prior = dynamic_cast<MetaSerializer const*>(previous.get());
    bool const correctType = prior != nullptr;
    ZtAssert(correctType);
    if (prior->_keyTable.size() > MAX_INHERITED_ENTRIES)
        return fresh;
    fresh->_keyTable = prior->_keyTable;
    if (prior->_headerDirty) {
        std::set<std::string> seen;
        for (auto const& entry : prior->_keyTable.left) {
            std::string name = entry.second.key.getName();
            if (!seen.insert(name).second)
                Log::log(LogLevel::Warning, "Language",
                         fi18n("The defined language is showing multiple formats for the meta key '%1%'. This can "
                               "happen when a feed or parser registers the same name but with a different format. "
                               "Please find and correct the content that is using the wrong format for '%1%'.",
                               name));
        }
    }
    return fresh;
}

bool MetaSerializer::hasRoomFor(Meta const& meta) const
{
    LanguageKeyFormat pair;
    pair.key = LanguageKey(meta.getTypeHandle(), LanguageKey::NoValidateTag{});
    pair.format = static_cast<ZtVariantFormat>(meta.value.format);
    if (_keyTable.right.find(pair) != _keyTable.right.end())
        return true;
    return _keyTable.size() < HEADER_ENTRIES && _keyTable.nextId() <= HEADER_ENTRIES;
}

void MetaSerializer::writeObject(Meta const& meta, Archive& archive, unsigned int version)
{
    LanguageKeyFormat pair(meta.getTypeHandle(), static_cast<ZtVariantFormat>(meta.value.format));
    bool headerChanged = false;
    if (_keyTable.right.find(pair) == _keyTable.right.end()) {
        // Ids beyond the header's entries would not be written, and their items would read back
        // as "serialize.error": refuse, so that the writer rolls to a new file.
        if (_keyTable.size() >= HEADER_ENTRIES || _keyTable.nextId() > HEADER_ENTRIES || _keyTable.nextId() == 0)
            ThrowException(MetaKeyTableFullError(fi18n("The meta key table of %1% is full", archive.toString()),
                                                 "MetaSerializer", 108),
                           __PRETTY_FUNCTION__, __LINE__);
        _keyTable.insert(MetaLanguageMap::value_type(_keyTable.nextId(), pair));
        _headerDirty = true;
        _objectsSinceHeader = 0;
        headerChanged = true;
    }
    if (_baseSessionId == 0) {
        _baseSessionId = meta.getSession();
        _headerDirty = true;
        headerChanged = true;
    }
    // The header goes to the file ahead of the first item that depends on it, so that whatever
    // part of the data reaches the disk can be read with the header in front of it.
    if (headerChanged && _headerPos != 0)
        rewriteHeader(archive, version);
    const_cast<Meta&>(meta).serializeCompressed(archive, version, _baseSessionId, _keyTable, false);
    if (++_objectsSinceHeader > 1000000 && _headerDirty) {
        rewriteHeader(archive, version);
        _objectsSinceHeader = 0;
    }
}

void MetaSerializer::rewriteHeader(Archive& archive, unsigned int version)
{
    Stream& stream = archive.getStreamRef();
    auto const back = stream.getPos();
    stream.setPos(_headerPos);
    ArchiveMode const mode = archive.getMode();
    archive.setMode(ArchiveMode::Save);
    serialize(archive, version);
    archive.setMode(mode);
    stream.setPos(back);
}

void MetaSerializer::readObject(Meta& meta, Archive& archive, unsigned int version)
{
    meta.serializeCompressed(archive, version, _baseSessionId, _keyTable, false);
}

void MetaSerializer::serialize(Archive& archive, unsigned int)
{
    bool const saving = archive.isSaving();
    if (saving && !_headerDirty)
        return;
    Stream& stream = archive.getStreamRef();
    if (_headerPos == 0)
        _headerPos = stream.getPos();
    else
        ZtAssert(_headerPos == stream.getPos());

    std::uint16_t count = HEADER_ENTRIES;
    std::uint16_t headerVersion = saving ? VERSION : 0;
    archive.serialize3(headerVersion, _baseSessionId, count);
    if (!saving && headerVersion > 1)
        ThrowException(ObjectStoreVersionError(fi18n("Meta serializer version %1% is unsupported.", headerVersion),
                                               "Database", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    _serializerVersion = headerVersion;
    _headerDirty = false;

    std::size_t const entrySize = headerVersion == 0 ? ENTRY_SIZE_V0 : ENTRY_SIZE_V1;
    std::string entries(std::size_t(count) * entrySize, '\0');
    if (saving) {
        char* p = entries.data();
        for (auto const& entry : _keyTable.left) {
            if (p == entries.data() + entries.size())
                break;
            zt::serialize(p, entry.first);
            zt::serialize(p + 2, entry.second.key.getHandleLo());
            zt::serialize(p + 10, entry.second.key.getHandleHi());
            p[18] = static_cast<char>(static_cast<std::uint8_t>(entry.second.format));
            p += entrySize;
        }
        archive.serialize(entries.data(), entries.size());
        return;
    }
    if (_baseSessionId == 0)
        ThrowException(ObjectStoreHeaderError(fi18n("Header was not serialized correctly"), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    archive.serialize(entries.data(), entries.size());
    _keyTable.clear();
    for (char const* p = entries.data(); p < entries.data() + entries.size(); p += entrySize) {
        auto const id = deserialize<std::uint16_t>(p);
        if (id == 0)
            continue;
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;
        std::uint8_t format = 0;
        if (headerVersion == 0) {
            hi = deserialize<std::uint64_t>(p + 2);
            lo = deserialize<std::uint64_t>(p + 10);
        } else {
            lo = deserialize<std::uint64_t>(p + 2);
            hi = deserialize<std::uint64_t>(p + 10);
            format = static_cast<std::uint8_t>(p[18]);
        }
        // Stored names are taken as they are: a damaged name reads back, it does not stop the open.
        LanguageKeyFormat pair;
        pair.key = LanguageKey(ztuint128{lo, hi}, LanguageKey::NoValidateTag{});
        pair.format = static_cast<ZtVariantFormat>(format);
        _keyTable.insert(MetaLanguageMap::value_type(id, pair));
    }
}

std::vector<LanguageKeyFormat> MetaSerializer::getLanguageKeys() const
{
    std::vector<LanguageKeyFormat> out;
    out.reserve(_keyTable.size());
    for (auto const& entry : _keyTable.left)
        out.push_back(entry.second);
    return out;
}

} // namespace zt
