#pragma once

// The TLS secrets the decoder holds in memory: premaster secrets and TLS 1.3 secrets by the key of
// their handshake, oldest first; past the limit the oldest tenth goes in one sweep.

#include "ZtDecoderShared/TlsKeyLog.h"

#include <cstdint>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zt {

class SSLKeysCache {
public:
    static constexpr std::uint64_t DEFAULT_MAX_KEYS = 1000000;

    struct UpdateResult {
        std::uint64_t total = 0;
        std::uint64_t agedOut = 0;
        std::uint64_t added = 0;
        /// Secrets added to TLS 1.3 entries already held.
        std::uint64_t updated = 0;
        std::uint64_t maxKeys = 0;
        std::uint64_t tls13 = 0;
    };
    struct Counts {
        std::uint64_t premaster = 0;
        std::uint64_t tls13 = 0;
        std::uint64_t maxKeys = 0;
    };

    SSLKeysCache();
    SSLKeysCache(SSLKeysCache const&) = delete;
    SSLKeysCache& operator=(SSLKeysCache const&) = delete;

    /// Adds the keys in list order; consumes both arguments.
    UpdateResult update(TlsKeyPairs&& pairs, Tls13KeyMap&& secrets);
    /// The total before clearing; the limit stays.
    std::uint64_t clear();
    /// Only stores the limit: ageing waits for the next update.
    void updateMaxKeys(std::uint64_t maxKeys);
    /// A copy: the entry may age out as soon as the lock is released.
    TlsKeyBytes findPremaster(TlsKeyBytes const& key) const;
    Tls13Secrets findTLS13KeySecrets(TlsKeyBytes const& key) const;
    Counts counts() const;

private:
    struct BytesHash {
        std::size_t operator()(TlsKeyBytes const& bytes) const noexcept
        {
            return std::hash<std::string_view>()(
                std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
        }
    };
    std::uint64_t total() const { return _sslKeysMap.size() + _tls13KeysMap.size(); }
    void checkInvariant() const;

    mutable std::shared_mutex _mutex;
    std::uint64_t _maxKeys = DEFAULT_MAX_KEYS;
    std::vector<TlsKeyBytes> _sslCache;
    std::unordered_map<TlsKeyBytes, TlsKeyBytes, BytesHash> _sslKeysMap;
    std::unordered_map<TlsKeyBytes, Tls13Secrets, BytesHash> _tls13KeysMap;
};

} // namespace zt
