#include "ZtDecoderShared/SSLKeysCache.h"

#include "ZtCore/Assert.h"

#include <algorithm>
#include <mutex>

namespace zt {

namespace {

/// The first update reserves room for the limit, but never more than this: a limit of 100 million
/// must not cost gigabytes before the cache holds anything.
constexpr std::uint64_t SSL_KEYS_MAX_RESERVE = SSLKeysCache::DEFAULT_MAX_KEYS + 1000;

} // namespace

SSLKeysCache::SSLKeysCache() = default;

void SSLKeysCache::checkInvariant() const
{
    ZtAssert(_sslCache.size() == total());
}

SSLKeysCache::UpdateResult SSLKeysCache::update(TlsKeyPairs&& pairs, Tls13KeyMap&& secrets)
{
    std::unique_lock<std::shared_mutex> const lock(_mutex);
    UpdateResult result;
    if (_sslCache.empty())
        _sslCache.reserve(std::min<std::uint64_t>(_maxKeys + 1000, SSL_KEYS_MAX_RESERVE));
    for (auto& [key, premaster] : pairs) {
        if (!premaster.empty()) {
            auto const [where, inserted] = _sslKeysMap.try_emplace(key, std::move(premaster));
            if (inserted) {
                _sslCache.push_back(where->first);
                ++result.added;
            }
            continue;
        }
        auto const found = secrets.find(key);
        if (found == secrets.end() || found->second.empty())
            continue;
        auto const held = _tls13KeysMap.find(key);
        if (held == _tls13KeysMap.end()) {
            auto const where = _tls13KeysMap.emplace(key, std::move(found->second)).first;
            _sslCache.push_back(where->first);
            ++result.added;
        } else {
            for (auto& [kind, secret] : found->second)
                if (held->second.emplace(kind, std::move(secret)).second)
                    ++result.updated;
        }
        // A key named twice in the list takes its secrets once.
        secrets.erase(found);
    }
    if (_sslCache.size() > _maxKeys) {
        std::uint64_t const target = _maxKeys - _maxKeys / 10;
        std::size_t walked = 0;
        while (walked < _sslCache.size() && total() > target) {
            TlsKeyBytes const& key = _sslCache[walked++];
            if (_sslKeysMap.erase(key) == 0)
                _tls13KeysMap.erase(key);
        }
        _sslCache.erase(_sslCache.begin(), _sslCache.begin() + static_cast<std::ptrdiff_t>(walked));
        result.agedOut = walked;
    }
    checkInvariant();
    result.total = total();
    result.maxKeys = _maxKeys;
    result.tls13 = result.total - _sslKeysMap.size();
    return result;
}

std::uint64_t SSLKeysCache::clear()
{
    std::unique_lock<std::shared_mutex> const lock(_mutex);
    std::uint64_t const before = total();
    _sslKeysMap.clear();
    _tls13KeysMap.clear();
    _sslCache.clear();
    return before;
}

void SSLKeysCache::updateMaxKeys(std::uint64_t maxKeys)
{
    std::unique_lock<std::shared_mutex> const lock(_mutex);
    _maxKeys = maxKeys;
}

TlsKeyBytes SSLKeysCache::findPremaster(TlsKeyBytes const& key) const
{
    std::shared_lock<std::shared_mutex> const lock(_mutex);
    auto const found = _sslKeysMap.find(key);
    return found == _sslKeysMap.end() ? TlsKeyBytes() : found->second;
}

Tls13Secrets SSLKeysCache::findTLS13KeySecrets(TlsKeyBytes const& key) const
{
    std::shared_lock<std::shared_mutex> const lock(_mutex);
    auto const found = _tls13KeysMap.find(key);
    return found == _tls13KeysMap.end() ? Tls13Secrets() : found->second;
}

SSLKeysCache::Counts SSLKeysCache::counts() const
{
    std::shared_lock<std::shared_mutex> const lock(_mutex);
    return {_sslKeysMap.size(), _tls13KeysMap.size(), _maxKeys};
}

} // namespace zt
