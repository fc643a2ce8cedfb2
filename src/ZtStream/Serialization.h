#pragma once

// The binary record format over archives: integers little-endian at their width, strings as a
// uint32 length and the bytes, vectors and lists as a uint32 count and the elements, pairs as
// first then second, any other class through its member serialize(archive, version).

#include "ZtStream/Stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zt {

namespace detail {

constexpr std::size_t MaxSerializedStringLength = 0x40000000;
constexpr std::uint64_t MaxSerializedContainerSize = 4294967295ull;

// Throws zt::SerializationError (module "Serialization", code 107) with the given function and line.
[[noreturn]] void ThrowSerializationError(std::string const& message, char const* function, int line);
// Refuses a string above 1 GiB before anything is written.
void StringSizeCheck(std::string const& value);
// Refuses a container above 4294967295 elements before anything is written.
void ContainerSizeCheck(std::size_t count);

// Below this a body is read straight into storage of the announced size.
constexpr std::size_t DirectReadLimit = 0x100000;

// Reads a body of the given length into a string or byte vector; bytes are taken in bounded steps
// so that a damaged length never reserves more memory than the data that actually arrives. Returns
// the bytes read.
template <class Container>
std::size_t readBody(Stream& stream, Container& value, std::size_t length)
{
    if (length <= DirectReadLimit) {
        value.resize(length);
        return length == 0 ? 0 : stream.read(value.data(), length);
    }
    value.clear();
    std::size_t done = 0;
    std::size_t step = DirectReadLimit;
    while (done < length) {
        std::size_t const want = std::min(step, length - done);
        value.resize(done + want);
        std::size_t const n = stream.read(value.data() + done, want);
        done += n;
        if (n < want) {
            value.resize(done);
            break;
        }
        step = std::min(step * 2, std::size_t(64) << 20);
    }
    return done;
}

// Throws the short-count error of an integer load.
[[noreturn]] void throwIntegerLoad(char const* typeName, std::size_t count, std::string const& description);
[[noreturn]] void throwUint8Load(std::string const& description);
[[noreturn]] void throwStringLengthLoad(std::size_t count, std::string const& description);
[[noreturn]] void throwStringLengthLimit(std::uint64_t length);
[[noreturn]] void throwStringBodyLoad(std::size_t length, std::size_t count, std::string const& description);

template <class T>
struct IntegerName;
template <> struct IntegerName<unsigned short> { static constexpr char const* value = "uint16"; };
template <> struct IntegerName<int> { static constexpr char const* value = "int32"; };
template <> struct IntegerName<unsigned int> { static constexpr char const* value = "uint32"; };
template <> struct IntegerName<long> { static constexpr char const* value = "int64"; };
template <> struct IntegerName<unsigned long> { static constexpr char const* value = "uint64"; };

} // namespace detail

