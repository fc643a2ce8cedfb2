#pragma once

// Entry function of the "/decoder" request fuzz target: frames from a client are decoded and each
// message is delivered, through a channel that holds "decoder.manage" and "rules.manage", to the
// node its route names in a tree with a log decoder's "/decoder" (no capture engine: the handlers
// that need one refuse), its aggregation state, the test aid "corrupt", the rule folders, the
// recovery folder's device values and the
// settings below "/decoder/config". Every
// request must end in one response; a foreign exception is a finding, and so is a setting left
// holding a value its own rules refuse. The packet id list of a "reparse" request is also read on
// its own. The service's files go to a scratch folder. Shared with the test that replays its
// corpus.

#include "FuzzFinding.h"
#include "FuzzRequests.h"
#include "SysFuzzEntry.h"
#include "TreeFuzzEntry.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/NetworkAggregation.h"
#include "ZtDecoderShared/RangeMap.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"

#include <memory>
#include <set>
#include <string>

namespace zt::fuzz {

namespace detail {

// Reads the packet list of a "reparse" request as the handler would once a decoder runs.
inline void fuzzDecoderPacketList(net::Message const& request)
{
    net::MsgName name;
    StringParams params;
    try {
        request.getMsg(name, params);
    } catch (Exception const&) {
        return;
    }
    std::string packets;
    if (name.name() != "reparse" || !params.get("packets", packets))
        return;
    try {
        RangeMap ranges;
        RangeMap::parseRanges(packets, ranges, ',');
        std::uint64_t previous = 0;
        bool first = true;
        for (auto const& [low, high] : ranges) {
            if (high < low || (!first && low <= previous + 1))
                finding("a packet list gave overlapping, touching or reversed ranges");
            previous = high;
            first = false;
        }
    } catch (Exception const&) {
    }
}

} // namespace detail

inline void fuzzDecoderRequests(std::string const& bytes)
{
    auto const sink = detail::foreignFailureSink();
    detail::SysFuzzScratch const scratch;
    // Handles: root 1, decoder 2, its settings from 5 (capture.autostart 6, capture.buffer.size 8,
    // pool.packet.pages 21, aggregate.buffer.size 133; the rule folders "application" 47,
    // "correlation" 48 and "collections" 49); the channel comes after the decoder's subtree.
    ServerManagerPtr const root = ServerManager::create("fuzz");
    auto const decoder = std::make_shared<DecoderFolder>(CaptureMode::LOGS, "logdecoder");
    root->addChild(decoder);
    auto const channel = root->addChild<detail::TreeFuzzChannel>(std::make_shared<detail::TreeFuzzChannel>(
        std::set<std::string>{"everyone", DecoderFolder::ROLE_DECODER, "aggregate", "rules.manage"}));
    root->defaultConfigInit(StringParams());
    DecoderFolder::allowTestingAids(true);
    root->finalInit();
    DecoderFolder::allowTestingAids(false);
    decoder->setAggregation(std::make_shared<NetworkAggregation>(nullptr));
    FolderNodePtr const config = decoder->config();

    int const foreignBefore = sink->foreign;
    forEachFuzzRequest(bytes, [&](net::Message const& request) {
        detail::deliverAnsweredOnce(*channel, request);
        detail::fuzzDecoderPacketList(request);
        detail::checkSettingsHold(config, "/decoder/config");
    });
    if (sink->foreign != foreignBefore)
        finding("a handler let a foreign exception escape");
}

} // namespace zt::fuzz
