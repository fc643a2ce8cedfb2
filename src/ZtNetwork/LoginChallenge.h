#pragma once

// The password login's pieces that do not need a connection: the one-time challenges a "hello"
// issues and a connection keeps, the expected answer to one, and texts from clients made safe for
// log and audit lines.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::net {

using Route = std::vector<std::uint32_t>;

// A new challenge: 64 upper-case hex digits of a SHA-256 over local entropy, the owner's address
// and sixteen consecutive words of the process-wide ISAAC-64 generator.
std::string makeChallenge(void const* owner);

// The answer a client sends: upper-case hex SHA-256 of the authentication type, the stored digest
// and the challenge, concatenated.
std::string loginAnswer(std::string const& authType, std::string const& digest, std::string const& challenge);

// Whether the answer is the expected one. A stored digest that is empty or not 64 hex digits never
// matches: its answer could be computed without knowing any password.
bool isLoginAnswer(std::string const& authType, std::string const& storedDigest, std::string const& challenge,
                   std::string const& answer);

// A text from a client as it may appear in a log or audit line: control bytes (a line feed would
// forge a line) and non-ASCII bytes escaped, at most 256 bytes kept.
std::string clientTextForLog(std::string_view text);

// The challenges issued on one connection and not yet used, by the route of the hello. Entries older
// than three minutes are dropped and never accepted; at most MAX_PENDING are kept (the oldest goes),
// since clients choose the routes.
class HelloTable {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::seconds MAX_AGE{180};
    static constexpr std::size_t MAX_PENDING = 32;

    void issue(Route const& route, std::string const& hash, Clock::time_point now);
    // The route's challenge while it is at most three minutes old; an older one is removed.
    std::optional<std::string> find(Route const& route, Clock::time_point now);
    void erase(Route const& route);
    std::size_t size() const;

private:
    struct HelloInfo {
        Clock::time_point issued;
        std::string hash;
    };
    void purge(Clock::time_point now);

    mutable std::mutex _mutex;
    std::map<Route, HelloInfo> _hellos;
};

} // namespace zt::net
