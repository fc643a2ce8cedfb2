#include "ZtParse/ParserManagerFactories.h"

#include "ZtLogParse/LogParseFactory.h"

namespace zt {

namespace {

std::string option(StringParams const& options, char const* name)
{
    std::string value;
    options.get(name, value);
    return value;
}

} // namespace

ParserManagerFactories::ParserManagerFactories(StringParams const& options, std::filesystem::path parsersDirectory,
                                               lumivane::LogParseParams logParams,
                                               std::shared_ptr<TokenizerConfiguration const> tokenizer,
                                               uint64_t users)
    : _parsersDirectory(std::move(parsersDirectory)), _logParams(logParams), _tokenizer(std::move(tokenizer)),
      _users(users == 0 ? 1 : users), _reloadBarrier(static_cast<unsigned int>(_users)),
      _scanTreeFactory(std::make_shared<ScanTreeFactory>()), _parseRulesScanTree(std::make_shared<ScanTreeFactory>()),
      _transformType(option(options, "transformType")),
      _transformSalt(option(options, "transformSalt")), _transforms(option(options, "transforms")),
      _disabledDevices(option(options, "disabledDevices")), _enabledDetectors(option(options, "enabledDetectors"))
{
    _logParseFactory = std::make_shared<lumivane::LogParseFactory>(_parsersDirectory.string(), _disabledDevices, _logParams);
}

void ParserManagerFactories::addSyncAction(std::function<void()> action)
{
    std::lock_guard lock(_syncLock);
    _syncActions.push_back(std::move(action));
}

void ParserManagerFactories::rendezvous()
{
    std::exception_ptr failure;
    if (_reloadBarrier.wait()) {
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard lock(_syncLock);
            actions.swap(_syncActions);
        }
        try {
            for (auto const& action : actions) {
                action();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The others wait here for the actions; the thread that ran them arrives even when one failed.
    _reloadBarrier.wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace zt
