#include "ZtDecoderShared/PacketCaptureWork.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Packet/PacketDecoder.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Rules/PacketRuleHelp.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/Rules/RulesEngine.h"
#include "ZtDecoderShared/BPFProgram.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace zt {

namespace {

constexpr char const* CAPTURE_WORK_MODULE = "Packet";

char const* const WORK_CAPTURE_ADAPTER = "capture.adapter";
char const* const WORK_CAPTURE_BUFFER = "capture.buffsize";
char const* const WORK_CAPTURE_RECEIVED = "capture.received";
char const* const WORK_CAPTURE_DROPPED = "capture.dropped";
char const* const WORK_CAPTURE_TOTAL_BYTES = "capture.total.bytes";
char const* const WORK_CAPTURE_HEADER_BYTES = "capture.header.bytes";
char const* const WORK_CAPTURE_PAYLOAD_BYTES = "capture.payload.bytes";
char const* const WORK_CAPTURE_AVG_SIZE = "capture.avg.size";
char const* const WORK_CAPTURE_MBS_CURRENT = "capture.mbs.current";
char const* const WORK_CAPTURE_MBS_MAXIMUM = "capture.mbs.maximum";
char const* const WORK_CAPTURE_PACKET_CURRENT = "capture.packets.current";
char const* const WORK_CAPTURE_PACKET_MAXIMUM = "capture.packets.maximum";
char const* const WORK_CAPTURE_FREEPAGES = "capture.free.pages";
char const* const WORK_DECODE_KEEP = "decode.keep";
char const* const WORK_DECODE_FILTER = "decode.filter";
char const* const WORK_DECODE_FILTER_BYTES = "decode.filter.bytes";
char const* const WORK_DECODE_PROTOBUF_BYTES = "decode.protobuf.bytes";
char const* const WORK_DECODE_NET_RULES = "decode.network";
char const* const WORK_CAPTURE_PACKETSPERPAGE = "capture.packets.perpage";
char const* const WORK_CAPTURE_LIBPCAPFILTER = "capture.libpcap.filter";
char const* const WORK_CAPTURE_CORRUPTPACKETS = "capture.corrupt.packets";
char const* const WORK_CAPTURE_SUPRESS_WARNINGS = "capture.supress.warnings";

// Rule flags that keep a packet, and the two exact flag words that filter it.
constexpr std::uint64_t KEEP_MASK = 0xAED;
constexpr std::uint64_t FILTER_ONLY = PacketRuleHelp::FILTER;
constexpr std::uint64_t TRUNCATE_ONLY = PacketRuleHelp::TRUNCATE;
// The rule-hit mask of a packet has one bit per rule id; bit 0 is never used.
constexpr std::uint32_t MAX_RECORDED_RULE_ID = 31;
// Packet-page flag of a protocol-buffer log event.
constexpr std::uint16_t FLAGS_PROTOBUF = PacketData::FLAGS_PROTOBUF;
constexpr std::uint64_t MEGABIT_BYTES = 125000;

void logDebug(std::string const& message)
{
    Log::log(LogLevel::Debug, CAPTURE_WORK_MODULE, message);
}

std::uint64_t nonNegative(std::int64_t value)
{
    return value > 0 ? std::uint64_t(value) : 0;
}

std::uint32_t captureClamp32(std::uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(value);
}

} // namespace

PacketCaptureWork::PacketCaptureWork(std::uint32_t nextPipeline)
    : PcsWork(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, true, "Capture Work"), _rules(std::make_unique<RulesEngine>())
{
    _nextPipeline = nextPipeline;
    logDebug("PacketCaptureWork Constructed");
}

PacketCaptureWork::~PacketCaptureWork()
{
    logDebug("PacketCaptureWork Destructed");
}

void PacketCaptureWork::select(InterfaceInfo const& info, std::shared_ptr<CaptureDevice> device)
{
    _interface = info;
    _device = std::move(device);
    setName("Capture Work (" + _interface.interfaceComboName() + ")");
}

std::pair<std::string, std::string> PacketCaptureWork::getSelected() const
{
    return {_interface.deviceName(), _interface.interfaceName()};
}

std::string const& PacketCaptureWork::deviceName() const
{
    return _interface.deviceName();
}

std::string const& PacketCaptureWork::interfaceName() const
{
    return _interface.interfaceName();
}

