#include "ZtNetwork/LoginChallenge.h"

#include "ZtCore/ClockCycles.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/StringUtils.h"
#include "ZtNetwork/Isaac.h"
#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtUtils/SystemUtils.h"

#include <algorithm>
#include <cstring>

namespace zt::net {

namespace {

// The process-wide generator, seeded from local entropy on first use; every use holds its mutex so
// that one challenge takes sixteen consecutive words.
struct ChallengeSource {
    std::mutex mutex;
    Isaac<16, unsigned long> generator;
};

ChallengeSource& challengeSource()
{
    static ChallengeSource source;
    return source;
}

template <class T>
void feed(Sha256KeyHash& hash, T const& value)
{
    hash.update(&value, sizeof(value));
}

bool isHexDigest(std::string const& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

std::string makeChallenge(void const* owner)
{
    Sha256KeyHash hash;
    feed(hash, getTickCount());
    feed(hash, ClockCycles::readTSC());
    std::uint64_t memory[4] = {};
    getProcessMemory(memory[0], memory[1]);
    getSystemMemory(memory[2], memory[3]);
    feed(hash, memory);
    feed(hash, std::chrono::system_clock::now().time_since_epoch().count());
    feed(hash, reinterpret_cast<std::uintptr_t>(owner));
    unsigned long words[16];
    {
        ChallengeSource& source = challengeSource();
        std::lock_guard lock(source.mutex);
        for (unsigned long& word : words)
            word = source.generator.rand();
    }
    feed(hash, words);
    hash.finalize();
    return hash.getHexHash();
}

std::string loginAnswer(std::string const& authType, std::string const& digest, std::string const& challenge)
{
    Sha256KeyHash hash;
    std::string const text = authType + digest + challenge;
    hash.update(text.data(), text.size());
    hash.finalize();
    return hash.getHexHash();
}

bool isLoginAnswer(std::string const& authType, std::string const& storedDigest, std::string const& challenge,
                   std::string const& answer)
{
    if (!isHexDigest(storedDigest) || answer.size() != 64)
        return false;
    std::string const expected = loginAnswer(authType, storedDigest, challenge);
    // Compared in full whatever differs first, so the time taken tells nothing.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ answer[i]);
    return difference == 0;
}

std::string clientTextForLog(std::string_view text)
{
    std::string out;
    escapeValueForIO(text, out, 256, false, false);
    return out;
}

void HelloTable::issue(Route const& route, std::string const& hash, Clock::time_point now)
{
    std::lock_guard lock(_mutex);
    purge(now);
    _hellos.erase(route);
    if (_hellos.size() >= MAX_PENDING) {
        auto oldest = std::min_element(_hellos.begin(), _hellos.end(), [](auto const& a, auto const& b) {
            return a.second.issued < b.second.issued;
        });
        _hellos.erase(oldest);
    }
    _hellos[route] = HelloInfo{now, hash};
}

std::optional<std::string> HelloTable::find(Route const& route, Clock::time_point now)
{
    std::lock_guard lock(_mutex);
    auto const it = _hellos.find(route);
    if (it == _hellos.end())
        return std::nullopt;
    if (now - it->second.issued > MAX_AGE) {
        _hellos.erase(it);
        return std::nullopt;
    }
    return it->second.hash;
}

void HelloTable::erase(Route const& route)
{
    std::lock_guard lock(_mutex);
    _hellos.erase(route);
}

std::size_t HelloTable::size() const
{
    std::lock_guard lock(_mutex);
    return _hellos.size();
}

void HelloTable::purge(Clock::time_point now)
{
    for (auto it = _hellos.begin(); it != _hellos.end();) {
        if (now - it->second.issued > MAX_AGE)
            it = _hellos.erase(it);
        else
            ++it;
    }
}

} // namespace zt::net
