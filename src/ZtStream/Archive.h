#pragma once

// Binary archives: bind a stream to a direction and a format version so that one serialize template
// per record type both writes and reads it. Field encodings are the serializers (Serialization.h);
// the archive adds nothing between fields.

#include "ZtStream/StreamFwd.h"

#include "ZtCore/Assert.h"
#include "ZtStream/Endian.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

namespace zt {

namespace archivemode {
enum ArchiveMode : int { Load = 0, Save = 1 };
} // namespace archivemode
using ArchiveMode = archivemode::ArchiveMode;

namespace serialization {
template <class Archive, class T>
void serializeSave(Archive& archive, T& value, unsigned int version);
template <class Archive, class T>
void serializeLoad(Archive& archive, T& value, unsigned int version);
} // namespace serialization

namespace detail {

// Throws the short-read IoError of the raw-bytes operation.
[[noreturn]] void throwArchiveShortRead(char const* module, std::size_t wanted, std::size_t received,
                                        char const* function, int line);

template <class T>
constexpr std::size_t packedSize()
{
    return sizeof(T);
}

template <class T>
void packField(char* destination, T const& value)
{
    if constexpr (std::is_integral_v<T> && sizeof(T) > 1) {
        zt::serialize(destination, static_cast<std::conditional_t<std::is_signed_v<T>, std::make_signed_t<T>,
                                                                  std::make_unsigned_t<T>>>(value));
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "packed fields are plain values");
        std::memcpy(destination, &value, sizeof(T));
    }
}

template <class T>
void unpackField(char const* source, T& value)
{
    if constexpr (std::is_integral_v<T> && sizeof(T) > 1) {
        value = static_cast<T>(zt::deserialize<T>(source));
    } else {
        std::memcpy(&value, source, sizeof(T));
    }
}

} // namespace detail

// Lays fields out back to back, each at its own width, little-endian, with no padding.
template <class... Ts>
struct aggregate_size_and_offset {
    static constexpr std::size_t size = (detail::packedSize<Ts>() + ...);

    static void pack(char* buffer, Ts const&... fields)
    {
        std::size_t offset = 0;
        ((detail::packField(buffer + offset, fields), offset += sizeof(Ts)), ...);
    }

    static void unpack(char const* buffer, Ts&... fields)
    {
        std::size_t offset = 0;
        ((detail::unpackField(buffer + offset, fields), offset += sizeof(Ts)), ...);
    }
};

template <class A, class B, class C>
using aggregate_size_and_offset3 = aggregate_size_and_offset<A, B, C>;
template <class A, class B, class C, class D>
using aggregate_size_and_offset4 = aggregate_size_and_offset<A, B, C, D>;
template <class A, class B, class C, class D, class E>
using aggregate_size_and_offset5 = aggregate_size_and_offset<A, B, C, D, E>;
template <class A, class B, class C, class D, class E, class F>
using aggregate_size_and_offset6 = aggregate_size_and_offset<A, B, C, D, E, F>;
template <class A, class B, class C, class D, class E, class F, class G>
using aggregate_size_and_offset7 = aggregate_size_and_offset<A, B, C, D, E, F, G>;
template <class A, class B, class C, class D, class E, class F, class G, class H>
using aggregate_size_and_offset8 = aggregate_size_and_offset<A, B, C, D, E, F, G, H>;

// The packed field groups and field dispatch shared by the three archives. Derived is the archive;
// it supplies isSaving(), serialize(void*, size_t), getStreamRef() and getVersion().
template <class Derived>
class ArchiveOps {
public:
    template <class T>
    Derived& operator&(T& value)
    {
        Derived& self = static_cast<Derived&>(*this);
        if constexpr (std::is_const_v<T>) {
            ZtAssert(self.isSaving());
            serialization::serializeSave(self, const_cast<std::remove_const_t<T>&>(value), self.getVersion());
        } else if (self.isSaving()) {
            serialization::serializeSave(self, value, self.getVersion());
        } else {
            serialization::serializeLoad(self, value, self.getVersion());
        }
        return self;
    }

