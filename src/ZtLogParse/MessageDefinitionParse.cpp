#include "ZtLogParse/MessageDefinitionParse.h"

#include "ZtCore/Exception.h"
#include "ZtCore/I18n.h"

#include <boost/exception/info.hpp>
#include <boost/spirit/home/support/char_encoding/unicode/query.hpp>

#include <vector>

namespace zt::lumivane {

namespace {

// The content text as characters (code points in UTF-8 mode, bytes in ISO-8859-1 mode) with the
// byte offset of each, so that every span is cut from the text as written.
class ContentText {
public:
    ContentText(std::string_view text, ContentEncoding encoding)
        : _text(text), _iso(encoding == ContentEncoding::Iso8859_1)
    {
        _chars.reserve(text.size());
        _offsets.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size();) {
            _offsets.push_back(i);
            if (_iso) {
                _chars.push_back(static_cast<unsigned char>(text[i]));
                ++i;
            } else {
                _chars.push_back(decode(text, i));
            }
        }
        _offsets.push_back(text.size());
    }

    std::size_t size() const { return _chars.size(); }
    char32_t operator[](std::size_t i) const { return _chars[i]; }
    std::string span(std::size_t first, std::size_t last) const
    {
        return std::string(_text.substr(_offsets[first], _offsets[last] - _offsets[first]));
    }
    // A character the fixed-set tests reject: a byte above 0x7F in ISO-8859-1 mode.
    bool foreign(std::size_t i) const { return _iso && _chars[i] >= 0x80; }

private:
    [[noreturn]] static void invalid()
    {
        ThrowException(RangeError(fi18n("Invalid UTF-8 sequence encountered while trying to encode UTF-32 character"),
                                  "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }

    static char32_t decode(std::string_view text, std::size_t& i)
    {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            return lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            invalid();
        }
        if (text.size() - i - 1 < extra)
            invalid();
        for (std::size_t k = 1; k <= extra; ++k) {
            auto const b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                invalid();
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            invalid();
        i += extra + 1;
        return cp;
    }

    std::string_view _text;
    bool _iso;
    std::vector<char32_t> _chars;
    std::vector<std::size_t> _offsets;
};

bool isSkippable(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

class LegacyContentParser {
public:
    LegacyContentParser(ContentText const& text, UDSMessage& message) : _in(text), _message(message) {}

    void parse()
    {
        for (;;) {
            skip();
            std::size_t const start = _pos;
            if (!element()) {
                _pos = start;
                break;
            }
        }
        skip();
        if (_pos != _in.size())
            expected("<eoi>");
    }

private:
    bool atEnd() const { return _pos >= _in.size(); }
    char32_t peek() const { return _in[_pos]; }
    bool foreign() const { return _in.foreign(_pos); }

    bool letterOrDigit() const
    {
        if (atEnd() || foreign())
            return false;
        char32_t const c = peek();
        return boost::spirit::ucd::is_alphabetic(c) || boost::spirit::ucd::is_decimal_number(c);
    }
    bool nameChar() const
    {
        return letterOrDigit() || (!atEnd() && (peek() == U'_' || peek() == U'.'));
    }
    bool skippable() const { return !atEnd() && !foreign() && isSkippable(peek()); }

    void skip()
    {
        while (skippable())
            ++_pos;
    }
    bool lit(char32_t c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++_pos;
        return true;
    }
    // A token-level literal character: skippable whitespace may come first.
    bool token(char32_t c)
    {
        skip();
        return lit(c);
    }

    [[noreturn]] void expected(std::string const& what) const
    {
        ThrowException(Exception(fi18n("Expected %1%", what), "", 1)
                           << ExpectationFailureStart(_in.span(std::min(_pos, _in.size()), _in.size())),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    void expectToken(char32_t c)
    {
        skip();
        if (!lit(c))
            expected(std::string("\"") + static_cast<char>(c) + "\"");
    }

    bool element()
    {
        return restoring(&LegacyContentParser::variable) || restoring(&LegacyContentParser::alternatives) ||
               restoring(&LegacyContentParser::topLiteral) || restoring(&LegacyContentParser::forced) ||
               restoring(&LegacyContentParser::payload) || restoring(&LegacyContentParser::context);
    }

    bool restoring(bool (LegacyContentParser::*production)())
    {
        std::size_t const start = _pos;
        if ((this->*production)())
            return true;
        _pos = start;
        return false;
    }

    // «<name>»: no whitespace inside.
    bool variableName(std::string& name)
    {
        if (!lit(U'<'))
            return false;
        std::size_t const first = _pos;
        while (nameChar())
            ++_pos;
        if (_pos == first)
            return false;
        std::size_t const last = _pos;
        if (!lit(U'>'))
            return false;
        name = _in.span(first, last);
        return true;
    }

    bool variable()
    {
        Variable v;
        if (!variableName(v.name))
            return false;
        _message.content.emplace_back(std::move(v));
        return true;
    }

    // A literal: chunks joined by runs of spaces; a chunk is ordinary characters and escape pairs.
    // Returns the end of the last chunk, or the start when no chunk matched.
    template <class Ordinary, class Pair>
    std::size_t literalSpan(Ordinary ordinary, Pair pair)
    {
        auto const chunk = [&] {
            std::size_t const start = _pos;
            while (!atEnd()) {
                if (pair())
                    continue;
                if (!ordinary(peek()))
                    break;
                ++_pos;
            }
            return _pos != start;
        };
        std::size_t const first = _pos;
        if (!chunk())
            return first;
        std::size_t end = _pos;
        for (;;) {
            std::size_t spaces = _pos;
            while (spaces < _in.size() && _in[spaces] == U' ')
                ++spaces;
            if (spaces == _pos)
                break;
            std::size_t const before = _pos;
            _pos = spaces;
            if (!chunk()) {
                _pos = before;
                break;
            }
            end = _pos;
        }
        _pos = end;
        return end;
    }

    bool pairAt(char32_t c)
    {
        if (_pos + 1 < _in.size() && _in[_pos] == c && _in[_pos + 1] == c) {
            _pos += 2;
            return true;
        }
        return false;
    }

    bool topLiteral()
    {
        std::size_t const first = _pos;
        std::size_t const end = literalSpan([](char32_t c) { return c != U'<' && c != U'{' && c != U' '; },
                                            [&] { return pairAt(U'<') || pairAt(U'{'); });
        if (end == first)
            return false;
        _message.content.emplace_back(Literal{_in.span(first, end)});
        return true;
    }

    bool innerLiteral(std::vector<AlternativeElement>& alternative)
    {
        std::size_t const first = _pos;
        std::size_t const end = literalSpan(
            [](char32_t c) { return c != U'<' && c != U'{' && c != U'}' && c != U'|' && c != U' '; },
            [&] { return pairAt(U'<'); });
        if (end == first)
            return false;
        alternative.emplace_back(Literal{_in.span(first, end)});
        return true;
    }

    bool alternativeElement(std::vector<AlternativeElement>& alternative)
    {
        skip();
        std::size_t const start = _pos;
        Variable v;
        if (variableName(v.name)) {
            alternative.emplace_back(std::move(v));
            return true;
        }
        _pos = start;
        if (innerLiteral(alternative))
            return true;
        _pos = start;
        return false;
    }

    bool alternatives()
    {
        if (!token(U'{'))
            return false;
        Alternatives result;
        do {
            std::vector<AlternativeElement> alternative;
            for (;;) {
                std::size_t const start = _pos;
                if (!alternativeElement(alternative)) {
                    _pos = start;
                    break;
                }
            }
            if (alternative.empty())
                return false;
            result.alternatives.push_back(std::move(alternative));
        } while (token(U'|'));
        if (!token(U'}'))
            return false;
        _message.content.emplace_back(std::move(result));
        return true;
    }

    // A span of characters up to a stop character, without leading and trailing skippable
    // whitespace; foreign characters end it.
    std::string trimmedSpan(char32_t stop, std::size_t& count)
    {
        skip();
        std::size_t const first = _pos;
        while (!atEnd() && peek() != stop && !foreign())
            ++_pos;
        count = _pos - first;
        std::size_t last = _pos;
        while (last > first && isSkippable(_in[last - 1]))
            --last;
        return _in.span(first, last);
    }

    bool forced()
    {
        if (!token(U'<') || !token(U'@'))
            return false;
        Forced result;
        std::size_t count = 0;
        result.name = trimmedSpan(U':', count);
        expectToken(U':');
        std::size_t const start = _pos;
        FunctionCall call;
        if (functionCall(call)) {
            result.value = std::move(call);
        } else {
            _pos = start;
            skip();
            std::size_t const first = _pos;
            while (!atEnd() && peek() != U'>' && !foreign())
                ++_pos;
            if (_pos == first)
                expected("<alternative><unnamed-rule><unnamed-rule>");
            result.value = ConstantValue{_in.span(first, _pos)};
        }
        expectToken(U'>');
        _message.content.emplace_back(std::move(result));
        return true;
    }

    bool functionCall(FunctionCall& call)
    {
        if (!token(U'*'))
            return false;
        std::string name;
        for (;;) {
            skip();
            if (atEnd() || peek() == U'(' || peek() == U'>')
                break;
            name += _in.span(_pos, _pos + 1);
            ++_pos;
        }
        if (name.empty())
            return false;
        call.name = std::move(name);
        expectToken(U'(');
        call.args = arguments();
        expectToken(U')');
        return true;
    }

    OptionalFunctionArgumentsList arguments()
    {
        std::vector<FunctionArgument> list;
        FunctionArgument argument;
        if (!functionArgument(argument))
            return std::nullopt;
        list.push_back(std::move(argument));
        for (;;) {
            std::size_t const start = _pos;
            if (!token(U',') || !functionArgument(argument)) {
                _pos = start;
                break;
            }
            list.push_back(std::move(argument));
        }
        return list;
    }

    bool functionArgument(FunctionArgument& argument)
    {
        skip();
        std::size_t const first = _pos;
        if (quotedArgument() || (_pos = first, unquotedArgument())) {
            argument.text = _in.span(first, _pos);
            return true;
        }
        _pos = first;
        return false;
    }

    bool quotedArgument()
    {
        if (!lit(U'\''))
            return false;
        while (!atEnd() && peek() != U'\'') {
            if (peek() == U'\\') {
                ++_pos;
                if (atEnd() || foreign())
                    return false;
            }
            ++_pos;
        }
        return lit(U'\'');
    }

    bool unquotedArgument()
    {
        std::size_t const first = _pos;
        while (!atEnd() && peek() != U' ' && peek() != U'\'' && peek() != U',' && peek() != U')' && peek() != U'>')
            ++_pos;
        return _pos != first;
    }

    bool payload()
    {
        if (!token(U'<'))
            return false;
        for (char32_t c : U"!payload") {
            if (c != 0 && !token(c))
                return false;
        }
        PayloadElement result;
        std::size_t const start = _pos;
        if (token(U':')) {
            skip();
            std::size_t const first = _pos;
            bool const dollar = lit(U'$');
            std::size_t const nameStart = _pos;
            while (nameChar())
                ++_pos;
            if (_pos == nameStart)
                expected(dollar ? "<unnamed-rule>" : "<sequence><optional>\"$\"<unnamed-rule>");
            result.name = _in.span(first, _pos);
        } else {
            _pos = start;
        }
        if (!token(U'>'))
            return false;
        _message.content.emplace_back(std::move(result));
        return true;
    }

    bool context()
    {
        if (!token(U'<') || !token(U':'))
            return false;
        Context result;
        skip();
        if (atEnd() || foreign() || peek() > 0x7F)
            expected("<ascii-char>");
        result.kind = static_cast<char>(peek());
        ++_pos;
        expectToken(U':');
        std::size_t count = 0;
        result.name = trimmedSpan(U'>', count);
        if (count == 0)
            expected("<unnamed-rule>");
        expectToken(U'>');
        _message.content.emplace_back(std::move(result));
        return true;
    }

    ContentText const& _in;
    UDSMessage& _message;
    std::size_t _pos = 0;
};

} // namespace

void parseLegacyContent(std::string_view text, ContentEncoding encoding, UDSMessage& message)
{
    ContentText const in(text, encoding);
    LegacyContentParser(in, message).parse();
}

} // namespace zt::lumivane