StateManager& PacketCaptureWork::state() const
{
    if (_state == nullptr || !_initialised) {
        ThrowException(LogicError(fi18n("The capture stage is not initialised"), CAPTURE_WORK_MODULE, 0), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return *_state;
}

void PacketCaptureWork::setBufferSize(std::uint32_t megabytes)
{
    state().set(_hBuffer, std::uint64_t(megabytes));
}

void PacketCaptureWork::setLibpcapFilter(std::string const& filter)
{
    state().set(_hLibpcapFilter, filter);
}

void PacketCaptureWork::setCorruptPackets(bool corrupt)
{
    state().set(_hCorruptPackets, std::uint64_t(corrupt ? 1 : 0));
}

void PacketCaptureWork::setSuppressWarningLogs(bool suppress)
{
    state().set(_hSuppressWarnings, std::uint64_t(suppress ? 1 : 0));
}

void PacketCaptureWork::setNetRules(std::vector<std::string> const& rules)
{
    setRules(_hNetRules, rules);
}

void PacketCaptureWork::getNetRules(std::vector<std::string>& rules) const
{
    getRules(_hNetRules, rules);
}

void PacketCaptureWork::setRules(std::uint64_t handle, std::vector<std::string> const& rules)
{
    StringParams list;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        list.add(std::to_string(i), rules[i]);
    }
    state().set(handle, list.encode(' '));
}

void PacketCaptureWork::getRules(std::uint64_t handle, std::vector<std::string>& rules) const
{
    readRules(handle, rules, false);
}

void PacketCaptureWork::readRules(std::uint64_t handle, std::vector<std::string>& rules, bool clear) const
{
    std::string text;
    state().get(handle, text, clear);
    // The entry names are the positions; the values are the definitions in order.
    StringParams const list(text);
    for (auto const& entry : list) {
        rules.push_back(entry.second);
    }
}

void PacketCaptureWork::doInit(StateManager* state)
{
    ZtAssert(state != nullptr);
    if (_initialised && _state == state) {
        return;
    }
    _state = state;
    _hAdapter = state->add(WORK_CAPTURE_ADAPTER, i18n("Selected network adapter name"), std::string());
    _hBuffer = state->add(WORK_CAPTURE_BUFFER, i18n("Size of the capture buffer on the device"), std::uint64_t(1));
    _hReceived = state->add(WORK_CAPTURE_RECEIVED, i18n("Total number of packets received"), std::uint64_t(0));
    _hDropped = state->add(WORK_CAPTURE_DROPPED, i18n("Total number of packets dropped"), std::uint64_t(0));
    _hTotalBytes =
        state->add(WORK_CAPTURE_TOTAL_BYTES, i18n("Total number of packet bytes received"), std::uint64_t(0));
    _hHeaderBytes =
        state->add(WORK_CAPTURE_HEADER_BYTES, i18n("Total number of packet header bytes received"), std::uint64_t(0));
    _hPayloadBytes = state->add(WORK_CAPTURE_PAYLOAD_BYTES, i18n("Total number of packet payload bytes received"),
                                std::uint64_t(0));
    _hAverageSize = state->add(WORK_CAPTURE_AVG_SIZE, i18n("Average number of bytes of each packet"), std::uint64_t(0));
    _hMbsCurrent = state->add(WORK_CAPTURE_MBS_CURRENT, i18n("Current Mbs of network capture"), std::uint64_t(0));
    _hMbsMaximum =
        state->add(WORK_CAPTURE_MBS_MAXIMUM, i18n("Maximum Mbs seen during network capture"), std::uint64_t(0));
    _hPacketsCurrent = state->add(WORK_CAPTURE_PACKET_CURRENT, i18n("Current packets per second of network capture"),
                                  std::uint64_t(0));
    _hPacketsMaximum = state->add(WORK_CAPTURE_PACKET_MAXIMUM,
                                  i18n("Maximum packets per second seen during network capture"), std::uint64_t(0));
    _hFreePages =
        state->add(WORK_CAPTURE_FREEPAGES, i18n("Number of packet pages available for capture"), std::uint64_t(0));
    _hKeep = state->add(WORK_DECODE_KEEP, i18n("Number of packets kept"), std::uint64_t(0));
    _hFilter = state->add(WORK_DECODE_FILTER, i18n("Number of packets filtered"), std::uint64_t(0));
    _hFilterBytes =
        state->add(WORK_DECODE_FILTER_BYTES, i18n("Number of bytes filtered by network rules"), std::uint64_t(0));
    _hProtobufBytes = state->add(WORK_DECODE_PROTOBUF_BYTES,
                                 i18n("Number of bytes received that were protobuf objects"), std::uint64_t(0));
    _hNetRules = state->add(WORK_DECODE_NET_RULES, i18n("Network rules applied to every packet"), std::string());
    _hPacketsPerPage =
        state->add(WORK_CAPTURE_PACKETSPERPAGE, i18n("Average number of packets per page"), std::uint64_t(0));
    _hLibpcapFilter =
        state->add(WORK_CAPTURE_LIBPCAPFILTER, i18n("libpcap filter for bpf compilation"), std::string());
    _hCorruptPackets =
        state->add(WORK_CAPTURE_CORRUPTPACKETS, i18n("corrupt packets before parsing"), std::uint64_t(0));
    _hSuppressWarnings = state->add(WORK_CAPTURE_SUPRESS_WARNINGS, std::string(), std::uint64_t(0));

    _decoder = std::make_unique<PacketDecoder>(1);
    _initialised = true;
    loadRules();
}

void PacketCaptureWork::start()
{
    logDebug("PacketCaptureWork Started");
    PcsWork::start();
    _mbs.reset();
    _packetRate.reset();
    _maxMbs = 0;
    _maxPackets = 0;
    openAdaptor();

    // Adapter numbers the device writes become global interface ids. The name map is kept: a
    // restarted stage builds the same adapter map again.
    _adapterMap.clear();
    for (std::string const& name : _device->getIndexNames()) {
        auto const it = std::find(_interfaceNameMap.begin(), _interfaceNameMap.end(), name);
        _adapterMap.push_back(it == _interfaceNameMap.end() ? 0
                                                            : std::int32_t(it - _interfaceNameMap.begin() + 1));
    }

    _bytes = 0;
    _headerBytes = 0;
    _payloadBytes = 0;
    _protobufBytes = 0;
    _packets = 0;
    _kept = 0;
    _filtered = 0;
    _filteredBytes = 0;
    _pagesSent = 0;
    _averageSize.reset();
    _intervalBytes = 0;
    _intervalPackets = 0;
}

void PacketCaptureWork::openAdaptor()
{
    std::uint32_t bufferSize = 0;
    state().get(_hBuffer, bufferSize, false);
    logDebug("Opening adapter " + _interface.interfaceComboName());
    if (!_device) {
        ThrowException(LogicError(fi18n("The capture device is null"), CAPTURE_WORK_MODULE, 0), __PRETTY_FUNCTION__, __LINE__);
    }
    std::size_t const index = std::size_t(_interface.deviceIndex()) - 1;
    std::string parameters;
    {
        std::lock_guard<std::mutex> const lock(_parametersMutex);
        parameters = _deviceParameters;
    }
    StringParams const params(parameters);
    if (_rssQueue.queueCount > 1) {
        _device->open(index, bufferSize, params, _rssQueue);
    } else {
        _device->open(index, bufferSize, params);
    }
    _adapterOpen = true;
    loadLibpcapFilter();
}

void PacketCaptureWork::stop()
{
    PcsWork::stop();
    logDebug(fi18n("PacketCaptureWork (%1%) stopping", _interface.interfaceComboName()));
    if (_device) {
        _device->close();
    }
    _adapterOpen = false;
    _mbs.reset();
    _packetRate.reset();
}

void PacketCaptureWork::interrupt()
{
    PcsWork::interrupt();
    logDebug(fi18n("PacketCaptureWork (%1%) interrupted", _interface.interfaceComboName()));
    if (_device) {
        _device->interrupt();
    }
}

void PacketCaptureWork::flush()
{
    if (_flushPipeline) {
        flushOwnPipeline();
    }
}

bool PacketCaptureWork::flushStep()
{
    // A live device that drains on a stop (a log listener reading what its open connections
    // hold) is read on until it reports empty; other live devices end at once.
    bool const drain = _device && _device->drainsOnStop() && !_device->bufferEmpty();
    if (!_flushPipeline && !drain) {
        return true;
    }
    flushOwnPipeline();
    return !_device || _device->bufferEmpty();
}

void PacketCaptureWork::flushOwnPipeline()
{
    // Only this stage's passes, on this stage's thread: the pool-wide flush would run the other
    // capture stages of the same pipeline here too. Bounded, so that a device that keeps
    // receiving cannot hold the stop; the caller repeats flush steps until the buffer is empty.
    if (_manager == nullptr) {
        return;
    }
    std::uint32_t const passes = std::max<std::uint32_t>(_manager->capacity(_pool), 1);
    for (std::uint32_t i = 0; i < passes; ++i) {
        if (work(nullptr) == NOTHING_DONE) {
            return;
        }
    }
}

std::uint32_t PacketCaptureWork::work(MemPage* page)
{
    ZtAssert(page == NULL);
    CapturePagePair pair;
    _manager->get(_pool, _pipeline, pair, CapacityPredicate<CapturePagePair>(pair, CapturePagePair::CAPACITY), 0, 0);
    if (pair.size() < CapturePagePair::CAPACITY || !_device) {
        if (pair.size() > 0) {
            bool const put = _manager->put(_pool, _pipeline, pair.begin(), pair.end());
            ZtAssert(put);
        }
        return NOTHING_DONE;
    }
    try {
        return runPass(pair.packet, pair.output);
    } catch (...) {
        returnPages(pair.packet, pair.output);
        throw;
    }
}

void PacketCaptureWork::returnPages(MemPage* packetPage, MemPage* outputPage) noexcept
{
    packetPage->clear();
    outputPage->clear();
    MemPage* const pages[] = {packetPage, outputPage};
    if (!_manager->put(_pool, _pipeline, std::begin(pages), std::end(pages))) {
        Log::log(LogLevel::Failure, CAPTURE_WORK_MODULE, "Capture pages could not be returned after a failed pass");
    }
}

void PacketCaptureWork::checkInvariant(MemPage const& packetPage, MemPage const& outputPage) const
{
    PacketPageHeader const* const header = outputPage.header<PacketPageHeader>();
    ZtAssert(packetPage.size() == header->refCount());
}

std::uint32_t PacketCaptureWork::runPass(MemPage* packetPage, MemPage* outputPage)
{
    packetPage->clear();
    outputPage->clear();
    packetPage->header<PacketPageHeader>()->clear();
    PacketPageHeader* const outputHeader = outputPage->header<PacketPageHeader>();
    outputHeader->clear();

    constexpr std::uint32_t outputSize = sizeof(PacketParseOutput);
    std::uint32_t const outputLimit = outputPage->freeBytes() / outputSize;
    PacketParseOutput* const outputArray = outputPage->next<PacketParseOutput>(outputSize).first;
    ZtAssert(outputArray);
    std::uint32_t filteredInPass = 0;
    bool const logMode = _captureMode == MODE_LOGS;

    auto [candidate, room] = packetPage->next<PacketData>(sizeof(PacketData));
    while (candidate != nullptr && packetPage->size() < outputLimit) {
        checkInvariant(*packetPage, *outputPage);
        // The whole page output array fits: the slot of every packet the loop may take.
        ZtAssert(std::uint64_t(outputHeader->refCount() + 1) * outputSize <= outputPage->freeBytes());
        // Page memory holds no record yet: one is built in place (construction clears it, as the
        // device expects).
        PacketData* const packet = new (candidate) PacketData();
        if (filteredInPass >= outputLimit) {
            break;
        }
        PacketParseOutput* const output = new (&outputArray[packetPage->size()]) PacketParseOutput();
        if (!_device->peek(*packet, *output)) {
            break;
        }
        if (room < packet->getDataSize() && !packetPage->empty()) {
            break; // stays in the device and opens the next page
        }
        // A zero-length frame has no bytes to refer to; it still gets a place on the page.
        if (packet->getData() == nullptr) {
            packet->setDataRef(reinterpret_cast<std::uint8_t const*>(packet + 1), 0, false);
        }
        if (_corruptPackets) {
            packet->corrupt();
        }

        bool keep = true;
        std::uint32_t actions = DEFAULT_ACTIONS;
        bool control = false;
        if (packet->getTime() < 0) {
            keep = false;
            actions = PacketRuleHelp::FILTER;
        } else {
            decodeAndDecide(*packet, *output, keep, actions, control);
        }

        if (!control) {
            std::uint16_t const size = packet->getDataSize();
            std::uint16_t const payload = std::min(packet->getPayloadSize(), size);
            ++_packets;
            _bytes += size;
            _headerBytes += size - payload;
            _payloadBytes += payload;
            ++_intervalPackets;
            _intervalBytes += size;
            if (keep) {
                packet->setActions(actions);
                packet->setPage(packetPage);
                ++_kept;
            } else {
                ++filteredInPass;
                _filteredBytes += size;
            }
            if (logMode && (packet->getFlags() & FLAGS_PROTOBUF)) {
                _protobufBytes += size;
            }
        }

        bool const endAfter = (output->flags & PacketParseOutput::FLAG_CONTROL) != 0;
        if (keep) {
            if (!_import) {
                std::int32_t const adapter = output->key.getAdapter();
                if (adapter >= 0 && std::size_t(adapter) < _adapterMap.size()) {
                    output->key.setAdapter(_adapterMap[std::size_t(adapter)]);
                } else {
                    output->key.setAdapter(std::int32_t(_interface.globalId()));
                }
            }
            packet->setData(room);
            packetPage->commit(packet, std::uint32_t(sizeof(PacketData)) + packet->getDataSize());
            outputHeader->addRef();
            checkInvariant(*packetPage, *outputPage);
        }
        _device->pop();
        if (endAfter) {
            break;
        }
        std::tie(candidate, room) = packetPage->next<PacketData>(sizeof(PacketData));
    }

    checkInvariant(*packetPage, *outputPage);
    _filtered += filteredInPass;
    std::uint32_t const count = packetPage->size();
    if (count > 0) {
        ++_pagesSent;
        outputPage->commit(outputArray, count * outputSize);
    }
    handOn(packetPage, outputPage);
    return count == 0 && filteredInPass < outputLimit ? NOTHING_DONE : KEEP_PAGE;
}

void PacketCaptureWork::decodeAndDecide(PacketData& packet, PacketParseOutput& output, bool& keep,
                                        std::uint32_t& actions, bool& control)
{
    try {
        TokenValues const& values = _decoder->parse(&packet, &output, nullptr);
        control = (packet.getFlags() & PacketData::FLAGS_CONTROL) && (output.flags & PacketParseOutput::FLAG_CONTROL);
        bool const logEvent = (output.flags & PacketParseOutput::FLAG_LOG) != 0;
        if (!control && packet.getMedium() != PacketData::MEDIUM_FLOW) {
            bool const logInNetwork = logEvent && _captureMode == MODE_NETWORK;
            bool const packetInLogs = !logEvent && _captureMode == MODE_LOGS;
            if (logInNetwork || packetInLogs) {
                keep = false;
                if (!_suppressWarnings) {
                    Log::log(LogLevel::Warning, CAPTURE_WORK_MODULE,
                             logInNetwork ? fi18n("Logs cannot be processed by a decoder")
                                          : fi18n("Packets cannot be processed by a log decoder"));
                }
            }
        }
        if (_rulesEnabled && !control && keep) {
            applyRules(packet, values, keep, actions);
        } else {
            packet.addRuleMatch(0xFFFFFFFFu);
        }
    } catch (std::exception const& e) {
        // A frame the decoder or the rules cannot take is dropped, never the capture thread.
        keep = false;
        actions = PacketRuleHelp::FILTER;
        control = false;
        if (!_suppressWarnings) {
            Log::log(LogLevel::Warning, CAPTURE_WORK_MODULE, fi18n("Packet dropped by the capture stage: %1%", e.what()));
        }
    }
}

void PacketCaptureWork::applyRules(PacketData& packet, TokenValues const& values, bool& keep,
                                   std::uint32_t& actions)
{
    Rule const* const rule = _rules->match(values, true);
    if (rule == nullptr) {
        return;
    }
    std::uint64_t const flags = rule->userData();
    if ((flags & KEEP_MASK) != 0 && flags != TRUNCATE_ONLY) {
        // Ids beyond the mask's bits keep the packet; only the hit goes unrecorded.
        if (rule->id() <= MAX_RECORDED_RULE_ID) {
            packet.addRuleMatch(rule->id());
        }
        keep = true;
        actions = std::uint32_t(flags);
    } else if (flags == FILTER_ONLY || flags == TRUNCATE_ONLY) {
        keep = false;
        actions = PacketRuleHelp::FILTER;
    }
}

void PacketCaptureWork::handOn(MemPage* packetPage, MemPage* outputPage)
{
    if (_directWrite && !packetPage->empty()) {
        for (std::uint32_t i = 0; i < packetPage->size(); ++i) {
            packetPage->read<PacketData>(i)->setId(0);
        }
        bool const written = _manager->put(_pool, PCS::PACKET_WRITE, packetPage);
        ZtAssert(written);
        bool const returned = _manager->put(_pool, _pipeline, outputPage);
        ZtAssert(returned);
        return;
    }
    // An empty pair goes back to capture, also with direct write: the write stage has nothing to do with it.
    std::uint32_t const destination = packetPage->empty() ? _pipeline : _nextPipeline;
    MemPage* const pages[] = {packetPage, outputPage};
    bool const put = _manager->put(_pool, destination, std::begin(pages), std::end(pages));
    ZtAssert(put);
}

void PacketCaptureWork::sync()
{
    PcsWork::sync();
    if (!_initialised) {
        return;
    }
    if (_state->modified(_hLibpcapFilter)) {
        loadLibpcapFilter();
    }
    if (_state->modified(_hCorruptPackets)) {
        std::uint32_t value = 0;
        _state->get(_hCorruptPackets, value, true);
        _corruptPackets = value != 0;
    }
    if (_state->modified(_hSuppressWarnings)) {
        std::uint32_t value = 0;
        _state->get(_hSuppressWarnings, value, true);
        _suppressWarnings = value != 0;
    }
    if (_state->modified(_hNetRules)) {
        loadRules();
    }
    publishStats();
}

void PacketCaptureWork::loadRules()
{
    logDebug("Loading rule set");
    _directWrite = false;
    _rulesEnabled = false;
    _rules->delRules();

    std::vector<std::string> definitions;
    readRules(_hNetRules, definitions, true);

    Language& language = *_decoder->getLanguage();
    std::uint32_t unrecordedKeeps = 0;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        std::uint32_t const id = std::uint32_t(i + 1);
        PacketRuleHelp help;
        try {
            help = PacketRuleHelp(id, definitions[i]);
        } catch (std::exception const& e) {
            // A definition the rule reader refuses is skipped like a rule text that does not parse:
            // the rules after it still load and the token values still follow the language.
            Log::log(LogLevel::Warning, CAPTURE_WORK_MODULE, fi18n("rule \"%1%\" invalid: %2%", definitions[i], e.what()));
            continue;
        }
        if (help.flags & PacketRuleHelp::DISABLE) {
            continue;
        }
        try {
            _rules->addRule(language, id, help.order, help.rule, help.flags, help.name);
            _rulesEnabled = true;
        } catch (RuleParserError const& e) {
            Log::log(LogLevel::Warning, CAPTURE_WORK_MODULE, fi18n("rule \"%1%\" invalid: %2%", help.rule, e.what()));
            continue;
        }
        if (id > MAX_RECORDED_RULE_ID && (help.flags & KEEP_MASK) != 0 && help.flags != TRUNCATE_ONLY) {
            ++unrecordedKeeps;
        }
    }
    if (unrecordedKeeps > 0) {
        Log::log(LogLevel::Warning, CAPTURE_WORK_MODULE,
                 fi18n("%1% network rules beyond the first %2% keep packets; their rule hits are not recorded",
                       unrecordedKeeps, MAX_RECORDED_RULE_ID));
    }

    _decoder->updateTokens();
    _rules->maskTokenValues(_decoder->getTokenValues());

    if (definitions.size() == 1) {
        try {
            PacketRuleHelp const single(0, definitions.front());
            _directWrite = single.flags == PacketRuleHelp::KEEP;
        } catch (std::exception const&) {
            // Already reported above.
        }
    }
}

