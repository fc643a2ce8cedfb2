#pragma once

// The assignment functions that legacy content calls, as far as the content loader builds them.
// Each keeps what its call gave it; the string, context and lookup functions evaluate, the others
// (times, URL parts, CALC, byte units, direction, transforms, Lua, address and domain conversion)
// are built and listed but raise a LogicError when invoked until their evaluation is added.

#include "ZtLogParse/EventTimeFunction.h"
#include "ZtLogParse/Function.h"
#include "ZtLogParse/UDSContent.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt {
class LuaState;
}

namespace zt::lumivane {

class ScanPattern;
class ValueMap;
class Regx;
class Lookup;
using LookupPtr = std::shared_ptr<Lookup>;
using ScanPatternPtr = std::shared_ptr<ScanPattern const>;

// Built and kept, but not evaluated yet: invoke raises "%1% function cannot be evaluated yet".
class DeferredAssignment : public AssignmentFunction {
public:
    using AssignmentFunction::AssignmentFunction;
    void invoke(ResultType& result, ArgFunctors const& args) const override;
};

class ConstantValueAssignment : public AssignmentFunction {
public:
    ConstantValueAssignment(std::string const& lhs, std::string value);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
    std::string const& value() const { return _value; }

private:
    std::string _value;
};

// Assigns no value: the variable exists for references of other functions.
class NullValueAssignment : public AssignmentFunction {
public:
    explicit NullValueAssignment(std::string const& lhs);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
};

// The value of its one argument.
class ParmValFunction : public AssignmentFunction {
public:
    ParmValFunction(std::string const& lhs, ArgList args);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
};

// The argument's text without one pair of enclosing quotes (double or single).
class RemoveQuotes : public AssignmentFunction {
public:
    RemoveQuotes(std::string const& lhs, ArgList args);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
};

// The text before the first kind character of the argument; nothing when the character is absent.
class ContextFunction : public AssignmentFunction {
public:
    ContextFunction(std::string const& lhs, char kind, ArgList args);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
    char kind() const { return _kind; }

private:
    char _kind;
};

class StrCatAssignment : public AssignmentFunction {
public:
    StrCatAssignment(std::string const& lhs, ArgList args, std::vector<std::string> segments);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
    std::vector<std::string> const& segments() const { return _segments; }

private:
    std::vector<std::string> _segments;
};

// The last count characters of the argument.
class StrEndAssignment : public AssignmentFunction {
public:
    StrEndAssignment(std::string const& lhs, unsigned long count, ArgList args);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
    std::uint64_t count() const { return _count; }

private:
    std::uint64_t _count;
};

// At most length characters, after skipping start characters and, with a marker, after the
// marker's first occurrence.
class SubstringAssignment : public AssignmentFunction {
public:
    SubstringAssignment(std::string const& lhs, unsigned long length, unsigned long start, std::string marker,
                        ArgList args);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
    std::uint64_t length() const { return _length; }
    std::uint64_t start() const { return _start; }
    std::string const& marker() const { return _marker; }

private:
    std::uint64_t _length;
    std::uint64_t _start;
    std::string _marker;
};

class ValueMapLookup : public AssignmentFunction {
public:
    ValueMapLookup(std::string const& lhs, std::string const& mapName, ArgList args,
                   std::shared_ptr<ValueMap const> map);
    void invoke(ResultType& result, ArgFunctors const& args) const override;

private:
    std::shared_ptr<ValueMap const> _map;
};

class RegxEvaluation : public AssignmentFunction {
public:
    RegxEvaluation(std::string const& lhs, std::string const& regexName, ArgList args,
                   std::shared_ptr<Regx const> regex);
    void invoke(ResultType& result, ArgFunctors const& args) const override;

private:
    std::shared_ptr<Regx const> _regex;
};

class DurationFunction : public DeferredAssignment {
public:
    DurationFunction(std::string const& lhs, std::vector<std::string> formats, ArgList args);
    std::vector<std::string> const& formats() const { return _formats; }

private:
    std::vector<std::string> _formats;
};

class URLFunction : public DeferredAssignment {
public:
    enum Part : std::uint32_t { DOMAIN = 0, ROOT = 1, PAGE = 2, QUERY = 3, HOST = 4, FQDN = 5, PATH = 6, EXT = 7, PORT = 8 };

