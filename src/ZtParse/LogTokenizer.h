#pragma once

// Cuts log text into lowercase words: maximal runs of characters of the configured classes, within
// a minimum and maximum length. The byte form classifies by the given locale's narrow classes; the
// wide form works on UTF-16 units and converts each word back to UTF-8. The function follows the
// Boost Tokenizer protocol (reset, and a call that finds the next word).

#include "ZtCore/Assert.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <locale>
#include <vector>

namespace zt {

/// One word, at most 256 bytes, as the Text value handed on as meta.
class TokenBuffer {
public:
    static constexpr uint16_t CAPACITY = 256;

    TokenBuffer() { _variant.setText("", 0); }

    void push_back(char c)
    {
        ZtAssert(size() < CAPACITY);
        data()[size()] = c;
        _variant.setSize(static_cast<uint16_t>(size() + 1));
    }
    void clear() { _variant.setSize(0); }
    void resize(uint16_t n) { _variant.setSize(std::min(n, CAPACITY)); }
    char* data() { return reinterpret_cast<char*>(variant::GetReadBuffer(_variant)); }
    char const* data() const { return reinterpret_cast<char const*>(variant::GetReadBuffer(_variant)); }
    uint16_t size() const { return _variant.size(); }
    std::string_view view() const { return {data(), size()}; }
    Variant const& variant() const { return _variant; }

private:
    Variant _variant;
};

template <class Char>
class Narrowizer;

template <>
class Narrowizer<char> {
public:
    template <class Facet>
    void attachFacet(Facet const&)
    {
    }
    void narrow(TokenBuffer& token, char const* first, char const* last) const
    {
        for (; first != last; ++first) {
            token.push_back(*first);
        }
    }
};

template <>
class Narrowizer<wchar_t> {
public:
    using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

    void attachFacet(Codecvt const& facet) { _codecvt = &facet; }
    /// Stops at the first unit that does not convert and at the last whole character that fits.
    void narrow(TokenBuffer& token, wchar_t const* first, wchar_t const* last) const
    {
        auto const bytes = static_cast<std::size_t>(last - first) * sizeof(wchar_t);
        token.resize(static_cast<uint16_t>(std::min<std::size_t>(bytes, TokenBuffer::CAPACITY)));
        std::mbstate_t state{};
        wchar_t const* fromNext = first;
        char* toNext = token.data();
        _codecvt->out(state, first, last, fromNext, token.data(), token.data() + token.size(), toNext);
        token.resize(static_cast<uint16_t>(toNext - token.data()));
    }

private:
    Codecvt const* _codecvt = nullptr;
};

/// The message for word lengths the tokenizer cannot run with, or null.
char const* LogTokenLengthProblem(uint64_t minLength, uint64_t maxLength);
/// Throws zt::Exception (module "LogParse", code 1) for a minimum of 0, a maximum above 255 or a
/// maximum below the minimum.
void CheckLogTokenLengths(uint64_t minLength, uint64_t maxLength);

template <class Char>
class LogTokenizerFunction {
public:
    LogTokenizerFunction(std::locale const& locale, uint16_t mask, uint64_t minLength, uint64_t maxLength)
        : _mask(mask), _ctype(&std::use_facet<std::ctype<Char>>(locale)), _minLength(minLength), _maxLength(maxLength)
    {
        CheckLogTokenLengths(minLength, maxLength);
        _narrowizer.attachFacet(std::use_facet<std::codecvt<Char, char, std::mbstate_t>>(locale));
    }

    void reset() {}

    template <class Iterator, class Token>
    bool operator()(Iterator& next, Iterator end, Token& token)
    {
        auto const mask = static_cast<typename std::ctype<Char>::mask>(_mask);
        bool produced = false;
        while (next != end && !produced) {
            while (next != end && !_ctype->is(mask, *next)) {
                ++next;
            }
            if (next == end) {
                break;
            }
            Iterator runEnd = next;
            while (runEnd != end && _ctype->is(mask, *runEnd)) {
                ++runEnd;
            }
            auto const length = static_cast<uint64_t>(runEnd - next);
            if (length >= _minLength) {
                Iterator const wordEnd = next + static_cast<std::ptrdiff_t>(std::min(length, _maxLength));
                _lowered.clear();
                token.clear();
                for (Iterator at = next; at != wordEnd; ++at) {
                    _lowered.push_back(_ctype->tolower(*at));
                }
                _narrowizer.narrow(token, _lowered.data(), _lowered.data() + _lowered.size());
                produced = token.size() != 0;
            }
            // The rest of a run longer than the maximum never starts a word of its own.
            next = runEnd;
        }
        return produced;
    }

private:
    uint16_t _mask;
    std::ctype<Char> const* _ctype;
    std::vector<Char> _lowered;
    Narrowizer<Char> _narrowizer;
    uint64_t _minLength;
    uint64_t _maxLength;
};

} // namespace zt
