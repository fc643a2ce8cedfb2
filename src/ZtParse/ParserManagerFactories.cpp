#include "ZtParse/ParserManagerFactories.h"

namespace zt {

ParserManagerFactories::ParserManagerFactories(StringParams options, std::filesystem::path parsersDirectory,
                                               lumivane::LogParseParams logParams,
                                               std::shared_ptr<TokenizerConfiguration const> tokenizer,
                                               uint64_t users)
    : _options(std::move(options)), _parsersDirectory(std::move(parsersDirectory)), _logParams(logParams),
      _tokenizer(std::move(tokenizer)), _users(users == 0 ? 1 : users),
      _barrier(static_cast<unsigned int>(_users)), _scanTreeFactory(std::make_shared<ScanTreeFactory>())
{
}

void ParserManagerFactories::addOneTimeInit(std::function<void()> init)
{
    std::lock_guard lock(_initLock);
    _oneTimeInit.push_back(std::move(init));
}

void ParserManagerFactories::runOneTimeInit()
{
    std::vector<std::function<void()>> inits;
    {
        std::lock_guard lock(_initLock);
        inits.swap(_oneTimeInit);
    }
    for (auto const& init : inits) {
        init();
    }
}

} // namespace zt
