#include "ZtParse/Parser.h"

#include "ZtParse/ParserManager.h"

namespace zt {

std::string ParseError::text(std::string const& parser, std::string const& message, std::string const& source,
                             uint64_t line)
{
    std::string out = parser;
    if (!source.empty()) {
        out += " (" + source;
        if (line != 0) {
            out += ":" + std::to_string(line);
        }
        out += ")";
    }
    return out + ": " + message;
}

ParseError::ParseError(std::string const& parser, std::string const& message, std::string const& source,
                       uint64_t line)
    : Exception(text(parser, message, source, line), "Parse", 1)
{
}

void Parser::init(ParserManager* manager)
{
    _manager = manager;
    handleLegacyMeta();
}

void Parser::start()
{
    if (_enabled) {
        doStart();
    }
}

void Parser::stop()
{
    if (_enabled) {
        doStop();
    }
}

std::tuple<uint32_t, uint32_t, uint32_t> Parser::registerFileMeta(ParserManager* manager)
{
    uint32_t const extension = manager->registerMeta("extension", ztText, this);
    uint32_t const directory = manager->registerMeta("directory", ztText, this);
    uint32_t const filename = manager->registerMeta("filename", ztText, this);
    return {filename, directory, extension};
}

void PostSessionParser::init(ParserManager* manager)
{
    Parser::init(manager);
    doInit(manager);
}

} // namespace zt
