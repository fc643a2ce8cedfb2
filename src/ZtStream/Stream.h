#pragma once

// The abstract positioned byte stream. A derived class supplies raw read and write, open state,
// size, positioning and truncation; the base builds peeking, word, line and bounded reads, typed
// decimal text and typed little-endian binary transfers on them. Every operation is virtual so a
// derived stream can replace it with a faster form.

#include "ZtStream/StreamFwd.h"

#include <cstddef>
#include <string>

namespace zt {

class Stream {
public:
    Stream() = default;
    Stream(Stream const&) = default;
    Stream& operator=(Stream const&) = default;
    virtual ~Stream();

    // Copies up to count bytes from the position and advances over them; 0 at the end.
    virtual std::size_t read(void* destination, std::size_t count) = 0;
    // Reads one line without its LF or CR LF; returns the bytes consumed (0 at the end).
    virtual std::size_t readLine(std::string& line);
    // The next byte without consuming it; returns 0 at the end. Needs a stream that can step back.
    virtual std::size_t peek(char& byte);
    virtual std::size_t write(void const* source, std::size_t count) = 0;
    virtual bool isOpen() const = 0;
    // Bit 0 of the flags asks a file-backed stream to make its data durable first.
    virtual void close(unsigned int flags);
    virtual void flush(unsigned int flags);
    virtual std::size_t size() const = 0;
    virtual std::size_t sizeOnDisk() const;
    virtual void setPos(StreamPos position) = 0;
    virtual StreamPos getPos() const = 0;
    virtual StreamPos getEndPos() const;
    // Cuts the stream at the position.
    virtual void truncate() = 0;
    virtual void skip(long offset) = 0;
    virtual bool eos() const;
    // Reads up to count bytes into out (cleared first); returns the bytes read.
    virtual std::size_t read(std::string& out, std::size_t count);
    // Reads one whitespace-delimited word; returns the bytes consumed, whitespace included.
    virtual std::size_t read(std::string& word);
    virtual void write(std::string const& text);
    virtual void write(char const* text);

    // Decimal text reads: return the bytes consumed (0 and target unchanged when nothing was there);
    // a token that does not convert or is out of range throws boost::bad_lexical_cast.
    virtual std::size_t read(signed char& value);
    virtual std::size_t read(unsigned char& value);
    virtual std::size_t read(short& value);
    virtual std::size_t read(unsigned short& value);
    virtual std::size_t read(int& value);
    virtual std::size_t read(unsigned int& value);
    virtual std::size_t read(long& value);
    virtual std::size_t read(unsigned long& value);

    // Decimal text writes, nothing before or after the digits.
    virtual void write(signed char value);
    virtual void write(unsigned char value);
    virtual void write(short value);
    virtual void write(unsigned short value);
    virtual void write(int value);
    virtual void write(unsigned int value);
    virtual void write(long value);
    virtual void write(unsigned long value);

    // Little-endian binary reads; return the bytes read, which the caller compares with the width.
    virtual std::size_t readBinary(signed char& value);
    virtual std::size_t readBinary(unsigned char& value);
    virtual std::size_t readBinary(short& value);
    virtual std::size_t readBinary(unsigned short& value);
    virtual std::size_t readBinary(int& value);
    virtual std::size_t readBinary(unsigned int& value);
    virtual std::size_t readBinary(long& value);
    virtual std::size_t readBinary(unsigned long& value);

    virtual void writeBinary(signed char value);
    virtual void writeBinary(unsigned char value);
    virtual void writeBinary(short value);
    virtual void writeBinary(unsigned short value);
    virtual void writeBinary(int value);
    virtual void writeBinary(unsigned int value);
    virtual void writeBinary(long value);
    virtual void writeBinary(unsigned long value);

    // A description for messages: the object's address; derived streams add kind, position and size.
    virtual std::string toString() const;

    std::size_t sread(signed char& value);
    std::size_t sread(unsigned char& value);
    std::size_t sread(short& value);
    std::size_t sread(unsigned short& value);
    std::size_t sread(int& value);
    std::size_t sread(unsigned int& value);
    std::size_t sread(long& value);
    std::size_t sread(unsigned long& value);
    void swrite(signed char value);
    void swrite(unsigned char value);
    void swrite(short value);
    void swrite(unsigned short value);
    void swrite(int value);
    void swrite(unsigned int value);
    void swrite(long value);
    void swrite(unsigned long value);

    // Appends one decimal token (leading whitespace skipped, one optional '-', digits) to token;
    // returns the bytes consumed.
    std::size_t readNumeric(std::string& token);

    void swap(Stream& other) noexcept;

private:
    template <class T>
    std::size_t readWide(T& value);
    template <class T>
    void writeWide(T value);
    template <class T, class Via>
    std::size_t readText(T& value);
    std::size_t skipWhitespace();

    char _scratch[8] = {};
};

} // namespace zt
