#pragma once

// Entry function of the fuzz target over message bodies as they reach message matching: the bytes
// are one body, matched against the message patterns of a device with typed variables, option lists
// and adjacent variables. Shared with the tests that replay its corpus.

#include "FuzzFinding.h"
#include "HeaderScan.h"

#include "ZtLogParse/Group.h"
#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/MatchResults.h"
#include "ZtLogParse/TypedVariables.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zt::fuzz {

// Values of decimal digits.
class FuzzDigits : public lumivane::SingleCaptureType {
public:
    bool match(lumivane::CharRange const& value, lumivane::TypeCaptures& captures) const override
    {
        bool const digits =
            !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits)
            recordCapture(value, 0, value, captures, nullptr);
        return digits;
    }
    std::ostream& stream(std::ostream& os) const override { return os << "digits"; }
};

struct ScanFixture {
    ScanFixture() : file("fuzzdev", "", "fuzzdev", nullptr, "", false)
    {
        file.getVarTypes()->addVarType("num", std::make_shared<FuzzDigits>(), 0);
        file.getVarTypes()->addVarType("port", std::make_shared<FuzzDigits>(), 0);
        for (char const* content : {"user <user> from <ip> port <port> {ssh2|ssh1}",
                                    "id {<num>|<word>} ; <rest>",
                                    "{k <num>|k <word>} ; <rest>",
                                    "<a> <num> <b> <!payload>",
                                    "[<pid>]: {open|close <num>|<word>} <tail>",
                                    "<whole>"})
            definitions.push_back(std::make_unique<FixtureDefinition>(&file, "m", content, false));
        std::vector<lumivane::MessageDefinition*> messages;
        for (auto const& definition : definitions)
            messages.push_back(definition.get());
        shared = std::make_shared<lumivane::SharedScanGroup>("fuzzdev", messages);
    }

    lumivane::LumivaneFile file;
    std::vector<std::unique_ptr<FixtureDefinition>> definitions;
    std::shared_ptr<lumivane::SharedScanGroup> shared;
};

inline std::vector<std::string> describeScan(lumivane::MatchResults const& results, std::string const& body)
{
    std::vector<std::string> out;
    for (auto const& node : results) {
        auto const& value = node.range;
        if (!value.empty() && (value.begin() < body.data() || value.end() > body.data() + body.size()))
            finding("a match node's value lies outside the body");
        out.push_back(std::to_string(node.index) + "=" + std::string(value.begin(), value.end()));
    }
    for (auto const& capture : *results.typeCaptures())
        out.push_back("capture=" + std::string(capture.m_text.begin(), capture.m_text.end()));
    return out;
}

// Any body matches each pattern or not without a fault; values lie inside the body; matching twice
// gives the same nodes; the group takes the first pattern that matches on its own.
inline void fuzzScanMatch(std::string const& bytes)
{
    static ScanFixture const fixture;
    lumivane::CharRange const body(bytes.data(), bytes.data() + bytes.size());
    lumivane::MatchResults results;
    lumivane::ScanPattern const* first = nullptr;
    std::vector<std::string> firstNodes;
    for (auto const& pattern : fixture.shared->getPatterns()) {
        if (!pattern->match(body, results))
            continue;
        auto const nodes = describeScan(results, bytes);
        if (!pattern->match(body, results) || describeScan(results, bytes) != nodes)
            finding("matching one body twice gave different nodes");
        if (!first) {
            first = pattern.get();
            firstNodes = nodes;
        }
    }
    lumivane::ScanGroup group(fixture.shared);
    auto* matched = group.match(body, results);
    if ((matched != nullptr) != (first != nullptr))
        finding("the message group disagrees with its patterns");
    if (matched && (matched->getDefinition() != first->definition() || describeScan(*matched, bytes) != firstNodes))
        finding("the message group took another pattern than the first that matches");
}

} // namespace zt::fuzz
