#pragma once

// The parser factory set that all parse works allocate their parsers from. A reload builds one
// set for as many users as there are works; each work meets the others at its barrier while it
// switches over.

#include "ZtCore/StringParams.h"
#include "ZtLogParse/LogParseParams.h"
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

class MemPage;
class Meta;
class ParserManager;
class SessionData;
template <class T>
class MemPageCollectionV;

class ParserManagerFactories {
public:
    using SslPreMasterCallback = std::function<std::span<uint8_t const>(std::vector<uint8_t> const&)>;
    using Tls13SecretsCallback = std::function<std::map<int, std::vector<uint8_t>>(std::vector<uint8_t> const&)>;
    /// How the parser managers of this set parse a session; returns the meta count.
    using ParseScript = std::function<uint64_t(ParserManager&, SessionData&, MemPageCollectionV<Meta>&)>;

    ParserManagerFactories(StringParams options, std::filesystem::path parsersDirectory,
                           lumivane::LogParseParams logParams,
                           std::shared_ptr<TokenizerConfiguration const> tokenizer, uint64_t users = 1);

    StringParams const& options() const { return _options; }
    std::filesystem::path const& parsersDirectory() const { return _parsersDirectory; }
    lumivane::LogParseParams const& logParseParams() const { return _logParams; }
    std::shared_ptr<TokenizerConfiguration const> const& tokenizer() const { return _tokenizer; }
    uint64_t users() const { return _users; }
    boost::barrier& barrier() { return _barrier; }
    std::shared_ptr<ScanTreeFactory> const& scanTreeFactory() const { return _scanTreeFactory; }

    /// Runs once per set, by the parser manager the barrier elects.
    void addOneTimeInit(std::function<void()> init);
    void runOneTimeInit();

    SslPreMasterCallback sslPreMasterCallback;
    Tls13SecretsCallback tls13SecretsCallback;

    // What the parsers of this set consist of.
    bool withLogParser = true;
    bool withPostParser = true;
    std::vector<std::string> parserNames{"sessionid"};
    /// Empty: every session gets its session-id meta and, when set, the session source meta.
    ParseScript parseScript;
    /// Set to make every allocation from this set fail with this text.
    std::string loadFailure;

private:
    StringParams _options;
    std::filesystem::path _parsersDirectory;
    lumivane::LogParseParams _logParams;
    std::shared_ptr<TokenizerConfiguration const> _tokenizer;
    uint64_t _users;
    boost::barrier _barrier;
    std::shared_ptr<ScanTreeFactory> _scanTreeFactory;
    std::mutex _initLock;
    std::vector<std::function<void()>> _oneTimeInit;
};

} // namespace zt
