#pragma once

// The base of the parsers that the parse pass calls back per stream: for their ports, for their
// scan tokens, or for every stream. Also the byte and text helpers those parsers share.

#include "ZtParse/Parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

class MetaCallbackOptions;
class Notification;
class ScanToken;
class StreamData;

class TokenParser : public Parser {
public:
    /// Callback flags of getCallBacks.
    enum : uint32_t {
        PORTS = 0x1,
        TOKENS = 0x2,
        ALWAYS = 0x4,
        ALWAYS_SCAN = 0x8,
        NOTIFY = 0x10,
    };

    explicit TokenParser(uint16_t resultSize = 0) : _resultSize(resultSize) {}

    uint32_t getType() const override { return TOKEN; }

    virtual uint32_t getCallBacks() = 0;
    virtual uint16_t getAppType() { return 0; }
    /// The index-th watched port; 0 ends the list.
    virtual uint32_t getPort(uint32_t /*index*/) { return 0; }
    /// The index-th scan token; null ends the list.
    virtual ScanToken* getToken(uint32_t /*index*/) { return nullptr; }
    virtual void reset() { _state = 0; }
    virtual void foundBegin(SessionData* session, StreamData* stream);
    virtual void foundEnd();
    virtual void foundPort(uint16_t /*port*/) {}
    virtual void foundToken(ScanToken const& token) = 0;
    virtual void onNotify(uint32_t /*source*/, Notification const& /*notification*/, ScanToken const* /*token*/,
                          MetaCallbackOptions const* /*options*/)
    {
    }
    virtual void onNotifyHttp2Headers(std::string_view /*headers*/, std::string_view /*text*/, bool /*flag*/) {}

    static constexpr size_t TO_END = static_cast<size_t>(-1);

    static char const* search(char const* bytes, char c, size_t length);
    static char const* search(char const* bytes, char const* text, size_t length);
    static size_t charsLeft(char const* start, char const* position, size_t length);
    static void substring(std::string& text, size_t position, size_t count);
    static void substring(std::string const& source, std::string& target, size_t position, size_t count,
                          bool append);
    static void trimEnd(std::string& text, size_t count);
    static int compare(char const* bytes, char const* text, size_t length, bool caseSensitive);
    static void extractLine(char const* bytes, size_t length, std::string& target);
    static void extractDelim(char const* bytes, size_t length, std::string& first, std::string& second,
                             char delimiter, bool wholeWhenMissing);
    static void extractDelim(char const* bytes, size_t length, std::string& target, char delimiter, bool before,
                             bool wholeWhenMissing);
    static void extractBetween(char const* bytes, size_t length, std::string& target, char opening, char closing,
                               bool wholeWhenMissing);
    static void extractBetween(char const* bytes, size_t length, std::string& target, char const* opening,
                               uint32_t openingLength, char const* closing, uint32_t closingLength,
                               bool wholeWhenMissing);

    SessionData* session() const { return _session; }
    StreamData* stream() const { return _stream; }
    uint32_t state() const { return _state; }

protected:
    SessionData* _session = nullptr;
    StreamData* _stream = nullptr;
    uint32_t _state = 0;
    uint16_t _resultSize;
};

} // namespace zt
