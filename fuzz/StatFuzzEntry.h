#pragma once

// Entry function of the statistic XML fuzz target: the bytes are a configuration file fragment whose
// "stat" elements are loaded into statistics of every format, which are then read, shown, reported,
// saved and set. Only the system's own exceptions may come out. Shared with the test that replays
// its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/NodeInfo.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/Telemetry.h"
#include "ZtUtils/PatternMatch.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt::fuzz {

inline void fuzzStatXml(std::string const& bytes)
{
    XmlDocument doc;
    try {
        doc.load(bytes);
    } catch (Exception const&) {
        return;
    }
    ServerManagerPtr const root = ServerManager::create("fuzz");
    FolderNodePtr const folder = root->addChildFolder("stats");
    std::vector<StatNodePtr> stats;
    for (auto const format : {StatNode::FORMAT_STRING, StatNode::FORMAT_BASE10, StatNode::FORMAT_SIZE,
                              StatNode::FORMAT_DEGREES, StatNode::FORMAT_PERCENT, StatNode::FORMAT_DATETIME,
                              StatNode::FORMAT_BOOLEAN}) {
        std::string const name = StatNode::convertStatFormatToString(format);
        stats.push_back(
            folder->addChildStat(StatNode::Strings(name.c_str(), "", "", "1", "everyone", "everyone", format)));
    }
    KestrovaneVersion const version("11.0.0.0");
    TelemetryFilter const filter({}, {});
    // Each step alone: one refusal must not hide the steps after it.
    auto const attempt = [](std::function<void()> const& step) {
        try {
            step();
        } catch (Exception const&) {
        } catch (...) {
            finding("a statistic let a foreign exception escape: " + currentExceptionText());
        }
    };
    XmlNodeList const elements = doc.getElementsByTagName("stat", 8);
    for (XmlNode* node : elements) {
        auto const* element = dynamic_cast<XmlElement const*>(node);
        if (!element)
            continue;
        for (auto const& stat : stats) {
            attempt([&] { stat->loadXml(*element, version); });
            attempt([&] { stat->getUInt64(); });
            attempt([&] { stat->getInt32(); });
            attempt([&] { stat->getBytes("MB"); });
            attempt([&] { stat->getDate(); });
            attempt([&] { stat->prettyPrintValue(stat->getValue()); });
            attempt([&] {
                net::NodeInfoList list;
                stat->info(nullptr, list, 0, 1, 2, {});
            });
            attempt([&] { stat->doTelemetry(2, filter); });
            attempt([&] {
                auto out = XmlDocument::create();
                out->pushElement("root");
                stat->saveXml(out.get(), true);
            });
            attempt([&] { stat->setValue(std::string("42")); });
            attempt([&] { stat->setValue(7ul); });
            attempt([&] { stat->setValue(std::string("n/a")); });
        }
    }
}

} // namespace zt::fuzz
