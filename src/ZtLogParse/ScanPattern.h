#pragma once

// The compiled content of one message definition, matched against the body of an event once its
// header is known. Nodes are linked into chunks (a plain run or one option list) and alternatives for
// the unstructured matcher; name-value patterns hold sorted (name, value) node pairs for a binary
// search. Immutable after construction: one instance serves all parse threads.

#include "ZtLogParse/Pattern.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zt::lumivane {

class LumivaneFile;
class MatchResults;
struct MatchNode;
struct UDSMessage;

class ScanPattern : public Pattern {
public:
    class ScanNode : public Node {
    public:
        using Node::Node;

        // On the first node of an alternative: the first node of the next alternative (0: none).
        std::uint16_t nextOption = 0;
        // On the first node of a chunk: the first node of the next chunk (0: none).
        std::uint16_t nextChunk = 0;
    };

    using NodeIndexList = std::vector<std::int16_t>;

    // Compiles a message's content with the definition's parse type and name-value settings.
    ScanPattern(std::size_t group, std::size_t priority, MessageDefinition const* definition,
                UDSMessage const& message, std::uint32_t parseType);
    // Compiles content with explicit name-value settings (a structured element of an unstructured
    // message); group 0, priority 1.
    ScanPattern(MessageDefinition const* definition, UDSMessage const& message, std::uint32_t parseType,
                std::string const& valueSep, char valueSepEscape, std::string const& pairSep, char pairSepEscape,
                char beginEncap, char endEncap);
    ~ScanPattern() override;

    std::size_t size() const override { return _contentNodes.size(); }
    std::vector<ScanNode>::const_iterator begin() const { return _contentNodes.begin(); }
    std::vector<ScanNode>::const_iterator end() const { return _contentNodes.end(); }
    std::vector<ScanNode> const& nodes() const { return _contentNodes; }
    NodeIndexList const& optionalNodes() const { return _optionalNodes; }
    NodeIndexList const& requiredNodes() const { return _requiredNodes; }

    // Whether the event body fits the content; on a match the results hold one node per content node
    // that took part, each with the text it matched. The results are cleared first.
    bool match(CharRange const& data, MatchResults& results) const;

    std::uint32_t parseType() const { return _parseType; }
    std::string const& valueSep() const { return _valueSep; }
    std::string const& pairSep() const { return _pairSep; }
    char valueSepEscape() const { return _valueSepEscape; }
    char pairSepEscape() const { return _pairSepEscape; }
    char beginEncap() const { return _beginEncap; }
    char endEncap() const { return _endEncap; }
    bool nameHasSpace() const { return _nameHasSpace; }
    bool allowMissingField() const { return _allowMissingField; }
    bool pairSepIsSpace() const { return _pairSepIsSpace; }

private:
    // One chunk (a plain run or an option list), alternatives from `firstAlternative` on; `range` is
    // moved past what the chunk consumed.
    bool matchChunk(std::size_t chunk, std::size_t firstAlternative, CharRange& range, MatchResults& results) const;
    // The nodes [start, end) of one alternative. A type failure of a variable of an earlier chunk
    // sets `failChunk` to that chunk.
    bool matchOption(std::size_t start, std::size_t end, CharRange& range, MatchResults& results,
                     std::size_t& failChunk, bool lastChunk) const;
    // Whether a matched variable's value fits its typed variable (narrowing the value).
    bool typeCheck(MatchNode& node, MatchResults& results) const;
    void compileNodes(UDSMessage const& message);
    void initialize();
    void initializeNameVal();

    std::vector<ScanNode> _contentNodes;
    NodeIndexList _optionalNodes;
    NodeIndexList _requiredNodes;
    std::string _valueSep;
    std::string _pairSep;
    char _valueSepEscape = 0;
    char _pairSepEscape = 0;
    char _beginEncap = 0;
    char _endEncap = 0;
    std::uint32_t _parseType;
    bool _nameHasSpace = false;
    bool _allowMissingField = false;
    bool _pairSepIsSpace = false;
    // The definition's device file when values are type-checked (legacy device files), else null.
    LumivaneFile const* _typedFile = nullptr;
};

} // namespace zt::lumivane
