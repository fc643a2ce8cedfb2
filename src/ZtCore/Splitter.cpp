#include "ZtCore/Splitter.h"

#include "ZtCore/Assert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zt {

std::string const Splitter::_null;

Splitter::Splitter(std::string const& line, char delimiter, char escape, std::size_t maxLength)
    // A cap longer than the line copies the whole line.
    : _owned(line, 0, std::min(maxLength, line.size())), _text(nullptr), _length(_owned.size()), _delimiterLength(1),
      _isOwned(true)
{
    _text = _owned.c_str();
    splitAtCharacter(delimiter, escape);
}

Splitter::Splitter(std::string const& line, char const* delimiter, std::size_t delimiterLength, std::size_t maxLength)
    : _owned(line, 0, std::min(maxLength, line.size())), _text(nullptr), _length(_owned.size()),
      _delimiterLength(delimiterLength), _isOwned(true)
{
    _text = _owned.c_str();
    splitAtString(delimiter);
}

Splitter::Splitter(char const* line, char delimiter, std::size_t maxLength)
    : _text(line), _length(0), _delimiterLength(1), _isOwned(false)
{
    while (_length < maxLength && line[_length] != '\0')
        ++_length;
    splitAtCharacter(delimiter, 0);
}

void Splitter::splitAtCharacter(char delimiter, char escape)
{
    // The first boundary sits one delimiter before the text (it wraps, as the arithmetic expects).
    _boundaries.assign(1, static_cast<std::uint64_t>(0) - _delimiterLength);
    char previous = 0;
    for (std::size_t i = 0; i < _length; ++i) {
        char const c = _text[i];
        if (c == delimiter && !(escape != 0 && previous == escape)) {
            _boundaries.push_back(i);
        } else if (escape != 0 && c == escape) {
            // Removing escapes rewrites the text: only an owned copy may be changed.
            ZtAssert(_isOwned);
            _owned.erase(i, 1);
            _text = _owned.c_str();
            --_length;
        }
        previous = _text[i];
    }
    _boundaries.push_back(_length);
}

void Splitter::splitAtString(char const* delimiter)
{
    _boundaries.assign(1, static_cast<std::uint64_t>(0) - _delimiterLength);
    if (_delimiterLength > 0) {
        std::string_view const text(_text, _length);
        std::string_view const needle(delimiter, _delimiterLength);
        for (std::size_t at = text.find(needle); at != std::string_view::npos;
             at = text.find(needle, at + _delimiterLength))
            _boundaries.push_back(at);
    }
    _boundaries.push_back(_length);
}

bool Splitter::fieldBounds(std::size_t i, std::size_t& begin, std::size_t& end) const
{
    if (i >= size())
        return false;
    begin = static_cast<std::size_t>(_boundaries[i] + _delimiterLength);
    end = static_cast<std::size_t>(_boundaries[i + 1]);
    return true;
}

std::string Splitter::operator[](std::size_t i) const
{
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!fieldBounds(i, begin, end))
        return {};
    return std::string(_text + begin, end - begin);
}

bool Splitter::getAt(std::size_t i, std::string& output, std::size_t dropFront, std::size_t dropBack) const
{
    output.clear();
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!fieldBounds(i, begin, end))
        return false;
    std::size_t const length = end - begin;
    if (dropFront >= length || dropBack >= length || dropFront + dropBack > length)
        return false;
    output.assign(_text + begin + dropFront, length - dropFront - dropBack);
    return true;
}

int Splitter::getInt(std::size_t i) const
{
    std::string scratch;
    return getInt(i, scratch);
}

int Splitter::getInt(std::size_t i, std::string& scratch) const
{
    if (i >= size())
        return 0;
    scratch = (*this)[i];
    return std::atoi(scratch.c_str());
}

void Splitter::rest(std::size_t i, std::string& output) const
{
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!fieldBounds(i, begin, end)) {
        output = _null;
        return;
    }
    output.assign(_text + begin, _length - begin);
}

std::string Splitter::rest(std::size_t i) const
{
    std::string output;
    rest(i, output);
    return output;
}

} // namespace zt
