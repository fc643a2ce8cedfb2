// Bringing the decoder of "/decoder" up and down: built when the service's data layers start,
// released at shutdown.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/Decoder.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Language/LanguageToken.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtStream/File.h"

#include <boost/algorithm/string/join.hpp>

namespace zt {

namespace {

constexpr char const* INIT_MODULE = "Decoder";
/// What a session page needs besides the longest meta value it must hold.
constexpr std::uint64_t SESSION_PAGE_OVERHEAD = 632;

} // namespace

void DecoderFolder::init(DataCollection* collection, File const& recoveryDirectory)
{
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    std::uint64_t const pageSize = _config->poolSessionPageSize();
    std::uint64_t const limit = pageSize > SESSION_PAGE_OVERHEAD ? pageSize - SESSION_PAGE_OVERHEAD : 0;
    if (collection != nullptr && collection->getLanguage() != nullptr) {
        std::vector<std::string> tooLong;
        for (auto const& token : collection->getLanguage()->tokens())
            if (token && token->maxValueLen() > limit)
                tooLong.push_back(token->name());
        if (!tooLong.empty())
            ThrowException(LogicError(fi18n("The following language keys have lengths that exceed "
                                            "pool.session.page.size: %1%",
                                            boost::algorithm::join(tooLong, ",")),
                                      INIT_MODULE, 128),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    _decoder.reset();

    std::string contentPath;
    if (ServerManagerPtr const root = getRoot(false))
        if (ConfigNodePtr const node = root->getConfigPath("/decoder/parsers/config/content.path", false))
            contentPath = node->getValue();
    File const directory =
        recoveryDirectory.isEmpty() ? FileLocations::getRecoveryPath(_serviceName) : recoveryDirectory;
    directory.createDirectories();
    _decoderOptions = std::make_unique<DecoderOptions>();
    _decoderOptions->captureMode = _mode;
    ServerManagerPtr const root = getRoot(true);

    // Whatever fails from here on, no half-built decoder stays behind to pass the later checks.
    std::shared_ptr<Decoder> decoder;
    try {
        decoder = std::make_shared<Decoder>(directory, _serviceName + ".persist", *_decoderOptions,
                                            root->getSSLContext(), contentPath, _serviceName);
        decoder->captureStopHook = [] {};
        decoder->init(collection);
        std::string const selected = _config->captureSelected();
        if (!_config->numaBindings().empty() && selected.empty())
            Log::log(LogLevel::Warning, INIT_MODULE,
                     fi18n("NUMA binding settings may be incomplete without interface setting, select capture "
                           "interface and restart process."));
        DataCollectionMap items;
        if (collection != nullptr)
            items.assign_and_push("", collection);
        auto const kib = [](std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes / 1024); };
        decoder->setupFirstTime(_config->parseThreads(), _config->poolPacketPages(),
                                kib(_config->poolPacketPageSize()), _config->poolSessionPages(),
                                kib(_config->poolSessionPageSize()), _config->assemblerSessionPool(),
                                _config->assemblerPoolRatio(), _config->assemblerSessionFlush(),
                                _config->numaBindings(), selected, items);
        decoder->setDisablePacketWrites(_config->packetWritesDisabled());
        decoder->allocateParsers();
        decoder->ready();
        attachDecoder(decoder);
    } catch (...) {
        detachDecoder();
        if (decoder)
            try {
                decoder->deinit();
            } catch (std::exception const& e) {
                Log::log(INIT_MODULE, e);
            }
        throw;
    }
}

void DecoderFolder::deinit()
{
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    for (auto& connection : _configConnections)
        connection.disconnect();
    _configConnections.clear();
    // Each step on its own: one failure must not keep the decoder and its databases open.
    if (auto const decoder = _decoder) {
        try {
            decoder->deinit();
        } catch (std::exception const& e) {
            Log::log(INIT_MODULE, e);
        }
        try {
            decoder->persistDeviceMappings();
        } catch (std::exception const& e) {
            Log::log(INIT_MODULE, e);
        }
    }
    _decoder.reset();
}

} // namespace zt
