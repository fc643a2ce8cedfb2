#pragma once

// The write-speed test of store files owns its own kind of store file: magic 0x49FC3412, record
// version 100, holding test records that are plain runs of bytes. Tests of the stores use it as
// the owner of the files they make.

#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StreamFwd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zt {

class ObjectStoreSpeedTest {
public:
    static constexpr std::uint32_t MAGIC = 0x49FC3412;
    static constexpr std::uint32_t VERSION = 100;

    // One test record: 4 to 8,192 bytes.
    struct TestData {
        std::string bytes;

        // Resizes the record and fills it from the input, which starts over at its end, so a short
        // input repeats. An input without a single readable byte is refused (zt::IoError).
        void setSize(std::size_t size, Stream& input);

        // The bytes as one string: u32 length, then the bytes.
        template <class Archive>
        void serialize(Archive& ar, std::uint32_t)
        {
            ar & bytes;
        }

        // A u32 prefix, then the string. The prefix counts the bytes that follow it (the string's own
        // length field and its bytes), as every stored object's prefix must, so that stores can skip
        // a record by its prefix alone.
        template <class Archive>
        void serializeWithLength(Archive& ar, std::uint32_t version)
        {
            std::uint32_t length = static_cast<std::uint32_t>(bytes.size() + 4);
            ar & length;
            serialize(ar, version);
            if (length != bytes.size() + 4)
                throwLengthMismatch(length);
        }

        // The bytes serializeWithLength writes.
        std::uint32_t serializeSize() const { return static_cast<std::uint32_t>(bytes.size() + 8); }

        bool operator==(TestData const& other) const { return bytes == other.bytes; }

    private:
        [[noreturn]] void throwLengthMismatch(std::uint32_t length) const;
    };
};

} // namespace zt
