#pragma once

// Entry function of the fuzz target over log event text as it reaches header matching: the bytes are
// one event, matched lexically against the syslog fixture devices and directed for each of them.
// Shared with the tests that replay its corpus.

#include "FuzzFinding.h"
#include "HeaderScan.h"

#include <string>

namespace zt::fuzz {

inline bool insideEvent(lumivane::CharRange const& range, std::string const& event)
{
    if (range.empty())
        return true;
    return range.begin() >= event.data() && range.end() <= event.data() + event.size();
}

inline void checkMatches(lumivane::HeaderGroup const& group, std::string const& event, char const* search)
{
    for (auto const& match : group.matches()) {
        auto const payload = match.state->getPayload(match.path, group.getData());
        if (!insideEvent(payload, event))
            finding(std::string(search) + " search gave a payload outside the event");
        auto storage = match.state->getMessageId(match.path, group.getData());
        auto const id = lumivane::HeaderGroup::messageIdText(storage);
        if (id.empty() || !insideEvent(id, event))
            finding(std::string(search) + " search gave a message id outside the event");
    }
}

// Any event matches or not without a fault; values lie inside the event; matching the same event
// twice finds the same.
inline void fuzzHeaderMatch(std::string const& bytes)
{
    static HeaderFixture const fixture(syslogDevices());
    static HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    lumivane::HeaderGroup group;
    group.initialize(fixture.shared);
    lumivane::CharRange const event(bytes.data(), bytes.data() + bytes.size());
    scanner.scan(group, fixture.groups, event);
    checkMatches(group, bytes, "lexical");
    auto const first = describeMatches(group);
    group.sortMatch();
    scanner.scan(group, fixture.groups, event);
    if (describeMatches(group) != first)
        finding("matching one event twice gave different matches");
    for (auto const& device : syslogDevices()) {
        group.resetHeaderState();
        group.setData(event);
        std::string name;
        group.findDeviceMatch(fixture.groups, lumivane::Ranges::makeCharRange(device.name), false, name,
                              lumivane::TZVariant());
        checkMatches(group, bytes, "directed");
    }
}

} // namespace zt::fuzz
