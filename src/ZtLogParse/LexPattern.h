#pragma once

// The compiled form of one header for lexical matching: every literal knows the literal that comes
// next on its path and the alternative to try instead, so the per-event matcher follows links and
// never searches the pattern. Compiled once when the header groups are built; read-only afterwards
// except for the token ids, which the header group renumbers once before matching starts.

#include "ZtLogParse/Pattern.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zt::lumivane {

class LexPattern : public Pattern {
public:
    class LexNode : public Node {
    public:
        using Node::Node;

        std::uint32_t tokenId = 0;
        std::uint16_t nextToken = 0;
        std::uint16_t nextOption = 0;
        std::uint16_t nextChunk = 0;
        std::uint16_t optionEnd = 0;
        IndexRange<std::uint16_t> substrings;
    };

    // Prefix relations between alternatives: each preferred sequence (the longer alternative's
    // literals) pairs with the other sequence at the same place; sequences end with -1.
    struct ChoiceWeight {
        std::vector<std::int16_t> preferred;
        std::vector<std::int16_t> others;
        std::uint16_t count = 0;
    };

    // Throws ContentException for content it rejects.
    LexPattern(std::size_t group, std::size_t priority, MessageDefinition const* definition,
               std::set<std::string>& strings);
    ~LexPattern() override;

    std::size_t size() const override { return _contentNodes.size(); }
    std::uint16_t matchPriority() const { return _matchPriority; }
    LexNode const& getNode(std::size_t index) const
    {
        ZtAssert(index < _contentNodes.size());
        return _contentNodes[index];
    }
    LexNode& node(std::size_t index)
    {
        ZtAssert(index < _contentNodes.size());
        return _contentNodes[index];
    }
    std::vector<LexNode>::const_iterator begin() const { return _contentNodes.begin(); }
    std::vector<LexNode>::const_iterator end() const { return _contentNodes.end(); }
    LexNode const& front() const { return _contentNodes.front(); }
    LexNode const& back() const { return _contentNodes.back(); }

    // Whether the right literal follows the left one on a path with no node of the path between.
    bool adjacentLiterals(std::size_t left, std::size_t right) const;
    // Whether node x's text contains the literal of node y of a later alternative.
    bool choiceContain(std::size_t x, std::size_t y) const;
    bool weightChoice() const { return _choiceWeight.count != 0; }
    bool weightSubStrChoice() const { return !_substrings.empty(); }
    ChoiceWeight const& getChoiceWeight() const { return _choiceWeight; }
    // The pattern is a single variable (with its payload): it matches every event.
    bool singleVariable() const;

    // The score of a node sequence; larger is stronger. Saturates at the 16-bit maximum.
    static std::uint16_t calculateMatchPriority(std::vector<LexNode> const& nodes);

private:
    using Alternative = std::pair<std::size_t, std::size_t>; // [first, end) node positions
    using Chunk = std::vector<Alternative>;

    void refactor(std::vector<LexNode> list);
    void validateContent() const;
    void setMaxMatchLength();
    void choiceSubstringAnalysis(Chunk const& chunk);

    std::vector<LexNode> _contentNodes;
    std::vector<std::uint16_t> _substrings;
    std::uint16_t _matchPriority = 0;
    ChoiceWeight _choiceWeight;
    std::vector<Chunk> _chunks;
};

} // namespace zt::lumivane