    template <class A, class B, class C>
    void serialize3(A& a, B& b, C& c) { packed(a, b, c); }
    template <class A, class B, class C, class D>
    void serialize4(A& a, B& b, C& c, D& d) { packed(a, b, c, d); }
    template <class A, class B, class C, class D, class E>
    void serialize5(A& a, B& b, C& c, D& d, E& e) { packed(a, b, c, d, e); }
    template <class A, class B, class C, class D, class E, class F>
    void serialize6(A& a, B& b, C& c, D& d, E& e, F& f) { packed(a, b, c, d, e, f); }
    template <class A, class B, class C, class D, class E, class F, class G>
    void serialize7(A& a, B& b, C& c, D& d, E& e, F& f, G& g) { packed(a, b, c, d, e, f, g); }
    template <class A, class B, class C, class D, class E, class F, class G, class H>
    void serialize8(A& a, B& b, C& c, D& d, E& e, F& f, G& g, H& h) { packed(a, b, c, d, e, f, g, h); }

private:
    // One stream call for the whole group; a short read raises the raw-bytes error and leaves the
    // fields untouched.
    template <class... Ts>
    void packed(Ts&... fields)
    {
        using Packer = aggregate_size_and_offset<std::remove_const_t<Ts>...>;
        Derived& self = static_cast<Derived&>(*this);
        char buffer[Packer::size];
        if (self.isSaving()) {
            Packer::pack(buffer, fields...);
            self.serialize(buffer, Packer::size);
        } else {
            self.serialize(buffer, Packer::size);
            Packer::unpack(buffer, fields...);
        }
    }
};

// Read-or-write archive over a shared stream; the direction is switched between operations.
class Archive : public ArchiveOps<Archive> {
public:
    static constexpr ArchiveMode READ = ArchiveMode::Load;
    static constexpr ArchiveMode WRITE = ArchiveMode::Save;

    Archive() = default;
    Archive(StreamPtr stream, unsigned int version) : _stream(std::move(stream)), _version(version) {}

    void setStream(StreamPtr stream) { _stream = std::move(stream); }
    StreamPtr getStream() const { return _stream; }
    // Precondition: a stream is set.
    Stream& getStreamRef() const;
    void setMode(ArchiveMode mode) { _mode = mode; }
    ArchiveMode getMode() const { return _mode; }
    void setVersion(unsigned int version) { _version = version; }
    unsigned int getVersion() const { return _version; }
    bool isSaving() const { return _mode == ArchiveMode::Save; }

    // Raw bytes in the current direction; a short read throws zt::IoError (module "Archive").
    void serialize(void* data, std::size_t length);
    std::string toString() const;

private:
    StreamPtr _stream;
    ArchiveMode _mode = ArchiveMode::Load;
    unsigned int _version = 0;
};

// Reads from a stream it does not own.
class InputArchive : public ArchiveOps<InputArchive> {
public:
    InputArchive(Stream& stream, unsigned int version) : _stream(stream), _version(version) {}

    void setVersion(unsigned int version) { _version = version; }
    unsigned int getVersion() const { return _version; }
    Stream& getStream() const { return _stream; }
    Stream& getStreamRef() const { return _stream; }
    ArchiveMode getMode() const { return ArchiveMode::Load; }
    bool isSaving() const { return false; }

    // Reads exactly length bytes; a short read throws zt::IoError (module "InputArchive").
    void serialize(void* data, std::size_t length);
    std::string toString() const;

private:
    Stream& _stream;
    unsigned int _version;
};

// Writes to a stream it does not own.
class OutputArchive : public ArchiveOps<OutputArchive> {
public:
    OutputArchive(Stream& stream, unsigned int version) : _stream(stream), _version(version) {}

    void setVersion(unsigned int version) { _version = version; }
    unsigned int getVersion() const { return _version; }
    Stream& getStream() const { return _stream; }
    Stream& getStreamRef() const { return _stream; }
    ArchiveMode getMode() const { return ArchiveMode::Save; }
    bool isSaving() const { return true; }

    void serialize(void const* data, std::size_t length);
    std::string toString() const;

private:
    Stream& _stream;
    unsigned int _version;
};

} // namespace zt

#include "ZtStream/Serialization.h"
