#pragma once

// Reads collector log events stored as the payload of a log record. One reader per thread;
// its Event is reused from record to record so that its strings and entries keep their room.

#include "ZtProtoBuf/virello.pb.h"

#include <cstddef>
#include <string_view>

namespace zt {

namespace pbstructs = com::ybn::kestrovane::tobren::structs;
namespace pbvirello = com::ybn::kestrovane::tobren::virello;

class EventReader {
public:
    // Clears the event and parses a whole payload with the ordinary parse, which also
    // requires every dictionary entry to be complete. On failure the event is left cleared.
    bool parse(void const* data, std::size_t size);
    bool parse(std::string_view payload) { return parse(payload.data(), payload.size()); }

    void clear();
    bool parsed() const { return _parsed; }
    pbvirello::Event const& event() const { return _event; }

    // The value of the first entry whose key equals the key byte for byte; null when none.
    static pbstructs::Variant const* find(pbstructs::Dictionary const& dictionary, std::string_view key);

    // True for a parsed event that can stand as an ordinary log record: a non-empty raw
    // message and an "lc.msgtype" entry whose number is 0 (its format is not looked at).
    bool isUnstructured() const;

    // The text of a raw message that the log parser parses: without a leading syslog
    // priority "<N>" (one to three digits, at most 191, followed by more text) and then
    // without leading white space.
    static std::string_view logText(std::string_view raw);

private:
    pbvirello::Event _event;
    bool _parsed = false;
};

} // namespace zt
