#pragma once

// The secrets of TLS handshakes as they reach the decoder: the kinds of TLS 1.3 secrets, hex text of
// keys and secrets, and the NSS key log text that names them line by line.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt {

namespace tls {

/// Kinds of TLS 1.3 secrets; UNKNOWN_SECRET is never stored.
enum Tls13KeyLabels : int {
    CLIENT_EARLY_TRAFFIC_SECRET = 0,
    CLIENT_HANDSHAKE_TRAFFIC_SECRET = 1,
    SERVER_HANDSHAKE_TRAFFIC_SECRET = 2,
    CLIENT_TRAFFIC_SECRET_0 = 3,
    SERVER_TRAFFIC_SECRET_0 = 4,
    EARLY_EXPORTER_SECRET = 5,
    EXPORTER_SECRET = 6,
    UNKNOWN_SECRET = 7,
};

/// The kind a key log label or a short name ("CETS", "CHTS", "SHTS", "CTS0", "STS0", "XS") names.
Tls13KeyLabels getSecretLabel(std::string_view name);

} // namespace tls

using TlsKeyBytes = std::vector<std::uint8_t>;
/// Secrets of one handshake by kind.
using Tls13Secrets = std::map<tls::Tls13KeyLabels, TlsKeyBytes>;
/// Keys in arrival order: with a premaster, or with an empty second member for a TLS 1.3 key whose
/// secrets are in the map under the same key.
using TlsKeyPairs = std::vector<std::pair<TlsKeyBytes, TlsKeyBytes>>;
using Tls13KeyMap = std::map<TlsKeyBytes, Tls13Secrets>;

/// Hex digits, two per byte, upper or lower case. Anything else, or an odd number of digits, is
/// refused (zt::ArgumentError, module "Decrypt", code 111); the text is never part of the error.
TlsKeyBytes decodeTlsHex(std::string_view text);

/// Called with the issue text, the trimmed line and the line number (from 1) of a line not taken.
/// The line carries key material: it is for the caller to decide what of it may be shown.
using TlsKeyLogIssue = std::function<void(std::string const&, std::string_view, std::uint32_t)>;

/// Reads NSS key log text. Bad lines are issues, except a TLS 1.3 line whose hex does not decode,
/// which ends the parse with the decoding error.
std::pair<TlsKeyPairs, Tls13KeyMap> extactTLS13KeyData(std::string_view text, TlsKeyLogIssue const& issue);

} // namespace zt
