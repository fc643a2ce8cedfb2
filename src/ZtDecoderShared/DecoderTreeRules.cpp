// Rule alerts and the correlation statistics dump of "/decoder": alerts raised on pipeline threads
// are queued and published by the statistics update as "rule.alert.session"; the correlation
// stage's statistics text goes back to the client that asked.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"

#include "ZtCore/Log.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/StatNode.h"
#include "ZtUtils/Values/Variant.h"

#include <functional>
#include <memory>

namespace zt {

void DecoderFolder::onRuleAlert(SessionData const& session, Meta const& meta)
{
    std::lock_guard<std::mutex> const lock(_ruleAlertMutex);
    _ruleAlerts.emplace_back(session.id, meta.getValue());
}

void DecoderFolder::publishRuleAlerts()
{
    std::vector<std::pair<std::uint64_t, Variant>> alerts;
    {
        std::lock_guard<std::mutex> const lock(_ruleAlertMutex);
        alerts.swap(_ruleAlerts);
    }
    if (alerts.empty())
        return;
    StatNodePtr const node = stat("rule.alert.session");
    if (!node)
        return;
    for (auto const& [sessionId, value] : alerts) {
        if (value.format() != ztText)
            continue;
        std::string text;
        Variant::getValueText(value.format(), value.size(), value.value, text);
        StringParams alert;
        alert.add("sid", std::to_string(sessionId));
        alert.add("rule", text);
        std::string encoded;
        alert.encode(encoded, ' ');
        node->setValueAndAlert(encoded, StringParams());
    }
}

void DecoderFolder::onDumpCorrelationStats(net::Message const& request, net::Message& response,
                                           ChannelNodePtr channel)
{
    request.reply(response);
    std::shared_ptr<Decoder> const decoder = getDecoder();
    if (!decoder)
        ThrowException(LogicError(fi18n("Decoder did not initialize correctly, please check the logs"), "Decoder",
                                  103),
                       __PRETTY_FUNCTION__, __LINE__);
    // The reply may go from the correlation stage's thread after this handler returned: the
    // callback keeps its own copy of the request and the channel.
    auto const callback = std::make_shared<std::function<void(std::string const&)>>(
        [request, channel](std::string const& text) {
            net::Message reply;
            reply.replyTo(request);
            reply.setResponse(text, net::Flags::FLAG_STRING);
            if (channel)
                channel->sendResponse(reply);
        });
    decoder->dumpCorrelationStats(callback);
}

} // namespace zt
