#pragma once

// The compiled form of a content string: a flat sequence of literal, variable and payload nodes that
// the matchers walk. Compiled once when device content loads and read-only afterwards, shared by
// every parse thread. Nodes point into the definition's content strings, so the definition must
// outlive the pattern.

#include "ZtLogParse/Ranges.h"

#include "ZtCore/Assert.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zt::lumivane {

class MessageDefinition;

// A pair of positions into a table held by the owning pattern; begin never exceeds end.
template <class T>
class IndexRange {
public:
    IndexRange() = default;
    IndexRange(T begin, T end) : _begin(begin), _end(end) { ZtAssert(begin <= end); }

    explicit operator bool() const
    {
        ZtAssert(_begin <= _end);
        return _begin != _end;
    }

    void advance_end(int n)
    {
        ZtAssert(static_cast<long>(_begin) <= static_cast<long>(_end) + n);
        _end = static_cast<T>(_end + n);
    }

    T begin() const { return _begin; }
    T end() const { return _end; }

private:
    T _begin = 0;
    T _end = 0;
};

class Pattern {
public:
    // Node positions and index lists are 16-bit signed in places: a pattern holds at most this many.
    static constexpr std::size_t MAX_NODES = 32767;

    class Node {
    public:
        enum Type : std::uint32_t { LITERAL = 0, VARIABLE = 1, PAYLOAD = 2 };

        // An empty literal: the separator between two variables.
        Node();
        Node(StringRange text, Type type, std::uint16_t optionList = 0, std::uint16_t choice = 0,
             std::uint32_t variableTypeId = 0);

        StringRange const& text() const { return _text; }
        void setText(StringRange text) { _text = text; }
        Type type() const { return _type; }
        std::uint16_t optionList() const { return _optionList; }
        std::uint16_t choice() const { return _choice; }
        std::uint32_t variableTypeId() const { return _variableTypeId; }

        bool isLiteral() const { return _type == LITERAL; }
        // The payload marker names a variable and behaves as one wherever variables are tested.
        bool isVariable() const { return _type == VARIABLE || _type == PAYLOAD; }
        bool textEquals(std::string const& text) const;
        // Both nodes lie in the same alternative of the same option list (or both outside lists).
        bool sameAlternative(Node const& other) const
        {
            return _optionList == other._optionList && _choice == other._choice;
        }

    private:
        StringRange _text;
        Type _type = LITERAL;
        std::uint16_t _optionList = 0;
        std::uint16_t _choice = 0;
        std::uint32_t _variableTypeId = 0;
    };

    // A priority of 0 is a programming error: priorities count from 1.
    Pattern(std::size_t group, std::size_t priority, MessageDefinition const* definition);
    Pattern(Pattern const&) = delete;
    Pattern& operator=(Pattern const&) = delete;
    virtual ~Pattern();

    virtual std::size_t size() const = 0;

    std::size_t group() const { return _group; }
    std::string const& id() const { return _id; }
    std::size_t priority() const { return _priority; }
    std::size_t maxMatchLength() const { return _maxMatchLength; }
    MessageDefinition const* definition() const { return _definition; }
    MessageDefinition const* messageDefinition() const { return _definition; }

protected:
    std::size_t _group;
    std::string _id;
    std::size_t _priority;
    std::size_t _maxMatchLength = 0;
    MessageDefinition const* _definition;
};

} // namespace zt::lumivane