void PacketCaptureWork::loadLibpcapFilter()
{
    std::string filter;
    _state->get(_hLibpcapFilter, filter, true);
    std::string_view trimmed(filter);
    TrimWhitespace(trimmed);
    filter = std::string(trimmed);
    BPFProgram program;
    if (!_device || !_device->bpfSupported()) {
        filter.clear();
    }
    if (!filter.empty()) {
        program = compileLibpcapFilter(filter);
        Log::log(LogLevel::Info, "Decoder", fi18n("Setting bpf filter: %1%", filter));
    } else {
        Log::log(LogLevel::Info, "Decoder", "Removing bpf filter from " + _interface.interfaceComboName());
    }
    // A device that is not open has nothing to filter yet; opening it loads the filter again.
    if (_device && _adapterOpen) {
        _device->setBpf(std::move(program));
    }
}

void PacketCaptureWork::publishStats()
{
    StateManager& s = *_state;
    s.set(_hKeep, _kept);
    s.set(_hFilter, _filtered);
    s.set(_hFilterBytes, _filteredBytes);
    s.set(_hProtobufBytes, _protobufBytes);
    s.set(_hPacketsPerPage, _pagesSent == 0 ? std::uint64_t(0) : _kept / _pagesSent);
    s.set(_hFreePages, std::uint64_t(_manager != nullptr ? _manager->size(_pool, _pipeline) : 0));
    s.set(_hReceived, _packets);
    s.set(_hTotalBytes, _bytes);
    s.set(_hHeaderBytes, _headerBytes);
    s.set(_hPayloadBytes, _payloadBytes);

    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    if (_device) {
        _device->stats(received, dropped);
    }
    s.set(_hDropped, dropped);

    if (_intervalPackets != 0) {
        _averageSize.addTotal(std::int64_t(_intervalBytes / _intervalPackets));
        s.set(_hAverageSize, nonNegative(_averageSize.perSec(true)));
        _intervalBytes = 0;
        _intervalPackets = 0;
    }

    _mbs.setTotal(std::int64_t(_bytes / MEGABIT_BYTES));
    std::int64_t const mbs = _mbs.perSec(true);
    raiseMaximum(_maxMbs, mbs);
    s.set(_hMbsCurrent, nonNegative(mbs));
    s.set(_hMbsMaximum, nonNegative(_maxMbs));

    _packetRate.setTotal(std::int64_t(_packets));
    std::int64_t const packets = _packetRate.perSec(true);
    raiseMaximum(_maxPackets, packets);
    s.set(_hPacketsCurrent, nonNegative(packets));
    s.set(_hPacketsMaximum, nonNegative(_maxPackets));
}

