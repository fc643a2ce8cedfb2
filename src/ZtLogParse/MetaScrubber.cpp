#include "ZtLogParse/MetaScrubber.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtLogParse/DurationString.h"
#include "ZtUtils/Values/Variant.h"

#include <limits>
#include <optional>

namespace zt::lumivane {

namespace {

/// Whole seconds into an integer format when they fit.
template <class T>
bool setWhole(Variant& value, int64_t seconds, void (Variant::*setter)(T))
{
    if constexpr (std::is_signed_v<T>) {
        if (seconds < int64_t(std::numeric_limits<T>::min()) || seconds > int64_t(std::numeric_limits<T>::max())) {
            return false;
        }
    } else {
        if (seconds < 0 || uint64_t(seconds) > uint64_t(std::numeric_limits<T>::max())) {
            return false;
        }
    }
    (value.*setter)(T(seconds));
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Resolution

void ParseEngine::MappedVariables::resolve(VariableMapBase const& table, MetaScrubber& scrubber)
{
    auto const lookup = [&](char const* name, bool required, std::optional<uint16_t> limit) -> VariableType const* {
        VariableType const* const variable = table.find(std::string(name));
        if (variable == nullptr && required) {
            ThrowException(Exception(fi18n("The required variable '%1%' is not defined in the content.", name),
                                     "LogParse", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        if (variable != nullptr && limit) {
            scrubber.addSingletonEntry(variable->index, *limit);
        }
        return variable;
    };
    auto const either = [&](char const* first, char const* second, bool secondRequired,
                            std::optional<uint16_t> limit) {
        VariableType const* const variable = table.find(std::string(first));
        if (variable != nullptr) {
            if (limit) {
                scrubber.addSingletonEntry(variable->index, *limit);
            }
            return variable;
        }
        return lookup(second, secondRequired, limit);
    };
    std::optional<uint16_t> const none;
    time = lookup("time", true, 0);
    size = lookup("size", true, 0);
    did = lookup("did", true, 0);
    medium = lookup("medium", true, 1);
    deviceDisc = lookup("device.disc", true, 1);
    deviceDiscType = lookup("device.disc.type", true, 1);
    deviceType = lookup("device.type", true, none);
    headerId = lookup("header.id", true, none);
    parseError = lookup("parse.error", true, none);
    msgVid = either("vid", "msg.vid", true, 1);
    msgId = either("msg_id", "msg.id", false, 1);
    deviceHost = lookup("device.host", true, none);
    deviceIp = lookup("device.ip", true, none);
    deviceIpv6 = lookup("device.ipv6", true, none);
    forwardIp = lookup("forward.ip", true, none);
    forwardIpv6 = lookup("forward.ipv6", true, none);
    deviceClass = lookup("device.class", false, none);
    eventCat = lookup("event.cat", false, 1);
    eventCatName = lookup("event.cat.name", false, 1);
    lcCid = lookup("lc.cid", false, none);
    lcCtime = lookup("lc.ctime", false, 1);
    priSeverity = lookup("pri.severity", false, none);
    priFacility = lookup("pri.facility", false, none);
    for (char const* name : {"lc.uuid", "lc.os", "lc.ctype", "lc.estype", "lc.esname", "lc.format"}) {
        context[name] = lookup(name, false, none);
    }
    if (auto const* cardinals = table.getCardinals()) {
        for (auto const& [name, count] : *cardinals) {
            if (VariableType const* variable = table.find(name)) {
                scrubber.addSingletonEntry(variable->index, count);
            }
        }
    }
    tableMap = &table;
}

// ---------------------------------------------------------------------------
// The scrubber

void ParseEngine::MetaScrubber::addSingletonEntry(uint32_t index, uint16_t limit)
{
    _singletons.push_back({limit, 0});
    _singletonIndex[index] = _singletons.size() - 1;
}

void ParseEngine::MetaScrubber::resetSingletons()
{
    for (SingletonCount& slot : _singletons) {
        slot.count = 0;
    }
}

bool ParseEngine::MetaScrubber::singletonPasses(VariableType const& variable)
{
    auto const it = _singletonIndex.find(variable.index);
    if (it == _singletonIndex.end()) {
        return true;
    }
    SingletonCount& slot = _singletons[it->second];
    if (slot.count >= slot.limit) {
        return false;
    }
    ++slot.count;
    return true;
}

bool ParseEngine::MetaScrubber::prescreen(VariableType const& variable, CharRange text)
{
    // The limit counts a value before its null-token test.
    return !text.empty() && singletonPasses(variable) &&
           !variable.isNullToken(std::string_view(text.begin(), text.size()));
}

void ParseEngine::MetaScrubber::consume(VariableType const& variable, CharRange context)
{
    if (!variable.tokenize && !context.empty() && _sharedState) {
        _sharedState->consumeParsedRange(context);
    }
}

void ParseEngine::MetaScrubber::operator()(VariableType const& variable, CharRange value, CharRange context)
{
    CharRange const text = Ranges::trim(value);
    if (!prescreen(variable, text)) {
        return;
    }
    consume(variable, context);
    if (variable.format == ztText) {
        (*_parent)(variable, text, context);
    } else {
        convert(variable, text, context);
    }
}

void ParseEngine::MetaScrubber::operator()(VariableType const& variable, std::string const& value)
{
    (*this)(variable, CharRange(value.data(), value.data() + value.size()), CharRange());
}

void ParseEngine::MetaScrubber::operator()(VariableType const& variable, long value)
{
    if (!singletonPasses(variable)) {
        return;
    }
    Variant typed;
    try {
        typed = Variant(int64(value), variable.format);
    } catch (std::exception const&) {
        // The numeric conversions throw their own errors for values out of the format's range.
        recordError(variable.key, std::to_string(value));
        return;
    }
    (*_parent)(variable, typed, CharRange());
}

void ParseEngine::MetaScrubber::operator()(VariableType const& variable, Variant const& value, CharRange context)
{
    if (value.size() == 0 || value.format() == ztUndefined) {
        return;
    }
    bool const passes = value.format() == ztText
                            ? prescreen(variable, CharRange(reinterpret_cast<char const*>(value.cbegin()),
                                                            reinterpret_cast<char const*>(value.cend())))
                            : singletonPasses(variable);
    if (!passes) {
        return;
    }
    consume(variable, context);
    (*_parent)(variable, value, context);
}

void ParseEngine::MetaScrubber::operator()(ScannerType scanner, CharRange range)
{
    if (_sharedState) {
        _sharedState->requestPostSessionScan(scanner, range);
    }
}

void ParseEngine::MetaScrubber::convert(VariableType const& variable, CharRange value, CharRange context)
{
    VariableType const* current = &variable;
    for (int failures = 1;; ++failures) {
        try {
            if (trySet(*current, value, context)) {
                return;
            }
        } catch (Exception const&) {
            // As a failed try: the next variable of the chain may take the value.
        }
        if (failures >= 10) {
            ThrowException(LogicError(fi18n("Variable meta conversion detected infinite loop"), "", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        VariableType const* next = nullptr;
        if (current->fallbackIndex != 0 && _variables != nullptr && _variables->tableMap != nullptr) {
            try {
                next = _variables->tableMap->find(size_t(current->fallbackIndex));
            } catch (Exception const&) {
                next = nullptr; // an index the table does not hold ends the chain
            }
        }
        if (next == nullptr) {
            recordError(variable.key, std::string(value.begin(), value.end()));
            return;
        }
        current = next;
    }
}

bool ParseEngine::MetaScrubber::trySet(VariableType const& variable, CharRange value, CharRange context)
{
    Variant typed;
    bool const ok = variable.flags == MetaVariable::Duration
                        ? setDurationVariant(value, variable.format, typed)
                        : typed.setValueNoThrow(value.begin(), value.size(), variable.format);
    if (ok) {
        (*_parent)(variable, typed, context);
    }
    return ok;
}

void ParseEngine::MetaScrubber::recordError(std::string const& key, std::string const& value)
{
    if (_variables == nullptr || _variables->parseError == nullptr) {
        return;
    }
    (*_parent)(*_variables->parseError, "Convert Fail: " + key + ": " + value);
}

bool ParseEngine::MetaScrubber::setDurationVariant(CharRange text, ZtVariantFormat format, Variant& value)
{
    std::chrono::seconds duration{};
    if (!parseDurationString(text.begin(), text.end(), duration)) {
        return false;
    }
    int64_t const seconds = duration.count();
    switch (format) {
    case ztInt8:
        return setWhole<int8>(value, seconds, &Variant::setInt8);
    case ztUInt8:
        return setWhole<uint8>(value, seconds, &Variant::setUInt8);
    case ztInt16:
        return setWhole<int16>(value, seconds, &Variant::setInt16);
    case ztUInt16:
        return setWhole<uint16>(value, seconds, &Variant::setUInt16);
    case ztInt32:
        return setWhole<int32>(value, seconds, &Variant::setInt32);
    case ztUInt32:
        return setWhole<uint32>(value, seconds, &Variant::setUInt32);
    case ztInt64:
        return setWhole<int64>(value, seconds, &Variant::setInt64);
    case ztUInt64:
        return setWhole<uint64>(value, seconds, &Variant::setUInt64);
    case ztFloat32:
        value.setFloat32(float32(seconds));
        return true;
    case ztFloat64:
        value.setFloat64(float64(seconds));
        return true;
    default:
        return false;
    }
}

} // namespace zt::lumivane
