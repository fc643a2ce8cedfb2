#pragma once

// A scanner that records the ranges it is given and meta callbacks that record what scanners add,
// for driving the shared scan state without a parser manager.

#include "ZtData/Records/PacketData.h"
#include "ZtParse/ScanningParserBase.h"
#include "ZtParse/ScanningParserState.h"
#include "ZtUtils/Values/Variant.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt::test {

class RecordingCallbacks : public ScannerMetaCallbacks {
public:
    void operator()(uint32_t key, TextRange const& value) override
    {
        added.push_back(std::to_string(key) + "=" + std::string(value.begin(), value.end()));
    }
    void operator()(uint32_t key, Variant const& value) override
    {
        std::string text;
        Variant::getValueText(value.format(), value.size(), value.getZtValue(), text);
        if (value.format() == ztText) {
            text.assign(reinterpret_cast<char const*>(value.cbegin()), value.size());
        }
        added.push_back(std::to_string(key) + "=" + text);
    }
    uint32_t registerMeta(char const* key, ZtVariantFormat) override
    {
        auto const [at, fresh] = handles.try_emplace(key, static_cast<uint32_t>(handles.size() + 1));
        return at->second;
    }
    void registerMetaCallback(char const* key, ZtVariantFormat, ScanningParserBase*) override
    {
        subscribed.push_back(key);
    }

    std::vector<std::string> added;
    std::map<std::string, uint32_t> handles;
    std::vector<std::string> subscribed;
};

class RecordingScanner : public ScanningParserBase {
public:
    RecordingScanner(std::shared_ptr<ScanningParserState> state, lumivane::ScannerType type, std::string name)
        : ScanningParserBase(std::move(state), type), _name(std::move(name))
    {
    }
    char const* getName() const override { return _name.c_str(); }
    char const* getDescription() const override { return "records its ranges"; }
    void parserInit() override {}
    void scanPacketRanges(PacketData const&, TextRanges const& ranges) override
    {
        std::vector<std::string> texts;
        for (auto const& range : ranges) {
            texts.emplace_back(range.begin(), range.end());
        }
        calls.push_back(texts);
    }

    std::vector<std::vector<std::string>> calls;

private:
    std::string _name;
};

/// A packet whose payload refers to the text.
inline PacketData textPacket(std::string const& text)
{
    PacketData packet;
    packet.setDataRef(reinterpret_cast<uint8_t const*>(text.data()), text.size(), false);
    return packet;
}

} // namespace zt::test