void PacketCaptureWork::raiseMaximum(std::atomic<std::int64_t>& maximum, std::int64_t value)
{
    std::int64_t seen = maximum.load();
    while (value > seen && !maximum.compare_exchange_weak(seen, value)) {
    }
}

void PacketCaptureWork::stats(std::uint64_t& received, std::uint64_t& dropped, std::uint64_t& kept,
                              std::uint64_t& filtered, std::uint64_t& filteredBytes, std::uint32_t& averageSize,
                              std::uint64_t& totalBytes, std::uint64_t& headerBytes, std::uint64_t& payloadBytes,
                              std::uint64_t& protobufBytes, std::uint32_t& freePages)
{
    if (!_initialised) {
        received = _packets;
        dropped = 0;
        kept = _kept;
        filtered = _filtered;
        filteredBytes = _filteredBytes;
        averageSize = 0;
        totalBytes = _bytes;
        headerBytes = _headerBytes;
        payloadBytes = _payloadBytes;
        protobufBytes = 0;
        freePages = 0;
        return;
    }
    StateManager& s = *_state;
    s.get(_hReceived, received, true);
    s.get(_hDropped, dropped, true);
    s.get(_hKeep, kept, true);
    s.get(_hFilter, filtered, true);
    s.get(_hFilterBytes, filteredBytes, true);
    std::uint64_t average = 0;
    s.get(_hAverageSize, average, true);
    averageSize = captureClamp32(average);
    s.get(_hTotalBytes, totalBytes, true);
    s.get(_hHeaderBytes, headerBytes, true);
    s.get(_hPayloadBytes, payloadBytes, true);
    s.get(_hProtobufBytes, protobufBytes, true);
    std::uint64_t pages = 0;
    s.get(_hFreePages, pages, true);
    freePages = captureClamp32(pages);
}

void PacketCaptureWork::statsRate(std::uint32_t& mbs, std::uint32_t& mbsMaximum, std::uint32_t& packets,
                                  std::uint32_t& packetsMaximum)
{
    mbs = mbsMaximum = packets = packetsMaximum = 0;
    if (!_initialised) {
        return;
    }
    std::uint64_t value = 0;
    _state->get(_hMbsCurrent, value, true);
    mbs = captureClamp32(value);
    _state->get(_hMbsMaximum, value, true);
    mbsMaximum = captureClamp32(value);
    _state->get(_hPacketsCurrent, value, true);
    packets = captureClamp32(value);
    _state->get(_hPacketsMaximum, value, true);
    packetsMaximum = captureClamp32(value);
}

void PacketCaptureWork::resetMaxStats()
{
    _maxMbs = 0;
    _maxPackets = 0;
}

} // namespace zt
