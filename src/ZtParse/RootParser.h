#pragma once

// The built-in parser that runs first on every session and writes its basic meta: session id,
// time, size and decoder id.

#include "ZtParse/Parser.h"

#include <array>
#include <string>

namespace zt {

class RootParser : public PreSessionParser {
public:
    static constexpr char const* SYSTEM = "SYSTEM";

    RootParser(std::string transformType, std::string transformSalt, std::string transforms);

    void init(ParserManager* manager) override;
    std::string getName() const override { return SYSTEM; }
    std::string getDescription() override { return "Session Details"; }
    void sessionInit() override;
    void parse(SessionData const& session) override;
    /// Sets the time item again from the session, as it is when parsing ends.
    void updateSessionMeta(SessionData const& session);
    void setDid(std::string const& did) { _did = did; }
    std::string const& getDid() const { return _did; }
    /// Whether the item is one of the session items this parser added to the current session.
    bool isSessionItem(Meta const* meta) const;

private:
    Meta* _timeItem = nullptr;
    std::array<Meta const*, 3> _sessionItems{};
    uint32_t _sessionIdHandle = 0;
    uint32_t _timeHandle = 0;
    uint32_t _sizeHandle = 0;
    uint32_t _didHandle = 0;
    std::string _transformType;
    std::string _transformSalt;
    std::string _transforms;
    std::string _did;
};

} // namespace zt
