#pragma once

// What a message's functions run against once its header and message matched: the resolution of
// their arguments, their results and failures, and the delivery of every captured or computed value
// to the engine's VariableCallback. One set per parse thread.

#include "ZtLogParse/Function.h"
#include "ZtLogParse/TypedCaptures.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt::lumivane {

class MessageDefinition;
class VariableCallback;
struct UDSMessage;

class FunctionArgCallbacks {
public:
    using Results = std::vector<std::pair<std::string, Function::ResultType>>;

    virtual ~FunctionArgCallbacks();
    virtual Function::ArgVariant getHeaderVariable(std::string const& name);
    virtual Function::ArgVariant getMessageVariable(std::uint16_t node);
    virtual Function::ArgVariant getFieldVariable(std::string const& name);
    virtual TZVariant const& timezone() const = 0;

    // A slot for a function's result, empty text until the function writes it.
    Function::ResultType& reserveResult(std::string const& name);
    void clearResults() { _results.clear(); }
    Results const& results() const { return _results; }
    // The latest result recorded under the name, as an argument; the null range when none.
    Function::ArgVariant getForcedVariable(std::string const& name) const;

private:
    Results _results;
};

class PatternState {
public:
    // The failures of one event's functions.
    struct FunctorErrors {
        bool hasError() const { return !failed.empty() || !eventTimes.empty(); }

        std::string failed;
        std::map<std::string, bool> eventTimes;
    };

    PatternState();
    PatternState(PatternState const&);
    PatternState& operator=(PatternState const&);
    virtual ~PatternState();

    virtual CharRange const& getPayloadRange() const = 0;
    virtual MessageDefinition const* getDefinition() const = 0;
    virtual UDSMessage const& getConent() const = 0;

    TypeCaptures* typeCaptures() const { return _captures; }

    // Runs the functions of the match in content order; a failing one is recorded and the rest run.
    void executeFunctors(FunctionArgCallbacks& callbacks, FunctorErrors& errors) const;
    void generateFunctorMeta(FunctionArgCallbacks& callbacks, VariableCallback& callback, FunctorErrors& errors) const;
    void saveParsedTypeCaptureMeta(VariableCallback& callback, MessageDefinition const& definition) const;

private:
    std::shared_ptr<TypeCaptures> _owned;
    TypeCaptures* _captures;
};

} // namespace zt::lumivane
