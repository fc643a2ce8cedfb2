#include "ZtParse/DisabledParsersMap.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtParse/ParseUtils.h"

namespace zt {

namespace {

[[noreturn]] void throwMixed(std::string const& item)
{
    ThrowException(LogicError(fi18n("Parser %1% is enabled. Can't just enable some meta of the parser", item), "Parse",
                              0),
                   __PRETTY_FUNCTION__, __LINE__);
}

std::vector<std::string> const NO_ITEMS;

} // namespace

DisabledParsersMap::DisabledParsersMap(std::string const& text)
{
    auto const items = parse::split(parse::lowerAscii(text), ',');
    _enableList = !items.empty() && items.front() == "*";
    for (size_t i = 0; i < items.size(); ++i) {
        auto const parts = parse::split(items[i], ':');
        if (parts.size() < 2) {
            if (_enableList && i > 0 && _partial.count(items[i]) != 0) {
                throwMixed(items[i]);
            }
            _whole.insert(items[i]);
            continue;
        }
        if (_enableList && _whole.count(parts[0]) != 0) {
            throwMixed(items[i]);
        }
        if (_enableList) {
            _partial.insert(parts[0]);
        }
        _metas[parts[0]].push_back(parts[1]);
    }
}

std::pair<bool, bool> DisabledParsersMap::status(std::string const& name) const
{
    if (!_enableList) {
        return {_whole.count(name) == 0, false};
    }
    if (_whole.count(name) != 0) {
        return {true, false};
    }
    return {_partial.count(name) != 0, _partial.count(name) != 0};
}

std::vector<std::string> const& DisabledParsersMap::metaItems(std::string const& name) const
{
    auto const found = _metas.find(name);
    return found == _metas.end() ? NO_ITEMS : found->second;
}

void DisabledParsersMap::forceEnable(std::string const& name, std::vector<std::string> const& keys)
{
    if (_enableList) {
        _metas.erase(name);
        _partial.insert(name);
    } else {
        _whole.erase(name);
        _metas[name] = keys;
    }
}

DisabledParsersMap::KeyMark DisabledParsersMap::markOf(std::vector<std::string> const& items, std::string const& key)
{
    KeyMark mark = KeyMark::None;
    for (auto const& item : items) {
        if (item == key) {
            mark = KeyMark::Named;
        } else if (item.size() == key.size() + 1 && item.back() == TRANSIENT_MARK &&
                   item.compare(0, key.size(), key) == 0) {
            return KeyMark::Transient;
        }
    }
    return mark;
}

bool DisabledParsersMap::isDisabled(std::string const& parser, std::string const& meta) const
{
    std::string const name = parse::lowerAscii(parser);
    auto const [runs, partial] = status(name);
    if (meta.empty()) {
        return !runs;
    }
    if (!runs) {
        return true;
    }
    KeyMark const mark = markOf(metaItems(name), meta);
    if (mark == KeyMark::Transient) {
        return false;
    }
    return _enableList ? (partial && mark != KeyMark::Named) : mark == KeyMark::Named;
}

bool DisabledParsersMap::isTransient(std::string const& parser, std::string const& meta) const
{
    return markOf(metaItems(parse::lowerAscii(parser)), meta) == KeyMark::Transient;
}

} // namespace zt
