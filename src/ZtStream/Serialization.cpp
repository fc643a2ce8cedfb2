#include "ZtStream/Serialization.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

namespace zt::detail {

void ThrowSerializationError(std::string const& message, char const* function, int line)
{
    ThrowException(SerializationError(message, "Serialization", 107), function, line);
}

void StringSizeCheck(std::string const& value)
{
    if (value.size() > MaxSerializedStringLength) {
        ThrowSerializationError("Invalid string length " + std::to_string(value.size())
                                    + " for serialization.  Maximum size exceeded.",
                                __PRETTY_FUNCTION__, __LINE__);
    }
}

void ContainerSizeCheck(std::size_t count)
{
    if (count > MaxSerializedContainerSize) {
        ThrowException(LogicError(fi18n("Container size of %1% is larger than the maximum %2% and cannot be "
                                        "serialized in func %3%",
                                        count, MaxSerializedContainerSize, "serializeSaveSTLContainer"),
                                  "Serialization", 119),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

void throwIntegerLoad(char const* typeName, std::size_t count, std::string const& description)
{
    ThrowSerializationError(std::string("Unable to deserialize ") + typeName + ", length is invalid ("
                                + std::to_string(count) + ") - " + description,
                            "load", __LINE__);
}

void throwUint8Load(std::string const& description)
{
    ThrowSerializationError("Unable to deserialize uint8, no data found - " + description, "load", __LINE__);
}

void throwStringLengthLoad(std::size_t count, std::string const& description)
{
    ThrowSerializationError("Unable to deserialize string, length is invalid (" + std::to_string(count) + ") - "
                                + description,
                            "load", __LINE__);
}

void throwStringLengthLimit(std::uint64_t length)
{
    ThrowSerializationError("Invalid deserialized string length " + std::to_string(length)
                                + ".  Maximum size exceeded.",
                            "load", __LINE__);
}

void throwStringBodyLoad(std::size_t length, std::size_t count, std::string const& description)
{
    ThrowSerializationError("Unable to deserialize string, length was " + std::to_string(length) + " but only found "
                                + std::to_string(count) + " bytes - " + description,
                            "load", __LINE__);
}

} // namespace zt::detail
