#pragma once

// Entry functions of the fuzz targets for what the key intake and the log source statistics read
// from outside. Shared with the tests that replay their corpora.
// - fuzzKeyLogText: key log text as an "sslKeys" request or a capture device hands it over: read
//   line by line, then put into a key cache whose counts must agree with what the update reports.
// - fuzzLogStatsFile: the bytes of a saved "source_stats.persist": read back as far as it is whole,
//   saved again and read again unchanged.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtDecoderShared/LogStatistics.h"
#include "ZtDecoderShared/SSLKeysCache.h"
#include "ZtDecoderShared/TlsKeyLog.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zt::fuzz {

inline void fuzzKeyLogText(std::string const& bytes)
{
    std::pair<TlsKeyPairs, Tls13KeyMap> parsed;
    std::uint32_t lastLine = 0;
    try {
        parsed = extactTLS13KeyData(bytes, [&](std::string const& issue, std::string_view line, std::uint32_t number) {
            if (issue.empty() || number <= lastLine || line.size() > bytes.size())
                finding("an issue came without text, out of line order or with a line not from the text");
            lastLine = number;
        });
    } catch (Exception const&) {
        return;
    } catch (...) {
        finding("key log text let a foreign exception escape: " + currentExceptionText());
    }
    auto& [pairs, secrets] = parsed;
    for (auto const& [key, premaster] : pairs)
        if (premaster.empty() && secrets.find(key) == secrets.end())
            finding("a TLS 1.3 key of the list has no secrets");
    SSLKeysCache cache;
    cache.updateMaxKeys(10);
    SSLKeysCache::UpdateResult const result = cache.update(std::move(pairs), std::move(secrets));
    SSLKeysCache::Counts const counts = cache.counts();
    if (counts.premaster + counts.tls13 != result.total || counts.tls13 != result.tls13 || result.total > 10)
        finding("the cache's counts disagree with its update");
}

inline void fuzzLogStatsFile(std::string const& bytes)
{
    char pattern[] = "/tmp/zt-logstats-fuzz-XXXXXX";
    char* directory = ::mkdtemp(pattern);
    if (directory == nullptr)
        return;
    try {
        LogStatPersistence persistence{boost::filesystem::path(directory)};
        {
            std::ofstream out(persistence.file().string(), std::ios::binary);
            out << bytes;
        }
        std::vector<StringParams> const rows = persistence.getInitial();
        persistence.update(rows);
        if (persistence.getInitial() != rows)
            finding("saved rows did not read back unchanged");
    } catch (Exception const&) {
    } catch (...) {
        finding("a saved statistics file let a foreign exception escape: " + currentExceptionText());
    }
    boost::system::error_code ignored;
    boost::filesystem::remove_all(directory, ignored);
}

} // namespace zt::fuzz