    URLFunction(std::string const& lhs, Part part, ArgList args);
    Part part() const { return _part; }

private:
    Part _part;
};

class CalcFunction : public DeferredAssignment {
public:
    CalcFunction(std::string const& lhs, ArgList args, std::vector<FunctionArgument> raw);
    std::vector<FunctionArgument> const& rawArguments() const { return _raw; }

private:
    std::vector<FunctionArgument> _raw;
};

class BytesCalcBase {
public:
    enum Conversion : std::uint32_t { KB2B = 0, MB2B = 1, GB2B = 2, B2KB = 3, B2MB = 4, B2GB = 5, INVALID = 6 };
    // Exact names; anything else is INVALID.
    static Conversion parseConversion(std::string const& text);
};

class BytesCalc : public DeferredAssignment, public BytesCalcBase {
public:
    BytesCalc(std::string const& lhs, Conversion conversion, ArgList args);
    Conversion conversion() const { return _conversion; }

private:
    Conversion _conversion;
};

class DirChkFunction : public DeferredAssignment {
public:
    enum Direction : int { INBOUND = 0, OUTBOUND = 1 };

    DirChkFunction(std::string const& lhs, Direction direction, ArgList args, LookupPtr lookup);
    Direction direction() const { return _direction; }

private:
    Direction _direction;
    LookupPtr _lookup;
};

class CnvtipFunction : public DeferredAssignment {
public:
    CnvtipFunction(std::string const& lhs, ArgList args, bool byteSwap);
    bool byteSwap() const { return _byteSwap; }

private:
    bool _byteSwap;
};

class CnvtDomainFunction : public DeferredAssignment {
public:
    CnvtDomainFunction(std::string const& lhs, ArgList args);
};

class UnstructuredTransform : public DeferredAssignment {
public:
    UnstructuredTransform(std::string const& lhs, ScanPatternPtr pattern, UDSMessagePtr content, ArgList args);
    ScanPatternPtr const& pattern() const { return _pattern; }
    UDSMessagePtr const& content() const { return _content; }

private:
    ScanPatternPtr _pattern;
    UDSMessagePtr _content;
};

class MultivalTransform : public DeferredAssignment {
public:
    MultivalTransform(std::string const& lhs, std::string delimiter, ScanPatternPtr pattern, UDSMessagePtr content,
                      ArgList args);
    std::string const& delimiter() const { return _delimiter; }

private:
    std::string _delimiter;
    ScanPatternPtr _pattern;
    UDSMessagePtr _content;
};

class LuaTransform : public DeferredAssignment {
public:
    LuaTransform(std::string const& lhs, LuaState* lua, int script, ArgList args, std::vector<std::string> constants);
    int script() const { return _script; }
    std::vector<std::string> const& constants() const { return _constants; }

private:
    LuaState* _lua;
    int _script;
    std::vector<std::string> _constants;
};

struct CaseInsensitiveLess {
    bool operator()(std::string const& a, std::string const& b) const { return boost::ilexicographical_compare(a, b); }
};

// Vendor and product text to (device, custom device name).
using VendorMap = std::map<std::string, std::pair<std::string, std::string>, CaseInsensitiveLess>;

class VendorMapFunction : public Function {
public:
    VendorMapFunction(std::string name, ArgList args);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
    void setMap(VendorMap const* map) { _map = map; }
    VendorMap const* map() const { return _map; }

private:
    VendorMap const* _map = nullptr;
};

} // namespace zt::lumivane
