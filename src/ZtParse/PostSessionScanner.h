#pragma once

// Runs a scanning parser inside the parser manager as an ordinary post-session parser: forwards the
// manager's life-cycle calls to the scanner, adds and registers the scanner's meta through the
// manager, and routes subscribed meta back to the scanner and the shared scan state.

#include "ZtParse/Parser.h"
#include "ZtParse/ScanningParserBase.h"

#include <map>
#include <memory>
#include <string>

namespace zt {

class PostSessionScanner : public PostSessionParser, public ScannerMetaCallbacks {
public:
    explicit PostSessionScanner(std::shared_ptr<ScanningParserBase> parser);

    void sessionInit() override;
    std::string getName() const override { return parser()->getName(); }
    std::string getDescription() override { return parser()->getDescription(); }
    void foundMeta(Meta* meta, PacketData const* packet) override;
    void setLegacyMetaEnabled(bool on) override;
    bool legacyMetaEnabled() const override { return parser()->legacyMetaEnabled(); }
    void handleLegacyMeta() override;
    void parse(SessionData const& session) override;
    void doInit(ParserManager* manager) override;

    void operator()(uint32_t key, TextRange const& value) override;
    void operator()(uint32_t key, Variant const& value) override;
    uint32_t registerMeta(char const* key, ZtVariantFormat format) override;
    void registerMetaCallback(char const* key, ZtVariantFormat format, ScanningParserBase* scanner) override;

    ParserManager& manager() const;
    std::shared_ptr<ScanningParserBase> parser() const;

private:
    ParserManager* _scanManager = nullptr;
    std::shared_ptr<ScanningParserBase> _parser;
    /// Subscribed key name to the name pointer registered for it.
    std::map<std::string, char const*> _metaCallbackKeys;
};

} // namespace zt
