#pragma once

// A line cut into fields at a delimiter once, then read by index.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zt {

class Splitter {
public:
    static constexpr std::size_t ALL = static_cast<std::size_t>(-1);

    // Copies at most maxLength bytes and splits at the character; an escape character (0: none)
    // makes the next byte literal and is removed.
    Splitter(std::string const& line, char delimiter, char escape = 0, std::size_t maxLength = ALL);
    // Copies at most maxLength bytes and splits at every occurrence of the delimiter string.
    Splitter(std::string const& line, char const* delimiter, std::size_t delimiterLength, std::size_t maxLength = ALL);
    // Borrows the text (it must outlive the splitter), scanning up to its NUL or maxLength.
    Splitter(char const* line, char delimiter, std::size_t maxLength = ALL);

    Splitter(Splitter const&) = delete;
    Splitter& operator=(Splitter const&) = delete;

    std::size_t size() const { return _boundaries.size() - 1; }

    // Field i; empty when out of range.
    std::string operator[](std::size_t i) const;
    std::string front() const { return (*this)[0]; }

    // Field i without its first dropFront and last dropBack bytes. False, with output cleared, when
    // i is out of range, either drop is at least the field's length, or both exceed it.
    bool getAt(std::size_t i, std::string& output, std::size_t dropFront = 0, std::size_t dropBack = 0) const;

    // atoi of field i; 0 when out of range.
    int getInt(std::size_t i) const;
    int getInt(std::size_t i, std::string& scratch) const;

    // The text from field i to the end, later delimiters included; empty when out of range.
    void rest(std::size_t i, std::string& output) const;
    std::string rest(std::size_t i) const;

private:
    void splitAtCharacter(char delimiter, char escape);
    void splitAtString(char const* delimiter);
    bool fieldBounds(std::size_t i, std::size_t& begin, std::size_t& end) const;

    std::string _owned;
    char const* _text;
    std::size_t _length;
    std::size_t _delimiterLength;
    bool _isOwned;
    std::vector<std::uint64_t> _boundaries;

    static std::string const _null;
};

} // namespace zt