namespace serialization {

// The field encoding of T over archive type Archive. The primary template hands the value to its
// member serialize(archive, version); specialisations cover the built-in encodings.
template <class Archive, class T, class Enable = void>
struct Serializer {
    static void save(Archive& archive, T& value, unsigned int version) { value.serialize(archive, version); }
    static void load(Archive& archive, T& value, unsigned int version) { value.serialize(archive, version); }
};

template <class Archive, class T>
void serializeSave(Archive& archive, T& value, unsigned int version)
{
    using Plain = std::remove_const_t<T>;
    Serializer<Archive, Plain>::save(archive, const_cast<Plain&>(value), version);
}

template <class Archive, class T>
void serializeLoad(Archive& archive, T& value, unsigned int version)
{
    Serializer<Archive, T>::load(archive, value, version);
}

template <class Archive, class A, class B>
void serializeSave(Archive& archive, std::pair<A, B>& value, unsigned int version)
{
    serializeSave(archive, value.first, version);
    serializeSave(archive, value.second, version);
}

template <class Archive, class A, class B>
void serializeLoad(Archive& archive, std::pair<A, B>& value, unsigned int version)
{
    serializeLoad(archive, value.first, version);
    serializeLoad(archive, value.second, version);
}

template <class Archive, class T>
struct Serializer<Archive, T,
                  std::enable_if_t<std::is_same_v<T, unsigned short> || std::is_same_v<T, int>
                                   || std::is_same_v<T, unsigned int> || std::is_same_v<T, long>
                                   || std::is_same_v<T, unsigned long>>> {
    static void save(Archive& archive, T& value, unsigned int) { archive.getStreamRef().writeBinary(value); }
    static void load(Archive& archive, T& value, unsigned int)
    {
        std::size_t const count = archive.getStreamRef().readBinary(value);
        if (count != sizeof(T)) {
            detail::throwIntegerLoad(detail::IntegerName<T>::value, count, archive.toString());
        }
    }
};

template <class Archive>
struct Serializer<Archive, unsigned char> {
    static void save(Archive& archive, unsigned char& value, unsigned int) { archive.getStreamRef().write(&value, 1); }
    static void load(Archive& archive, unsigned char& value, unsigned int)
    {
        unsigned char byte;
        if (archive.getStreamRef().read(&byte, 1) != 1) {
            detail::throwUint8Load(archive.toString());
        }
        value = byte;
    }
};

template <class Archive>
struct Serializer<Archive, std::string> {
    static void save(Archive& archive, std::string& value, unsigned int)
    {
        detail::StringSizeCheck(value);
        Stream& stream = archive.getStreamRef();
        stream.writeBinary(static_cast<unsigned int>(value.size()));
        stream.write(value.data(), value.size());
    }

    static void load(Archive& archive, std::string& value, unsigned int)
    {
        Stream& stream = archive.getStreamRef();
        unsigned int length = 0;
        std::size_t const count = stream.readBinary(length);
        if (count != sizeof(length)) {
            detail::throwStringLengthLoad(count, archive.toString());
        }
        if (length > detail::MaxSerializedStringLength) {
            detail::throwStringLengthLimit(length);
        }
        std::size_t const got = detail::readBody(stream, value, length);
        if (got != length) {
            detail::throwStringBodyLoad(length, got, archive.toString());
        }
    }
};

template <class Archive, class Container>
void serializeSaveSTLContainer(Archive& archive, Container& container, unsigned int version)
{
    detail::ContainerSizeCheck(container.size());
    unsigned int count = static_cast<unsigned int>(container.size());
    serializeSave(archive, count, version);
    for (auto& element : container) {
        serializeSave(archive, element, version);
    }
}

template <class Archive, class Container>
void serializeLoadSTLContainer(Archive& archive, Container& container, unsigned int version)
{
    container.clear();
    unsigned int count = 0;
    serializeLoad(archive, count, version);
    typename Container::value_type element{};
    for (unsigned int i = 0; i < count; ++i) {
        serializeLoad(archive, element, version);
        container.push_back(element);
    }
}

template <class Archive, class T, class Alloc>
struct Serializer<Archive, std::vector<T, Alloc>> {
    static void save(Archive& archive, std::vector<T, Alloc>& value, unsigned int version)
    {
        serializeSaveSTLContainer(archive, value, version);
    }
    static void load(Archive& archive, std::vector<T, Alloc>& value, unsigned int version)
    {
        serializeLoadSTLContainer(archive, value, version);
    }
};

template <class Archive, class T, class Alloc>
struct Serializer<Archive, std::list<T, Alloc>> {
    static void save(Archive& archive, std::list<T, Alloc>& value, unsigned int version)
    {
        serializeSaveSTLContainer(archive, value, version);
    }
    static void load(Archive& archive, std::list<T, Alloc>& value, unsigned int version)
    {
        serializeLoadSTLContainer(archive, value, version);
    }
};

template <class Archive, class A, class B>
struct Serializer<Archive, std::pair<A, B>> {
    static void save(Archive& archive, std::pair<A, B>& value, unsigned int version)
    {
        serializeSave(archive, value.first, version);
        serializeSave(archive, value.second, version);
    }
    static void load(Archive& archive, std::pair<A, B>& value, unsigned int version)
    {
        serializeLoad(archive, value.first, version);
        serializeLoad(archive, value.second, version);
    }
};

} // namespace serialization

} // namespace zt
