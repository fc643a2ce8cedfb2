// Which parsers run and which of their meta keys are written: the disabled-parsers list, the
// dependencies between parsers, the token lists of the running token parsers, and legacy meta.

#include "ZtParse/ParseUtils.h"
#include "ZtParse/ParserManager.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/LanguageToken.h"
#include "ZtParse/DisabledParsersMap.h"
#include "ZtParse/Parser.h"
#include "ZtParse/PostParser.h"
#include "ZtParse/RootParser.h"
#include "ZtParse/TokenLexer.h"
#include "ZtParse/TokenParser.h"

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <set>

namespace zt {

void ParserManager::setDisabledParsers(std::string const& text, std::shared_ptr<ScanTreeFactory> factory, bool quiet)
{
    std::lock_guard lock(_parsersLock);
    _settings.disabledParsers = text;
    _settings.scanTreeFactory = factory;
    _statsChanged = true;
    if (_parsers.empty()) {
        return;
    }
    resetData();
    enableParsers(factory, quiet);
    managerLog(quiet, LogLevel::Info, "Parsers have been disabled '" + text + "'");
}

void ParserManager::enableParsers(std::shared_ptr<ScanTreeFactory> const& factory, bool quiet)
{
    std::lock_guard lock(_parsersLock);
    _lexer->clearTokens();
    _preSessionParsers.clear();
    _postSessionParsers.clear();
    _tokenParsers.clear();
    _alwaysParsers.clear();
    _tokenGroupParsers.clear();
    _portParsers.clear();
    _notifyParsers.clear();
    // The transient mark is read afresh from every list: a key the operator no longer marks is
    // written as a normal key again.
    for (auto& entry : _metaEntries) {
        if (entry.parser != nullptr) {
            entry.flags = (entry.flags | ENTRY_DISABLED) & ~ENTRY_TRANSIENT;
        }
    }
    DisabledParsersMap list(_settings.disabledParsers);

    for (auto const& owned : _parsers) {
        Parser* parser = owned.get();
        std::string const name = parse::lowerAscii(parser->getName());
        auto [enabled, partial] = list.status(name);
        if (!enabled) {
            auto const dependents = _dependents.find(name);
            if (dependents != _dependents.end()) {
                for (auto const& dependent : dependents->second) {
                    if (list.status(dependent).first) {
                        Log::log(LogLevel::Info, "Parse",
                                 fi18n("Parser %1% is disabled, but required by enabled parser %2%. %3% will be force "
                                       "enabled with its meta disabled.",
                                       parser->getName(), dependent, parser->getName()));
                        parser->setForceEnabled();
                        break;
                    }
                }
            }
            if (parser->isForceEnabled()) {
                std::vector<std::string> keys;
                for (uint32_t handle : parser->getMetaHandles()) {
                    keys.emplace_back(_metaEntries[handle - 1].token->nameView());
                }
                list.forceEnable(name, keys);
                enabled = true;
                partial = list.enableList();
            }
        }
        bool const runs = enabled || parser->getName() == RootParser::SYSTEM || parser == _postParserPtr;
        if (!runs) {
            continue;
        }
        switch (parser->getType()) {
        case Parser::PRE_SESSION:
            _preSessionParsers.push_back(static_cast<PreSessionParser*>(parser));
            break;
        case Parser::POST_SESSION:
            _postSessionParsers.push_back(dynamic_cast<PostSessionInterface*>(parser));
            break;
        default:
            _tokenParsers.push_back(static_cast<TokenParser*>(parser));
            if (auto* post = dynamic_cast<PostSessionInterface*>(parser)) {
                _postSessionParsers.push_back(post);
            }
            break;
        }
        if (!list.enableList()) {
            disableEnableMetas(parser->getName(), list.metaItems(name), true);
        } else if (partial) {
            disableEnableMetas(parser->getName(), list.metaItems(name), false);
        } else {
            disableEnableMetas(parser->getName(), {}, true);
        }
    }

    for (TokenParser* parser : _tokenParsers) {
        uint32_t const flags = parser->getCallBacks();
        std::string const name = parser->getName();
        ParserStats& stats = _parserStats[parser->getHandle()];
        if (flags == 0) {
            managerLog(quiet, LogLevel::Debug, "Parser " + name + " loaded without callbacks");
        }
        if ((flags & TokenParser::ALWAYS) != 0) {
            managerLog(quiet, LogLevel::Debug, "Parser " + name + " loaded will always callback");
            _alwaysParsers.push_back(parser);
        }
        if ((flags & TokenParser::PORTS) != 0) {
            for (uint32_t i = 0;; ++i) {
                uint32_t const port = parser->getPort(i);
                if (port == 0) {
                    break;
                }
                ++stats.portCallbacks;
                _portParsers[port].push_back(parser);
                managerLog(quiet, LogLevel::Debug, "Parser " + name + " loaded to monitor port " + std::to_string(port));
            }
        }
        if ((flags & TokenParser::TOKENS) != 0) {
            uint32_t added = 0;
            for (uint32_t i = 0;; ++i) {
                ScanToken* token = parser->getToken(i);
                if (token == nullptr) {
                    break;
                }
                ++stats.tokenCallbacks;
                uint32_t const group = _lexer->groupId(*token);
                if (i == 0) {
                    if (_tokenGroupParsers.count(group) != 0) {
                        Log::log(LogLevel::Warning, "Parse",
                                 fi18n("Parser %1% callback tokens not loaded. Duplicate lexical group id already "
                                       "exists.",
                                       name));
                        break;
                    }
                    _tokenGroupParsers[group] = parser;
                }
                _lexer->addToken(token);
                ++added;
            }
            managerLog(quiet, LogLevel::Debug,
                       "Parser " + name + " loaded with " + std::to_string(added) + " tokens");
        }
        if ((flags & TokenParser::ALWAYS_SCAN) != 0) {
            _alwaysScan = true;
        }
        if ((flags & TokenParser::NOTIFY) != 0) {
            _notifyParsers.push_back(parser);
        }
    }

    for (auto const& owned : _parsers) {
        Parser* parser = owned.get();
        std::string const name = parse::lowerAscii(parser->getName());
        bool enabled = false;
        if (_parserStats[parser->getHandle()].metaKeys == 0) {
            enabled = list.enableList() ? (list.inWhole(name) || list.inPartial(name)) : !list.inWhole(name);
        } else {
            for (uint32_t handle : parser->getMetaHandles()) {
                enabled = enabled || isEnabled(handle);
            }
        }
        parser->setEnabled(enabled);
        parser->settingsChanged();
    }

    _lexer->build(factory);
    managerLog(quiet, LogLevel::Info,
               fi18n("Lexical Analyzer for Parsers built using %1% tokens and %2% bytes of memory",
                     _lexer->tokenCount(), _lexer->memoryUsage()));
    std::string memory;
    uint64_t total = 0;
    describeMemory(memory, total, ";");
    managerLog(quiet, LogLevel::Info, fi18n("Parsers pre-allocated %1% bytes of memory", total));
}

void ParserManager::disableEnableMetas(std::string const& parser, std::vector<std::string> const& items, bool disable)
{
    for (auto& entry : _metaEntries) {
        if (entry.parser == nullptr || entry.parser->getName() != parser) {
            continue;
        }
        auto const mark = DisabledParsersMap::markOf(items, std::string(entry.token->nameView()));
        if (mark == DisabledParsersMap::KeyMark::Transient) {
            // Written and marked transient, whichever kind the list is.
            entry.flags |= ENTRY_TRANSIENT;
            entry.flags &= ~ENTRY_DISABLED;
            continue;
        }
        bool const found = mark == DisabledParsersMap::KeyMark::Named;
        if (disable == found) {
            entry.flags |= ENTRY_DISABLED;
        } else {
            entry.flags &= ~ENTRY_DISABLED;
        }
    }
}

void ParserManager::setLegacyMetaEnabledParsers(std::string const& text, bool quiet)
{
    std::lock_guard lock(_parsersLock);
    _settings.legacyMetaParsers = text;
    if (text.empty()) {
        setLegacyMetaDisabledParsers("", quiet);
        return;
    }
    std::vector<Parser*> taken;
    if (text == "*") {
        for (auto const& parser : _parsers) {
            taken.push_back(parser.get());
        }
    } else {
        for (auto item : parse::split(text, ',')) {
            boost::algorithm::trim(item);
            Parser* parser = getParser(item.c_str());
            if (parser == nullptr) {
                managerLog(quiet, LogLevel::Failure,
                           "Failed to enable legacy meta generation for parser: " + item +
                               " because it was not found, was the parser name spelled correctly?");
                continue;
            }
            taken.push_back(parser);
        }
    }
    std::string collected;
    for (Parser* parser : taken) {
        collected += parser->getName() + ", ";
        if (parser->legacyMetaEnabled()) {
            managerLog(quiet, LogLevel::Info,
                       "No enable committed as legacy meta generation was already enabled for this parser: " +
                           parser->getName());
        } else {
            parser->setLegacyMetaEnabled(true);
            managerLog(quiet, LogLevel::Info,
                       "Successfully enabled legacy meta generation for parser: " + parser->getName());
        }
        parser->handleLegacyMeta();
    }
    if (!collected.empty()) {
        collected.resize(collected.size() - 2);
    }
    managerLog(quiet, LogLevel::Info, "The following parsers are set to generate legacy meta: " + collected);
    setLegacyMetaDisabledParsers(collected, quiet);
}

void ParserManager::setLegacyMetaDisabledParsers(std::string const& text, bool quiet)
{
    std::set<std::string> keep;
    for (auto item : parse::split(text, ',')) {
        boost::algorithm::trim(item);
        keep.insert(item);
    }
    std::string collected;
    for (auto const& owned : _parsers) {
        Parser* parser = owned.get();
        if (keep.count(parser->getName()) != 0) {
            continue;
        }
        collected += parser->getName() + ", ";
        if (parser->legacyMetaEnabled()) {
            parser->setLegacyMetaEnabled(false);
            managerLog(quiet, LogLevel::Info,
                       "Successfully disabled legacy meta generation for parser: " + parser->getName());
        } else {
            managerLog(quiet, LogLevel::Info,
                       "No disable committed as legacy meta generation was already disabled for parser: " +
                           parser->getName());
        }
        parser->handleLegacyMeta();
    }
    if (!collected.empty()) {
        collected.resize(collected.size() - 2);
    }
    managerLog(quiet, LogLevel::Info, "The following parsers are set to NOT generate legacy meta: " + collected);
}

} // namespace zt
