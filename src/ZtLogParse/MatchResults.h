#pragma once

// What a message match recorded, node by node, and the resolution states through which the
// message's functions reach the values of the header and message matches of one event.

#include "ZtLogParse/PatternState.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zt::lumivane {

class Pattern;
class ScanPattern;
class LexPatternState;

struct MatchNode {
    enum ValueKind : std::uint32_t { RANGE = 0, BOOL = 1, INTEGER = 2, DOUBLE = 3 };

    std::uint32_t type = 0;
    std::size_t index = 0;
    StringRange name;
    CharRange range;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0;
    std::size_t variableTypeId = 0;
    std::size_t nextAlternative = 0;
    std::size_t chunk = 0;
    ValueKind kind = RANGE;
};

class MatchResults : public PatternState, public std::vector<MatchNode> {
public:
    MatchResults();
    ~MatchResults() override;

    void setPatternMatch(ScanPattern const& pattern, CharRange const& payload);
    void setManualMessageMatch(MessageDefinition const* definition, CharRange const& payload);
    void setEmbeddedContent(std::shared_ptr<UDSMessage> content) { _embedded = std::move(content); }
    std::shared_ptr<UDSMessage> embeddedContent() const { return _embedded; }
    bool hasPattern() const { return _pattern != nullptr; }

    MessageDefinition const* getDefinition() const override;
    UDSMessage const& getConent() const override;
    CharRange const& getPayloadRange() const override { return _payload; }
    // Texts that values point into; stored texts never move while the results live.
    std::deque<std::string>& escapes() { return _escapes; }

    void beginMatchOption();
    void rollbackMatchOption();
    void reset(TZVariant const& timezone);
    void clear();
    void reserve(std::size_t count);

    Function::ArgVariant getVariableByIndex(std::uint16_t node);
    Function::ArgVariant getVariableByName(std::string const& name);

    void generateMeta(VariableCallback& callback, MessageDefinition const& definition) const;
    void generateValues(FunctionArgCallbacks& callbacks, VariableCallback& callback, FunctorErrors& errors) const;

private:
    Function::ArgVariant readNode(MatchNode& node);

    Pattern const* _pattern = nullptr;
    CharRange _payload;
    MessageDefinition const* _override = nullptr;
    std::shared_ptr<UDSMessage> _embedded;
    std::vector<std::size_t> _nodeMarks;
    std::vector<std::size_t> _captureMarks;
    std::deque<std::string> _escapes;
};

class MatchResolutionState : public FunctionArgCallbacks {
public:
    MatchResolutionState(LexPatternState* header, std::size_t headerIndex, CharRange const& headerData,
                         MatchResults& message, CharRange const& payload, TZVariant const& timezone);

    std::size_t headerIndex() const { return _headerIndex; }
    Function::ArgVariant getHeaderVariable(std::string const& name) override;
    Function::ArgVariant getMessageVariable(std::uint16_t node) override;
    Function::ArgVariant getFieldVariable(std::string const& name) override;
    TZVariant const& timezone() const override { return _timezone; }

private:
    LexPatternState* _header;
    std::size_t _headerIndex;
    CharRange const& _headerData;
    MatchResults& _message;
    CharRange const& _payload;
    TZVariant const& _timezone;
};

class EmbeddedMatchResolutionState : public FunctionArgCallbacks {
public:
    EmbeddedMatchResolutionState(MatchResults& nested, TZVariant const& timezone)
        : _nested(nested), _timezone(timezone)
    {
    }

    Function::ArgVariant getMessageVariable(std::uint16_t node) override { return _nested.getVariableByIndex(node); }
    TZVariant const& timezone() const override { return _timezone; }

private:
    MatchResults& _nested;
    TZVariant const& _timezone;
};

} // namespace zt::lumivane
