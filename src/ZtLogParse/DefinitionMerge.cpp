#include "ZtLogParse/DefinitionMerge.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>
#include <map>
#include <vector>

namespace zt::lumivane {

namespace {

char const* const DEFINITION_MERGE_MODULE = "LogParse";

void warnMerge(std::string const& text)
{
    Log::log(LogLevel::Warning, DEFINITION_MERGE_MODULE, text);
}

LumivaneDefinition* legacy(MessageDefinition* definition)
{
    return dynamic_cast<LumivaneDefinition*>(definition);
}

std::string const& insertBefore(MessageDefinition* d)
{
    static std::string const none;
    auto* l = legacy(d);
    return l ? l->insertBefore() : none;
}

std::string const& insertAfter(MessageDefinition* d)
{
    static std::string const none;
    auto* l = legacy(d);
    return l ? l->insertAfter() : none;
}

std::uint64_t fileOrder(MessageDefinition* d)
{
    auto* l = legacy(d);
    return l ? l->fileOrder() : 0;
}

bool isCustom(MessageDefinition* d)
{
    auto* l = legacy(d);
    return l && l->isCustom();
}

void clearBefore(MessageDefinition* d)
{
    if (auto* l = legacy(d))
        l->setInsertBefore(std::string());
}

void clearAfter(MessageDefinition* d)
{
    if (auto* l = legacy(d))
        l->setInsertAfter(std::string());
}

bool sameTarget(MessageDefinition* a, MessageDefinition* b, bool messages)
{
    return !messages || a->vendorId() == b->vendorId();
}

// The conflicts between two new definitions of one target list that the pairwise comparison resolves:
// mutual references clear both attributes, a reference the other side already states from its end
// is redundant and cleared on `a`.
void resolvePair(MessageDefinition* a, MessageDefinition* b, char const* kind)
{
    if (!insertAfter(a).empty() && insertAfter(a) == b->id()) {
        if (insertAfter(b) == a->id()) {
            warnMerge(fi18n("Custom parser defined 'insertAfter' attributes creating a circular dependency for %1% ID (%2%) "
                       "and ID (%3%).",
                       kind, a->id(), b->id()));
            clearAfter(a);
            clearAfter(b);
        } else if (insertBefore(b) == a->id()) {
            warnMerge(fi18n("Custom parser defined redundant 'insertAfter' attribute for %1% ID (%2%) referencing ID (%3%).",
                       kind, a->id(), b->id()));
            clearAfter(a);
        }
    } else if (!insertBefore(a).empty() && insertBefore(a) == b->id()) {
        if (insertBefore(b) == a->id()) {
            warnMerge(fi18n("Custom parser defined 'insertBefore' attributes creating a circular dependency for %1% ID "
                       "(%2%) and ID (%3%).",
                       kind, a->id(), b->id()));
            clearBefore(a);
            clearBefore(b);
        } else if (insertAfter(b) == a->id()) {
            warnMerge(fi18n("Custom parser defined redundant 'insertBefore' attribute for %1% ID (%2%) referencing ID "
                       "(%3%).",
                       kind, a->id(), b->id()));
            clearBefore(a);
        }
    }
}

bool refersTo(MessageDefinition* a, MessageDefinition* b)
{
    return (!insertAfter(a).empty() && insertAfter(a) == b->id()) ||
           (!insertBefore(a).empty() && insertBefore(a) == b->id());
}

char const* mergeKindWord(MessageDefinitionList const& list)
{
    return !list.empty() && list.front()->isHeaderMessage() ? "HEADER" : "MESSAGE";
}

std::ptrdiff_t indexOf(MessageDefinitionList const& list, std::string const& id)
{
    if (id.empty())
        return -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->id() == id)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void place(MessageDefinitionList& target, MessageDefinition* definition, char const* kind)
{
    std::ptrdiff_t const existing = indexOf(target, definition->id());
    std::ptrdiff_t before = indexOf(target, insertBefore(definition));
    std::ptrdiff_t after = indexOf(target, insertAfter(definition));
    if (!insertBefore(definition).empty() && before < 0)
        warnMerge(fi18n("Custom parser defined '%1%' attribute for custom %2% ID (%3%) referencing non-existent MESSAGE ID "
                   "(%4%).",
                   "insertBefore", kind, definition->id(), insertBefore(definition)));
    if (!insertAfter(definition).empty() && after < 0)
        warnMerge(fi18n("Custom parser defined '%1%' attribute for custom %2% ID (%3%) referencing non-existent MESSAGE ID "
                   "(%4%).",
                   "insertAfter", kind, definition->id(), insertAfter(definition)));
    std::string before_ = insertBefore(definition);
    std::string after_ = insertAfter(definition);
    if (existing >= 0 && !isCustom(target[static_cast<std::size_t>(existing)]) &&
        (!before_.empty() || !after_.empty())) {
        warnMerge(fi18n("Custom parser defined 'insertAfter' or 'insertBefore' for custom %1% ID (%2%) GROUP (%3%) "
                   "already in base parser, ignoring.",
                   kind, definition->id(), definition->vendorId()));
        before_.clear();
        after_.clear();
    }
    setCustomFileInfo(definition, true, before_, after_);
    if (existing >= 0)
        target[static_cast<std::size_t>(existing)] = definition;
    else if (before >= 0)
        target.insert(target.begin() + before, definition);
    else if (after >= 0)
        target.insert(target.begin() + after + 1, definition);
    else
        target.insert(target.begin(), definition);
}

} // namespace

std::pair<bool, bool> setCustomFileInfo(MessageDefinition* definition, bool custom, std::string const& before,
                                        std::string const& after)
{
    auto* l = legacy(definition);
    if (!l)
        return {false, false};
    bool const customChanged = l->isCustom() != custom;
    bool const orderChanged = l->insertBefore() != before || l->insertAfter() != after;
    l->setIsCustomfile(custom);
    l->setInsertBefore(before);
    l->setInsertAfter(after);
    return {customChanged, orderChanged};
}

void sortDefinitionList(MessageDefinitionList& added, bool messages)
{
    char const* const kind = mergeKindWord(added);
    for (std::size_t i = 0; i < added.size(); ++i)
        for (std::size_t j = i + 1; j < added.size(); ++j)
            if (sameTarget(added[i], added[j], messages)) {
                resolvePair(added[i], added[j], kind);
                resolvePair(added[j], added[i], kind);
            }
    // Placement order (the reverse of the result): among the definitions whose referenced new
    // definitions are already placed, the latest in file order; with none ready (a cycle of
    // references), the latest of all. Quadratic, bounded, and independent of any sort's contract.
    std::vector<MessageDefinition*> pending(added.begin(), added.end());
    std::stable_sort(pending.begin(), pending.end(),
                     [](MessageDefinition* a, MessageDefinition* b) { return fileOrder(a) > fileOrder(b); });
    MessageDefinitionList placement;
    placement.reserve(pending.size());
    while (!pending.empty()) {
        auto ready = pending.end();
        for (auto it = pending.begin(); it != pending.end() && ready == pending.end(); ++it) {
            bool waits = false;
            for (MessageDefinition* other : pending)
                if (other != *it && sameTarget(*it, other, messages) && refersTo(*it, other))
                    waits = true;
            if (!waits)
                ready = it;
        }
        if (ready == pending.end())
            ready = pending.begin();
        placement.push_back(*ready);
        pending.erase(ready);
    }
    added.assign(placement.rbegin(), placement.rend());
}

void mergeDefinitions(MessageDefinitionList& device, MessageDefinitionList& added)
{
    if (added.empty())
        return;
    char const* const kind = mergeKindWord(added);
    bool const messages = !added.front()->isHeaderMessage();
    if (device.empty()) {
        for (MessageDefinition* definition : added) {
            if (!insertBefore(definition).empty() || !insertAfter(definition).empty())
                warnMerge(fi18n("Base parser defines unsupported 'insertAfter' or 'insertBefore' for %1% ID (%2%), "
                           "ignoring.",
                           kind, definition->id()));
            setCustomFileInfo(definition, false, std::string(), std::string());
        }
        device = std::move(added);
        added.clear();
        return;
    }
    std::map<std::string, MessageDefinitionList> groups;
    if (messages) {
        for (MessageDefinition* definition : device)
            groups[definition->vendorId()].push_back(definition);
        device.clear();
    }
    for (MessageDefinition* definition : added) {
        if (!insertBefore(definition).empty() && !insertAfter(definition).empty()) {
            warnMerge(fi18n("Custom parser defines both 'insertAfter' and 'insertBefore' for custom %1% ID (%2%). Using "
                       "'insertBefore'.",
                       kind, definition->id()));
            clearAfter(definition);
        }
    }
    sortDefinitionList(added, messages);
    while (!added.empty()) {
        MessageDefinition* const definition = added.back();
        added.pop_back();
        if (messages) {
            auto group = groups.find(definition->vendorId());
            if (group == groups.end()) {
                groups[definition->vendorId()].push_back(definition);
                continue;
            }
            place(group->second, definition, kind);
        } else {
            place(device, definition, kind);
        }
    }
    if (messages)
        for (auto& [name, group] : groups)
            device.insert(device.end(), group.begin(), group.end());
}

void mergeParseRules(ParseRules& device, ParseRules& added, std::string const& deviceType)
{
    for (ParseRule& rule : added) {
        auto const found = rule.id.empty() ? device.end()
                                           : std::find_if(device.begin(), device.end(),
                                                          [&](ParseRule const& r) { return r.id == rule.id; });
        if (!rule.isPartial) {
            if (found != device.end())
                device.erase(found);
            device.push_back(std::move(rule));
        } else if (found != device.end()) {
            found->mergePartial(std::move(rule));
        } else {
            Log::log(LogLevel::Warning, "LogParse",
                     fi18n("File %1% has RULE `%2%` partially defined with no existing rule to supplement, ignoring.",
                           deviceType, rule.id));
        }
    }
    added.clear();
}

} // namespace zt::lumivane
