#pragma once

// The bundle every parse thread's parser manager allocates its parsers from. A reload builds one
// bundle for as many users as there are parse threads; each thread meets the others at its
// barrier while it switches over, and the bundle's sync actions run once, on one thread, while
// no thread holds parsers.

#include "ZtCore/StringParams.h"
#include "ZtLogParse/LogParseParams.h"
#include "ZtParse/ParseRuleSource.h"
#include "ZtParse/ScanTreeFactory.h"
#include "ZtParse/TokenizerConfiguration.h"

#include <boost/thread/barrier.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zt {

class Meta;
class Parser;
class ParserManager;
class SessionData;
namespace lumivane {
class LogParseFactory;
}
template <class T>
class MemPageCollectionV;

class ParserManagerFactories {
public:
    /// A copy: the key cache may age the entry out as soon as the lookup returns.
    using SslPreMasterCallback = std::function<std::vector<uint8_t>(std::vector<uint8_t> const&)>;
    using Tls13SecretsCallback = std::function<std::map<int, std::vector<uint8_t>>(std::vector<uint8_t> const&)>;
    using ParserMaker = std::function<std::unique_ptr<Parser>()>;
    /// Replaces the parse pass of the managers of this bundle; returns the meta count.
    using ParseScript = std::function<uint64_t(ParserManager&, SessionData&, MemPageCollectionV<Meta>&)>;

    ParserManagerFactories(StringParams const& options, std::filesystem::path parsersDirectory,
                           lumivane::LogParseParams logParams,
                           std::shared_ptr<TokenizerConfiguration const> tokenizer, uint64_t users = 1);

    std::filesystem::path const& parsersDirectory() const { return _parsersDirectory; }
    lumivane::LogParseParams const& logParseParams() const { return _logParams; }
    /// The log parser content of this load, compiled by the first parse thread that asks for it.
    std::shared_ptr<lumivane::LogParseFactory> const& logParseFactory() const { return _logParseFactory; }
    std::shared_ptr<TokenizerConfiguration const> const& tokenizer() const { return _tokenizer; }
    uint64_t users() const { return _users; }
    std::shared_ptr<ScanTreeFactory> const& scanTreeFactory() const { return _scanTreeFactory; }
    /// The parse-rules scanners of every parse thread share one literal tree.
    std::shared_ptr<ScanTreeFactory> const& parseRulesScanTree() const { return _parseRulesScanTree; }
    std::string const& transformType() const { return _transformType; }
    std::string const& transformSalt() const { return _transformSalt; }
    std::string const& transforms() const { return _transforms; }
    std::string const& disabledDevices() const { return _disabledDevices; }
    std::string const& enabledDetectors() const { return _enabledDetectors; }

    /// Runs once per bundle, by the thread whose arrival completes the barrier.
    void addSyncAction(std::function<void()> action);

    /// The reload rendezvous: waits until every user arrived, lets the last one run the sync
    /// actions, and waits again. An action's error reaches the thread that ran it, after the
    /// others were released.
    void rendezvous();

    SslPreMasterCallback sslPreMasterCallback;
    Tls13SecretsCallback tls13SecretsCallback;
    std::string tlsKeyDirectory;
    /// The parser set of the custom capture mode.
    std::vector<ParserMaker> parserMakers;
    /// The parse rules of the loaded device files; none while unset.
    ParseRuleSource parseRuleSource;

    // Knobs of the parse stage's own tests.
    bool withLogParser = true;
    bool withPostParser = true;
    /// Empty: the manager's own parse pass.
    ParseScript parseScript;
    /// Set to make every allocation from this bundle fail with this text.
    std::string loadFailure;

private:
    std::filesystem::path _parsersDirectory;
    lumivane::LogParseParams _logParams;
    std::shared_ptr<TokenizerConfiguration const> _tokenizer;
    std::shared_ptr<lumivane::LogParseFactory> _logParseFactory;
    uint64_t _users;
    boost::barrier _reloadBarrier;
    std::shared_ptr<ScanTreeFactory> _scanTreeFactory;
    std::shared_ptr<ScanTreeFactory> _parseRulesScanTree;
    std::string _transformType;
    std::string _transformSalt;
    std::string _transforms;
    std::string _disabledDevices;
    std::string _enabledDetectors;
    std::mutex _syncLock;
    std::vector<std::function<void()>> _syncActions;
};

} // namespace zt
