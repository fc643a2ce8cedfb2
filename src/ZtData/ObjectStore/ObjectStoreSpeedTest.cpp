#include "ZtData/ObjectStore/ObjectStoreSpeedTest.h"

#include "ZtCore/ZtI18n.h"
#include "ZtStream/Stream.h"

namespace zt {

void ObjectStoreSpeedTest::TestData::setSize(std::size_t size, Stream& input)
{
    bytes.resize(size);
    std::size_t filled = 0;
    bool rewound = false;
    while (filled < size) {
        std::size_t const got = input.read(bytes.data() + filled, size - filled);
        if (got > 0) {
            filled += got;
            rewound = false;
            continue;
        }
        // Nothing even right after a rewind: the input holds no byte at all.
        if (rewound)
            ThrowException(IoError(fi18n("Unable to fill test data of %1% bytes, the input stream has no data", size),
                                   "ObjectStoreSpeedTest", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        input.setPos(0);
        rewound = true;
    }
}

void ObjectStoreSpeedTest::TestData::throwLengthMismatch(std::uint32_t length) const
{
    ThrowException(ObjectStoreError(fi18n("Test data length %1% does not match its %2% bytes", length, bytes.size()),
                                    "ObjectStore", 2),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt
