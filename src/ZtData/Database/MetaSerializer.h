#pragma once

// The object serializer of meta store files. The file header (after the store's own) holds a key
// table of up to 1024 (key, value format) pairs with 16-bit ids and a base session id; each item is
// stored compressed against them (Meta::serializeCompressed). A new file inherits the previous
// file's table while it is less than half full, so ids stay stable from file to file.

#include "ZtData/Language/LanguageKeyFormat.h"
#include "ZtData/ObjectStore/ObjectStoreSerializer.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/MetaLanguageMap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zt {

// Raised before anything is written when an item would need a key id beyond the header's 1024
// entries: the writer starts a new store file and writes the item there.
class MetaKeyTableFullError : public ObjectStoreError {
public:
    using ObjectStoreError::ObjectStoreError;
};

class MetaSerializer : public ObjectStoreSerializer<Meta> {
public:
    static constexpr std::uint16_t HEADER_ENTRIES = 1024;
    static constexpr std::uint16_t VERSION = 1;
    static constexpr std::size_t ENTRY_SIZE_V1 = 19;
    static constexpr std::size_t ENTRY_SIZE_V0 = 18;
    static constexpr std::size_t HEADER_SIZE_V1 = 12 + HEADER_ENTRIES * ENTRY_SIZE_V1;
    // Tables with more entries than this are not handed on to the next file.
    static constexpr std::size_t MAX_INHERITED_ENTRIES = 511;

    MetaSerializer() = default;
    ~MetaSerializer() override = default;

    std::shared_ptr<ObjectStoreSerializer<Meta>> create(std::shared_ptr<ObjectStoreSerializer<Meta>> previous) const override;
    void setFlags(unsigned int) override {}
    void readObject(Meta& meta, Archive& archive, unsigned int version) override;
    void writeObject(Meta const& meta, Archive& archive, unsigned int version) override;
    void serialize(Archive& archive, unsigned int version) override;

    // The key table's pairs in increasing id order.
    std::vector<LanguageKeyFormat> getLanguageKeys() const;
    // Whether `meta` can be written without a new key id beyond the header's capacity.
    bool hasRoomFor(Meta const& meta) const;

    MetaLanguageMap const& getKeyTable() const { return _keyTable; }
    std::uint64_t getBaseSessionId() const { return _baseSessionId; }
    bool isHeaderDirty() const { return _headerDirty; }

private:
    void rewriteHeader(Archive& archive, unsigned int version);

    MetaLanguageMap _keyTable;
    std::uint64_t _baseSessionId = 0;
    bool _headerDirty = true;
    std::uint32_t _objectsSinceHeader = 0;
    std::uint64_t _headerPos = 0;
    std::uint16_t _serializerVersion = VERSION;
};

} // namespace zt
