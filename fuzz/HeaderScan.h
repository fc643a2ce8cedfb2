#pragma once

// Drives a header group over one event the way the log parser does: every occurrence of a header
// literal is reported in text order, a run of blanks as one report of token 0, and the reports are
// processed after each blank run and once at the end. Shared by the header tests, the fuzz target
// and the benchmark.

#include "ZtLogParse/HeaderGroup.h"
#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/MessageDefinitionParse.h"
#include "ZtLogParse/MessageIdFunctions.h"
#include "ZtLogParse/ParseFile.h"

#include <deque>
#include <map>
#include <memory>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zt::fuzz {

class HeaderLiteralScanner {
public:
    explicit HeaderLiteralScanner(std::vector<lumivane::StringRange> const& tokens)
    {
        for (std::uint32_t id = 1; id < tokens.size(); ++id) {
            auto const& text = tokens[id];
            if (!text.empty())
                _byFirst[static_cast<unsigned char>(*text.begin())].push_back({id, std::string(text.begin(), text.end())});
        }
    }

    // Resets the group's event state, then reports the event's literals as the log parser does:
    // the reports of one scan position form a batch, processed before the next position; touching
    // blanks merge into one gap, reported when something else follows.
    void scan(lumivane::HeaderGroup& group, lumivane::MessageGroups const& groups, lumivane::CharRange event) const
    {
        group.resetHeaderState();
        group.setData(event);
        lumivane::CharRange gap;
        char const* last = nullptr;
        auto feed = [&](std::uint32_t id, lumivane::CharRange const& found) {
            if (last && found.begin() != last)
                group.processLexicalMatches(groups, false);
            last = found.begin();
            if (!gap.empty() && id == 0 && found.begin() == gap.end()) {
                gap = lumivane::CharRange(gap.begin(), found.end());
                return;
            }
            if (!gap.empty()) {
                group.foundLiteral(0, gap);
                gap = lumivane::CharRange();
                group.processLexicalMatches(groups, false);
            }
            if (id != 0)
                group.foundLiteral(id, found);
            else
                gap = found;
        };
        char const* const end = event.end();
        for (char const* p = event.begin(); p != end; ++p) {
            if (isGap(*p))
                feed(0, lumivane::CharRange(p, p + 1));
            for (auto const& [id, text] : _byFirst[static_cast<unsigned char>(*p)])
                if (static_cast<std::size_t>(end - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0)
                    feed(id, lumivane::CharRange(p, p + text.size()));
        }
        group.processLexicalMatches(groups, gap.empty());
    }

private:
    // The blanks the engine registers as token 0.
    static bool isGap(char c) { return c == ' ' || c == '\n' || c == '\v' || c == '\r'; }

    struct Token {
        std::uint32_t id;
        std::string text;
    };
    std::array<std::vector<Token>, 256> _byFirst;
};

// A header or message definition built straight from a content text.
class FixtureDefinition : public lumivane::MessageDefinition {
public:
    FixtureDefinition(lumivane::ParseFile const* file, std::string id, std::string const& content, bool header)
        : MessageDefinition(file, file ? file->variables() : nullptr, std::move(id), "", "", "", UNSTRUCTURED,
                            DISCOVERABLE, std::nullopt)
    {
        _content = std::make_shared<lumivane::UDSMessage>();
        lumivane::parseLegacyContent(content, lumivane::ContentEncoding::Utf8, *_content);
        // The escape pairs of literals stand for one character once content is assembled.
        for (auto& element : _content->content)
            if (auto* literal = std::get_if<lumivane::Literal>(&element))
                for (auto at = literal->text.find("<<"); at != std::string::npos; at = literal->text.find("<<", at + 1))
                    literal->text.erase(at, 1);
        _header = header;
    }

    void setBaseMessage(MessageDefinition const*) override {}

