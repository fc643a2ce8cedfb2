// "/decoder/parsers": its configuration folder and the parsers' statistics period.

#include "ZtDecoderShared/ParsersTree.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"

#include <string>

namespace zt {

namespace {

constexpr char const* PARSERS_MODULE = "Decoder";
constexpr char const* PARSERS_ROLE = "parsers.manage";

ConfigNode::Strings const configParserStatInterval(
    "parser.stat.interval", "Parser Stat Update Interval",
    "Determines how often (in milliseconds) detailed parser statistic nodes are updated. Cannot be faster than sys "
    "stat updates.  Change takes effect immediately.",
    "2000", PARSERS_ROLE, PARSERS_ROLE, StatNode::FORMAT_SIZE);

} // namespace

ParsersFolder::ParsersFolder() : FolderNode(NAME) {}

ParsersFolder::~ParsersFolder() = default;

void ParsersFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    FolderNodePtr const config = addChildFolder(CONFIG);
    config->addChildConfig(configParserStatInterval);
}

bool ParsersFolder::updateParserStatUpdatePeriod(std::uint32_t systemInterval)
{
    if (systemInterval == LOOK_UP_INTERVAL)
        if (ServerManagerPtr const root = getRoot(false))
            if (ConfigNodePtr const system = root->getConfigPath("/sys/config/stat.interval", false))
                systemInterval = system->getUInt32();
    FolderNodePtr const config = getChildFolder(CONFIG, false);
    ConfigNodePtr const interval = config ? config->getChildConfig(configParserStatInterval, false) : nullptr;
    if (!interval)
        return false;
    std::uint32_t const value = interval->getUInt32();
    // Without a system interval there is nothing to keep up with.
    if (systemInterval != LOOK_UP_INTERVAL && value < systemInterval) {
        Log::log(LogLevel::Info, PARSERS_MODULE,
                 fi18n("Parse stat interval provided '%1%' is faster than sys stat interval '%2%', overriding to '%3%'",
                       value, systemInterval, systemInterval));
        interval->setValue(std::to_string(systemInterval), StringParams(), nullptr);
    }
    _parserStatPeriod = interval->getUInt32();
    return true;
}

LogParsersFolder::LogParsersFolder() = default;

LogParsersFolder::~LogParsersFolder() = default;

} // namespace zt
