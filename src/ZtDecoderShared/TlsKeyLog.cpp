#include "ZtDecoderShared/TlsKeyLog.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"

#include <fmt/format.h>

#include <array>

namespace zt {

namespace {

constexpr char const* TLS_KEY_LOG_MODULE = "Decrypt";

std::string_view trimTlsKeyLogLine(std::string_view line)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    std::size_t const first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

/// Everything up to and including the first ':' goes.
std::string_view tlsKeyLogValue(std::string_view field)
{
    std::size_t const colon = field.find(':');
    return colon == std::string_view::npos ? field : field.substr(colon + 1);
}

/// A field of a key log line. An empty one (two blanks in a row, or nothing after the prefix) is a
/// decoding failure: an empty secret would read as the marker of a TLS 1.3 key, an empty key as a random.
TlsKeyBytes decodeTlsKeyLogField(std::string_view field)
{
    std::string_view const value = tlsKeyLogValue(field);
    if (value.empty())
        ThrowException(ArgumentError(fi18n("A key log value must not be empty"), TLS_KEY_LOG_MODULE, 111),
                       __PRETTY_FUNCTION__, __LINE__);
    return decodeTlsHex(value);
}

} // namespace

namespace tls {

Tls13KeyLabels getSecretLabel(std::string_view name)
{
    struct Name {
        std::string_view label;
        std::string_view shortName;
        Tls13KeyLabels kind;
    };
    static constexpr std::array<Name, 7> names = {{
        {"CLIENT_EARLY_TRAFFIC_SECRET", "CETS", CLIENT_EARLY_TRAFFIC_SECRET},
        {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", "CHTS", CLIENT_HANDSHAKE_TRAFFIC_SECRET},
        {"SERVER_HANDSHAKE_TRAFFIC_SECRET", "SHTS", SERVER_HANDSHAKE_TRAFFIC_SECRET},
        {"CLIENT_TRAFFIC_SECRET_0", "CTS0", CLIENT_TRAFFIC_SECRET_0},
        {"SERVER_TRAFFIC_SECRET_0", "STS0", SERVER_TRAFFIC_SECRET_0},
        {"EARLY_EXPORTER_SECRET", "", EARLY_EXPORTER_SECRET},
        {"EXPORTER_SECRET", "XS", EXPORTER_SECRET},
    }};
    for (Name const& entry : names)
        if (!name.empty() && (name == entry.label || name == entry.shortName))
            return entry.kind;
    return UNKNOWN_SECRET;
}

} // namespace tls

TlsKeyBytes decodeTlsHex(std::string_view text)
{
    if (text.size() % 2 != 0)
        ThrowException(ArgumentError(fi18n("A hex value must have an even number of digits, this one has %1%",
                                           text.size()),
                                     TLS_KEY_LOG_MODULE, 111),
                       __PRETTY_FUNCTION__, __LINE__);
    TlsKeyBytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int const high = hexDecode(text[i], noThrow);
        int const low = hexDecode(text[i + 1], noThrow);
        if (high < 0 || low < 0)
            ThrowException(ArgumentError(fi18n("Invalid hex digit at position %1%", high < 0 ? i + 1 : i + 2),
                                         TLS_KEY_LOG_MODULE, 111),
                           __PRETTY_FUNCTION__, __LINE__);
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::pair<TlsKeyPairs, Tls13KeyMap> extactTLS13KeyData(std::string_view text, TlsKeyLogIssue const& issue)
{
    std::pair<TlsKeyPairs, Tls13KeyMap> result;
    auto& [pairs, secrets] = result;
    std::uint32_t number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view const line = trimTlsKeyLogLine(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') {
            if (end == text.size())
                break;
            continue;
        }
        // Every space starts a field; only the first three count.
        std::array<std::string_view, 3> fields;
        std::size_t count = 0;
        std::size_t from = 0;
        while (true) {
            std::size_t const space = line.find(' ', from);
            std::string_view const field = line.substr(from, space == std::string_view::npos ? line.npos : space - from);
            if (count < fields.size())
                fields[count] = field;
            ++count;
            if (space == std::string_view::npos)
                break;
            from = space + 1;
        }
        if (count < 3) {
            issue(fmt::format("Error parsing line {}, expected 3 parts, got {}", number, count), line, number);
        } else if (fields[0] == "CLIENT_RANDOM" || fields[0] == "RSA" || fields[0] == "PMS_CLIENT_RANDOM") {
            try {
                TlsKeyBytes key = decodeTlsKeyLogField(fields[1]);
                TlsKeyBytes premaster = decodeTlsKeyLogField(fields[2]);
                pairs.emplace_back(std::move(key), std::move(premaster));
            } catch (Exception const& e) {
                issue(fmt::format("Error parsing line {}: {}", number, e.message()), line, number);
            }
        } else if (tls::Tls13KeyLabels const kind = tls::getSecretLabel(fields[0]); kind == tls::UNKNOWN_SECRET) {
            issue(fmt::format("Unknown label '{}' found on line {}", fields[0], number), line, number);
        } else {
            std::string_view const written = tlsKeyLogValue(fields[1]);
            TlsKeyBytes key = decodeTlsKeyLogField(fields[1]);
            TlsKeyBytes secret = decodeTlsKeyLogField(fields[2]);
            auto const found = secrets.find(key);
            if (found == secrets.end()) {
                secrets[key][kind] = std::move(secret);
                pairs.emplace_back(std::move(key), TlsKeyBytes());
            } else if (!found->second.emplace(kind, std::move(secret)).second) {
                issue(fmt::format("Duplicate label for Client key random '{}' found on line {} and was ignored",
                                  written, number),
                      line, number);
            }
        }
        if (end == text.size())
            break;
    }
    return result;
}

} // namespace zt
