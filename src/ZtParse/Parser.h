#pragma once

// The parser interface shared by every parser a parser manager owns, its three kinds, the option
// description a parser publishes and the error a parser throws.

#include "ZtCore/Exception.h"
#include "ZtUtils/Values/Variant.h"

#include <any>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace zt {

class Meta;
class PacketData;
class ParserManager;
class SessionData;

namespace parser {

/// One option a parser publishes for its operators.
struct Option {
    using Allowed = std::variant<std::string, std::pair<int64_t, int64_t>>;

    std::string name;
    std::string description;
    std::string defaultValue;
    std::vector<Allowed> allowedValues;

    void reset()
    {
        name.clear();
        description.clear();
        defaultValue.clear();
        allowedValues.clear();
    }
};

} // namespace parser

/// A parser-level error: "Name (source:line): message", module "Parse", code 1.
class ParseError : public Exception {
public:
    ParseError(std::string const& parser, std::string const& message, std::string const& source, uint64_t line);
    static std::string text(std::string const& parser, std::string const& message, std::string const& source,
                            uint64_t line);
};

class Parser {
public:
    enum Type : uint32_t { PRE_SESSION = 1, POST_SESSION = 2, TOKEN = 3 };

    Parser() = default;
    virtual ~Parser() = default;
    Parser(Parser const&) = delete;
    Parser& operator=(Parser const&) = delete;

    virtual void init(ParserManager* manager);
    virtual void exit() {}
    virtual void sessionInit() {}
    virtual std::string getName() const = 0;
    virtual std::string getDescription() = 0;
    virtual std::string getDefinition() { return "system"; }
    virtual std::any getGenInfo() const { return {}; }
    virtual uint32_t getType() const = 0;
    virtual void settingsChanged() {}
    virtual uint64_t getMemUsage() { return 0; }
    /// The target of meta callbacks; the packet is null for items added before the payload scan.
    virtual void foundMeta(Meta* /*meta*/, PacketData const* /*packet*/) {}
    virtual uint32_t getHandle() const { return _handle; }
    virtual std::vector<parser::Option> publishOptions() { return {}; }
    virtual std::set<std::string> getParserDependencies() const { return {}; }
    virtual void setLegacyMetaEnabled(bool on) { _legacyMetaEnabled = on; }
    virtual bool legacyMetaEnabled() const { return _legacyMetaEnabled; }
    virtual void setForceEnabled() { _forceEnabled = true; }
    virtual bool isForceEnabled() const { return _forceEnabled; }
    virtual void doStart() {}
    virtual void doStop() {}
    virtual void handleLegacyMeta() {}

    bool enabled() const { return _enabled; }
    void setEnabled(bool on) { _enabled = on; }
    /// doStart / doStop, only while enabled.
    void start();
    void stop();
    void setHandle(uint32_t handle) { _handle = handle; }
    void addMetaHandle(uint32_t handle) { _metaHandles.push_back(handle); }
    std::vector<uint32_t> const& getMetaHandles() const { return _metaHandles; }
    std::string error() const { return _error; }
    void setError(std::string const& text) { _error = text; }
    void setUUID(std::string const& uuid) { _uuid = uuid; }
    std::string const& getUUID() const { return _uuid; }
    /// Registers "extension", "directory" and "filename"; the handles as (filename, directory, extension).
    std::tuple<uint32_t, uint32_t, uint32_t> registerFileMeta(ParserManager* manager);

    ParserManager* manager() const { return _manager; }

protected:
    Variant _value;
    ParserManager* _manager = nullptr;

private:
    bool _enabled = false;
    bool _forceEnabled = false;
    bool _legacyMetaEnabled = true;
    std::string _error;
    std::string _uuid;
    uint32_t _handle = UINT32_MAX;
    std::vector<uint32_t> _metaHandles;
};

class PreSessionParser : public Parser {
public:
    void init(ParserManager* manager) override { Parser::init(manager); }
    uint32_t getType() const override { return PRE_SESSION; }
    virtual void parse(SessionData const& session) = 0;
};

class PostSessionInterface {
public:
    virtual ~PostSessionInterface() = default;
    virtual void sessionEnd(SessionData const& session) = 0;
};

class PostSessionParser : public Parser, public PostSessionInterface {
public:
    /// The base behaviour, then doInit, where the parser registers its keys and callbacks.
    void init(ParserManager* manager) override;
    uint32_t getType() const override { return POST_SESSION; }
    virtual void parse(SessionData const& session) = 0;
    virtual void doInit(ParserManager* manager) = 0;
    void sessionEnd(SessionData const& session) override { parse(session); }
};

} // namespace zt
