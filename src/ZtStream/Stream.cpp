#include "ZtStream/Stream.h"

#include "ZtStream/Endian.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <utility>

namespace zt {

namespace {

constexpr std::size_t ChunkSize = 1024;

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

template <class T>
std::string decimal(T value)
{
    char buffer[24];
    auto const result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

} // namespace

Stream::~Stream() = default;

void Stream::close(unsigned int) {}

void Stream::flush(unsigned int) {}

std::size_t Stream::sizeOnDisk() const
{
    return size();
}

StreamPos Stream::getEndPos() const
{
    return size();
}

bool Stream::eos() const
{
    return getPos() >= getEndPos();
}

std::size_t Stream::peek(char& byte)
{
    char c;
    std::size_t const n = read(&c, 1);
    if (n == 1) {
        byte = c;
        setPos(getPos() - 1);
    }
    return n;
}

std::size_t Stream::skipWhitespace()
{
    std::size_t consumed = 0;
    char c;
    while (peek(c) == 1 && isSpace(c)) {
        read(&c, 1);
        ++consumed;
    }
    return consumed;
}

std::size_t Stream::readNumeric(std::string& token)
{
    std::size_t consumed = skipWhitespace();
    char c;
    if (peek(c) == 1 && c == '-') {
        read(&c, 1);
        ++consumed;
        token.push_back(c);
    }
    while (peek(c) == 1 && c >= '0' && c <= '9') {
        read(&c, 1);
        ++consumed;
        token.push_back(c);
    }
    return consumed;
}

template <class T, class Via>
std::size_t Stream::readText(T& value)
{
    std::string token;
    std::size_t const consumed = readNumeric(token);
    if (consumed == 0) {
        return 0;
    }
    if constexpr (std::is_same_v<T, Via>) {
        value = boost::lexical_cast<T>(token);
    } else {
        Via const wide = boost::lexical_cast<Via>(token);
        if (wide < static_cast<Via>(std::numeric_limits<T>::min())
            || wide > static_cast<Via>(std::numeric_limits<T>::max())) {
            throw boost::bad_lexical_cast(typeid(std::string), typeid(T));
        }
        value = static_cast<T>(wide);
    }
    return consumed;
}

std::size_t Stream::read(signed char& value) { return readText<signed char, short>(value); }
std::size_t Stream::read(unsigned char& value) { return readText<unsigned char, unsigned short>(value); }
std::size_t Stream::read(short& value) { return readText<short, short>(value); }
std::size_t Stream::read(unsigned short& value) { return readText<unsigned short, unsigned short>(value); }
std::size_t Stream::read(int& value) { return readText<int, int>(value); }
std::size_t Stream::read(unsigned int& value) { return readText<unsigned int, unsigned int>(value); }
std::size_t Stream::read(long& value) { return readText<long, long>(value); }
std::size_t Stream::read(unsigned long& value) { return readText<unsigned long, unsigned long>(value); }

void Stream::write(signed char value) { write(decimal(static_cast<short>(value))); }
void Stream::write(unsigned char value) { write(decimal(static_cast<unsigned short>(value))); }
void Stream::write(short value) { write(decimal(value)); }
void Stream::write(unsigned short value) { write(decimal(value)); }
void Stream::write(int value) { write(decimal(value)); }
void Stream::write(unsigned int value) { write(decimal(value)); }
void Stream::write(long value) { write(decimal(value)); }
void Stream::write(unsigned long value) { write(decimal(value)); }

std::size_t Stream::read(std::string& word)
{
    word.clear();
    std::size_t consumed = skipWhitespace();
    char c;
    while (peek(c) == 1 && !isSpace(c)) {
        read(&c, 1);
        ++consumed;
        word.push_back(c);
    }
    return consumed;
}

std::size_t Stream::read(std::string& out, std::size_t count)
{
    out.clear();
    char buffer[ChunkSize];
    std::size_t total = 0;
    for (;;) {
        std::size_t const n = read(buffer, std::min(ChunkSize, count - total));
        out.append(buffer, n);
        total += n;
        if (n == 0 || total >= count) {
            break;
        }
    }
    return total;
}

std::size_t Stream::readLine(std::string& line)
{
    StreamPos const start = getPos();
    line.clear();
    char buffer[ChunkSize];
    std::size_t terminator = 0;
    for (;;) {
        std::size_t const n = read(buffer, ChunkSize);
        if (n == 0) {
            break;
        }
        auto const* lf = static_cast<char const*>(std::memchr(buffer, '\n', n));
        if (lf == nullptr) {
            line.append(buffer, n);
            continue;
        }
        line.append(buffer, static_cast<std::size_t>(lf - buffer));
        terminator = 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            terminator = 2;
        }
        break;
    }
    setPos(start + line.size() + terminator);
    return line.size() + terminator;
}

void Stream::write(std::string const& text)
{
    write(text.data(), text.size());
}

void Stream::write(char const* text)
{
    write(text, std::strlen(text));
}

template <class T>
std::size_t Stream::readWide(T& value)
{
    std::size_t const n = read(_scratch, sizeof(T));
    value = zt::deserialize<T>(_scratch);
    return n;
}

template <class T>
void Stream::writeWide(T value)
{
    zt::serialize(_scratch, value);
    write(_scratch, sizeof(T));
}

std::size_t Stream::sread(signed char& value) { return read(&value, 1); }
std::size_t Stream::sread(unsigned char& value) { return read(&value, 1); }
std::size_t Stream::sread(short& value) { return readWide(value); }
std::size_t Stream::sread(unsigned short& value) { return readWide(value); }
std::size_t Stream::sread(int& value) { return readWide(value); }
std::size_t Stream::sread(unsigned int& value) { return readWide(value); }
std::size_t Stream::sread(long& value) { return readWide(value); }
std::size_t Stream::sread(unsigned long& value) { return readWide(value); }

void Stream::swrite(signed char value) { write(&value, 1); }
void Stream::swrite(unsigned char value) { write(&value, 1); }
void Stream::swrite(short value) { writeWide(value); }
void Stream::swrite(unsigned short value) { writeWide(value); }
void Stream::swrite(int value) { writeWide(value); }
void Stream::swrite(unsigned int value) { writeWide(value); }
void Stream::swrite(long value) { writeWide(value); }
void Stream::swrite(unsigned long value) { writeWide(value); }

std::size_t Stream::readBinary(signed char& value) { return sread(value); }
std::size_t Stream::readBinary(unsigned char& value) { return sread(value); }
std::size_t Stream::readBinary(short& value) { return sread(value); }
std::size_t Stream::readBinary(unsigned short& value) { return sread(value); }
std::size_t Stream::readBinary(int& value) { return sread(value); }
std::size_t Stream::readBinary(unsigned int& value) { return sread(value); }
std::size_t Stream::readBinary(long& value) { return sread(value); }
std::size_t Stream::readBinary(unsigned long& value) { return sread(value); }

void Stream::writeBinary(signed char value) { swrite(value); }
void Stream::writeBinary(unsigned char value) { swrite(value); }
void Stream::writeBinary(short value) { swrite(value); }
void Stream::writeBinary(unsigned short value) { swrite(value); }
void Stream::writeBinary(int value) { swrite(value); }
void Stream::writeBinary(unsigned int value) { swrite(value); }
void Stream::writeBinary(long value) { swrite(value); }
void Stream::writeBinary(unsigned long value) { swrite(value); }

std::string Stream::toString() const
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%p", static_cast<void const*>(this));
    return buffer;
}

void Stream::swap(Stream& other) noexcept
{
    std::swap(_scratch, other._scratch);
}

} // namespace zt