    lumivane::Variable const* contentVariable(std::string const& name) const
    {
        for (auto const& element : _content->content)
            if (auto const* variable = std::get_if<lumivane::Variable>(&element); variable && variable->name == name)
                return variable;
        return nullptr;
    }
    // The message id is the value of one header variable.
    void idFromVariable(std::string const& name)
    {
        _messageIdFunction = std::make_shared<lumivane::NullFunction1>(lumivane::Function::ArgList{contentVariable(name)});
    }
    void setPriority(std::uint16_t priority) { _priority = priority; }
    void setDiscoverable(Discoverable discoverable) { _discoverable = discoverable; }
    void setMessageIdFunction(lumivane::FunctionPtr function) { _messageIdFunction = std::move(function); }
};

// A message group that only needs to exist: header matching looks message ids up, nothing more.
class IdGroup : public lumivane::Group {
public:
    std::size_t size() const override { return 0; }
};

struct DeviceSpec {
    std::string name;
    std::vector<std::string> headers; // content texts; the message id is the variable "messageid"
    std::vector<std::string> messageIds;
    lumivane::VariableMapBase* variables = nullptr;
    // Typed variables by name; a device with any is a legacy device file.
    std::vector<std::pair<std::string, std::shared_ptr<lumivane::AbstractTypedVariable>>> typed = {};
};

// Device files, their headers and message groups, compiled into a shared header group.
class HeaderFixture {
public:
    explicit HeaderFixture(std::vector<DeviceSpec> const& devices)
    {
        shared = std::make_shared<lumivane::SharedHeaderGroup>();
        for (auto const& device : devices) {
            if (device.typed.empty()) {
                files.push_back(
                    std::make_unique<lumivane::ParseFile>(device.name, "", device.name, device.variables, true, ""));
            } else {
                auto file = std::make_unique<lumivane::LumivaneFile>(device.name, "", device.name, device.variables,
                                                                     "", false);
                for (auto const& [name, format] : device.typed)
                    file->getVarTypes()->addVarType(name, format, 0);
                files.push_back(std::move(file));
            }
            std::uint64_t order = 0;
            for (auto const& content : device.headers) {
                auto definition = std::make_unique<FixtureDefinition>(files.back().get(),
                                                                      device.name + "-" + std::to_string(order + 1),
                                                                      content, true);
                definition->idFromVariable("messageid");
                shared->add(device.name, ++order, definition.get());
                definitions.push_back(std::move(definition));
            }
            if (order == 0)
                shared->skipFile(device.name);
            auto& map = groups.emplace_back();
            for (auto const& id : device.messageIds) {
                auto const& stored = ids.emplace_back(id);
                map.emplace(lumivane::Ranges::makeCharRange(stored), std::make_shared<IdGroup>());
            }
        }
        shared->initialize();
    }

    std::shared_ptr<lumivane::SharedHeaderGroup> shared;
    lumivane::MessageGroups groups;
    std::vector<std::unique_ptr<lumivane::ParseFile>> files;
    std::vector<std::unique_ptr<FixtureDefinition>> definitions;
    std::deque<std::string> ids;
};

// What a header search found for one device: message id and payload.
struct DeviceMatch {
    std::string id;
    std::string payload;
    bool operator==(DeviceMatch const&) const = default;
};

inline std::map<std::string, DeviceMatch> describeMatches(lumivane::HeaderGroup const& group)
{
    std::map<std::string, DeviceMatch> found;
    auto const data = group.getData();
    for (auto const& match : group.matches()) {
        lumivane::Function::ResultType storage = match.state->getMessageId(match.path, data);
        auto const id = lumivane::HeaderGroup::messageIdText(storage);
        auto const payload = match.state->getPayload(match.path, data);
        found[match.definition()->deviceName()] =
            DeviceMatch{std::string(id.begin(), id.end()), std::string(payload.begin(), payload.end())};
    }
    return found;
}

// The three devices of the syslog tests: two syslog dialects and an application, sharing literals.
inline std::vector<DeviceSpec> syslogDevices()
{
    return {
        {"bsdsys",
         {"<<<pri>><month> <day> <time> <host> <messageid>[<pid>]: <!payload>",
          "<<<pri>><month> <day> <time> <host> <messageid>: <!payload>"},
         {"sshd", "kernel", "cron", "su"}},
        {"iso5424", {"<<<pri>>1 <ts> <host> <messageid> <procid> - [timeQuality <sd>] <!payload>"},
         {"sshd", "cron", "su", "sudo"}},
        {"appsys", {"<<<pri>><month> <day> <time> <host> app-<messageid>[<pid>]: <!payload>"}, {"web", "db"}},
    };
}

} // namespace zt::fuzz
