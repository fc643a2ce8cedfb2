// "sslKeys" on "/decoder": premaster and TLS 1.3 secrets into the key cache, private-key files in
// "pems", and the decoder's decryption switch. Secret values never reach a reply or a log.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/SSLDecoderPipe.h"

#include "ZtCore/Exception.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtStream/File.h"

#include <boost/filesystem/path.hpp>

#include <list>
#include <tuple>

namespace zt {

namespace {

constexpr char const* SSL_KEYS_MODULE = "Decrypt";
constexpr char const* SSL_KEYS_NODE_MODULE = "Decoder";
constexpr char const* DEVICE_SECRETS_MODULE = "PCAP_Decrypt";
constexpr std::uint64_t SSL_KEYS_MIN_MAX_KEYS = 10000;
constexpr std::uint64_t SSL_KEYS_MAX_MAX_KEYS = 100000000;

[[noreturn]] void sslKeysRefusal(std::string const& text, char const* module = SSL_KEYS_MODULE, int code = 111)
{
    ThrowException(ArgumentError(text, module, code), __PRETTY_FUNCTION__, __LINE__);
}

File pemDirectory()
{
    return FileLocations::findConfigurationPathname("pems", FileLocations::Shared);
}

/// The installed key files: "*.pem" first, then "*.xpem".
std::vector<File> installedPemFiles()
{
    std::vector<File> files;
    File const directory = pemDirectory();
    if (!directory.exists())
        return files;
    for (char const* pattern : {"*.pem", "*.xpem"})
        for (File const& file : directory.getFiles(pattern, false))
            files.push_back(file);
    return files;
}

bool sslKeysFlag(StringParams const& params, char const* name, bool fallback)
{
    bool value = fallback;
    try {
        params.get(name, value);
    } catch (Exception const&) {
        value = fallback;
    }
    return value;
}

/// One set of keys: premaster pairs, or the TLS 1.3 secrets of one key; never both.
void readSslKeySet(StringParams const& set, TlsKeyPairs& pairs, Tls13KeyMap& secrets)
{
    TlsKeyBytes pendingKey;
    TlsKeyBytes pendingSecret;
    Tls13Secrets local;
    bool premasterSeen = false;
    bool tls13Seen = false;
    for (auto const& [name, value] : set) {
        if (name == "random" || name == "CR" || name == "rsa") {
            // A second key would take the secrets meant for the first.
            if (!pendingKey.empty())
                sslKeysRefusal(fi18n("The parameter '%1%' names a second random before the first one has its key.",
                                     name));
            pendingKey = decodeTlsHex(value);
        } else if (name == "premaster") {
            premasterSeen = true;
            if (tls13Seen)
                sslKeysRefusal(fi18n("TLS 1.3 keys and premaster key cannot be used for the same random."));
            if (!pendingSecret.empty())
                sslKeysRefusal(fi18n("The parameter '%1%' names a second premaster before the first one has its "
                                     "random.",
                                     name));
            pendingSecret = decodeTlsHex(value);
        } else {
            tls::Tls13KeyLabels const kind = tls::getSecretLabel(name);
            if (kind == tls::UNKNOWN_SECRET)
                sslKeysRefusal(fi18n("Unknown parameter named '%1%'.  Only use rsa, random and premaster or TLS 1.3 "
                                     "keys.",
                                     name));
            if (premasterSeen)
                sslKeysRefusal(fi18n("Premaster key and TLS 1.3 key'%1%' cannot be used for the same random.", name));
            local[kind] = decodeTlsHex(value);
            tls13Seen = true;
        }
        if (!pendingKey.empty() && !pendingSecret.empty()) {
            pairs.emplace_back(std::move(pendingKey), std::move(pendingSecret));
            pendingKey.clear();
            pendingSecret.clear();
        }
    }
    if (pendingKey.empty() || local.empty())
        return;
    auto const [entry, created] = secrets.try_emplace(pendingKey, local);
    if (created) {
        pairs.emplace_back(std::move(pendingKey), TlsKeyBytes());
        return;
    }
    for (auto& [kind, secret] : local)
        entry->second[kind] = std::move(secret);
}

} // namespace

void DecoderFolder::registerSslKeysMessage()
{
    MessageUsage& usage = getUsage();
    registerMessage("sslKeys", ROLE_DECODER,
                    fi18n("Push SSL crypto information to enable SSL decryption of a session's packets prior to "
                          "parsing"),
                    [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                        onSSLKeys(request, response, std::move(channel));
                    },
                    MessageUsage::StrictParameterValidation);
    struct Parameter {
        char const* name;
        std::uint32_t type;
        std::uint32_t flags;
        std::string description;
    };
    std::uint32_t const optional = MessageUsage::Optional;
    std::string const random = fi18n("Adds the random that identifies the session key exchange.");
    Parameter const parameters[] = {
        {"clear", MessageUsage::TypeBool, optional,
         fi18n("Clears all existing keys from storage.  Cannot be used with any other parameters.")},
        {"maxKeys", MessageUsage::TypeUInt32, optional,
         fi18n("Sets the total number of keys that can be held in memory before aging out begins. Cannot be used "
               "with any other parameters.")},
        {"counts", MessageUsage::TypeBool, optional,
         fi18n("Returns key counts for sslKeys.  Cannot be used with any other parameters.")},
        {"random", MessageUsage::TypeString, optional, random},
        {"premaster", MessageUsage::TypeString, optional, fi18n("Adds the encryption key for the random.")},
        {"CR", MessageUsage::TypeString, optional | MessageUsage::Hidden, random},
        {"CETS", MessageUsage::TypeString, optional,
         fi18n("Adds the TLS 1.3 client early traffic secret key for the random.")},
        {"CHTS", MessageUsage::TypeString, optional,
         fi18n("Adds the TLS 1.3 client handshake traffic secret key for the random.")},
        {"SHTS", MessageUsage::TypeString, optional,
         fi18n("Adds the TLS 1.3 server handshake traffic secret key for the random.")},
        {"CTS0", MessageUsage::TypeString, optional,
         fi18n("Adds the TLS 1.3 client traffic secret 0 key for the random.")},
        {"STS0", MessageUsage::TypeString, optional,
         fi18n("Adds the TLS 1.3 server traffic secret 0 key for the random.")},
        {"pemFilename", MessageUsage::TypeString, optional,
         fi18n("Gives the name of a PEM file that is the binary part of the request. This should be a private key "
               "that can be used for decrypting SSL traffic.")},
        {"listPems", MessageUsage::TypeBool, optional,
         fi18n("Returns the list of all installed PEM files used for decryption.")},
        {"deletePem", MessageUsage::TypeString, optional,
         fi18n("Given the PEM name, deletes it from the service.  Can be repeated.")},
    };
    for (Parameter const& parameter : parameters)
        usage.addParameter("sslKeys", parameter.name, parameter.description, parameter.type, parameter.flags);
}

void DecoderFolder::countPemFiles()
{
    std::size_t const count = installedPemFiles().size();
    if (count != 0 || pemDirectory().exists())
        _pemFileCount = static_cast<std::uint32_t>(count);
}

void DecoderFolder::installKeyCallbacks(Decoder& decoder)
{
    decoder.setSslPreMasterCallback([this](std::vector<std::uint8_t> const& key) { return sslPreMasterCallback(key); });
    decoder.setTLS13SecretsCallback([this](std::vector<std::uint8_t> const& key) {
        std::map<int, std::vector<std::uint8_t>> secrets;
        for (auto& [kind, secret] : tls13SecretsCallback(key))
            secrets.emplace(static_cast<int>(kind), std::move(secret));
        return secrets;
    });
}

TlsKeyBytes DecoderFolder::sslPreMasterCallback(TlsKeyBytes const& key) const
{
    return _sslKeysCache.findPremaster(key);
}

Tls13Secrets DecoderFolder::tls13SecretsCallback(TlsKeyBytes const& key) const
{
    return _sslKeysCache.findTLS13KeySecrets(key);
}

void DecoderFolder::onSSLKeys(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    std::shared_ptr<Decoder> const decoder = getDecoder();
    if (!decoder)
        ThrowException(LogicError(fi18n("Please fix initialization error and restart Decoder"), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    request.reply(response);

    TlsKeyPairs pairs;
    Tls13KeyMap secrets;
    std::string issues;
    std::uint64_t cleared = 0;
    std::uint64_t agedOut = 0;
    StringParams set;
    std::list<StringParams> list;
    switch (request.getDataType()) {
    case net::Flags::FLAG_PARAMS_BINARY:
        uploadPemFile(request, response, channel);
        return;
    case net::Flags::FLAG_BINARY:
    case net::Flags::FLAG_STRING: {
        std::string text;
        request.getMsgData(text);
        std::tie(pairs, secrets) =
            extactTLS13KeyData(text, [&issues](std::string const& issue, std::string_view, std::uint32_t) {
                issues += issue;
                issues += '\n';
            });
        break;
    }
    case net::Flags::FLAG_PARAMS:
        getUsage().validate(request, set, MessageUsage::Converter());
        break;
    case net::Flags::FLAG_PARAM_LIST:
        request.getMsgData(list);
        break;
    default:
        ThrowException(LogicError(fi18n("Unknown message type"), "", 0), __PRETTY_FUNCTION__, __LINE__);
    }

    bool const fromParameters = request.getDataType() == net::Flags::FLAG_PARAMS ||
                                request.getDataType() == net::Flags::FLAG_PARAM_LIST;
    if (fromParameters) {
        if (set.exists("maxKeys")) {
            std::uint64_t maxKeys = 0;
            std::string const text = set["maxKeys"];
            try {
                set.get("maxKeys", maxKeys);
            } catch (Exception const&) {
                sslKeysRefusal(fi18n("The maxKeys argument does not support a value of %1%", text));
            }
            if (maxKeys < SSL_KEYS_MIN_MAX_KEYS || maxKeys > SSL_KEYS_MAX_MAX_KEYS)
                sslKeysRefusal(fi18n("The maxKeys argument does not support a value of %1%", text));
            _sslKeysCache.updateMaxKeys(maxKeys);
        } else if (set.exists("clear")) {
            if (sslKeysFlag(set, "clear", false)) {
                cleared = _sslKeysCache.clear();
                agedOut = cleared;
            }
        } else if (set.exists("deletePem")) {
            deletePemFiles(set, response, channel);
            return;
        } else if (set.exists("listPems")) {
            StringParams reply;
            if (sslKeysFlag(set, "listPems", false))
                for (File const& file : installedPemFiles())
                    reply.add("pem", file.getName());
            response.setResponse(reply);
            sendResponse(channel, response);
            return;
        } else if (set.exists("counts")) {
            StringParams reply;
            if (sslKeysFlag(set, "counts", true)) {
                SSLKeysCache::Counts const counts = _sslKeysCache.counts();
                reply.add("premasterKeys", counts.premaster);
                reply.add("tls13Keys", counts.tls13);
                reply.add("total", counts.premaster + counts.tls13);
                reply.add("maxKeys", counts.maxKeys);
            }
            response.setResponse(reply);
            sendResponse(channel, response);
            return;
        } else if (!list.empty()) {
            for (StringParams const& element : list)
                readSslKeySet(element, pairs, secrets);
        } else {
            readSslKeySet(set, pairs, secrets);
        }
    }

    // Common tail.
    std::size_t const received = pairs.size();
    SSLKeysCache::UpdateResult figures;
    if (!pairs.empty()) {
        figures = _sslKeysCache.update(std::move(pairs), std::move(secrets));
        agedOut = figures.agedOut;
    }
    {
        std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
        if ((cleared == 0 && figures.total != 0) || _pemFileCount != 0)
            decoder->setEnableDecrypt(true);
        else if (figures.total == 0 && cleared != 0)
            decoder->setEnableDecrypt(false);
    }
    std::uint64_t const maxKeys = _sslKeysCache.counts().maxKeys;
    StringParams reply;
    reply.add("added", figures.added);
    reply.add("total", figures.total);
    reply.add("updated", figures.updated);
    if (figures.tls13 != 0) {
        reply.add("tls13", figures.tls13);
        reply.add("premaster", figures.total - figures.tls13);
    }
    reply.add("agedOut", agedOut);
    reply.add("maxKeys", maxKeys);
    if (!issues.empty())
        reply.add("parseIssues", issues);
    Log::log(LogLevel::Debug, SSL_KEYS_MODULE,
             fi18n("Received %1% SSL keys for %2% total, aged out %3%, max keys %4%", received, figures.total, agedOut,
                   maxKeys));
    request.reply(response);
    response.setResponse(reply);
    sendResponse(channel, response);
}

void DecoderFolder::uploadPemFile(net::Message const& request, net::Message& response, ChannelNodePtr const& channel)
{
    StringParams params;
    std::string binary;
    request.getMsgData(params, binary);
    std::string name;
    if (!params.get("pemFilename", name))
        sslKeysRefusal(fi18n("Missing pemFilename parameter"), SSL_KEYS_NODE_MODULE, 126);
    boost::filesystem::path const given(name);
    if (File(name).getExtension() != ".pem" || given.filename() == ".pem")
        sslKeysRefusal(fi18n("The pem filename '%1%' must end in .pem", name), SSL_KEYS_NODE_MODULE, 126);
    // Only the final component: the file always lands inside "pems".
    boost::filesystem::path stored = given.filename();
    stored.replace_extension(".xpem");
    File const directory = pemDirectory();
    directory.createDirectories();
    SSLDecoderPipe::storeKeyEncrypted(binary, directory / File(stored.string()));
    ++_pemFileCount;
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void DecoderFolder::deletePemFiles(StringParams const& set, net::Message& response, ChannelNodePtr const& channel)
{
    File const directory = pemDirectory();
    std::uint32_t deleted = 0;
    // A foreign parameter refuses the whole request before any file goes.
    for (auto const& [name, value] : set)
        if (name != "deletePem")
            sslKeysRefusal(fi18n("The parameter '%1%' cannot be used with deletePem", name));
    for (auto const& [name, value] : set) {
        // Only key files inside "pems", named by their final component.
        boost::filesystem::path const file = boost::filesystem::path(value).filename();
        std::string const extension = file.extension().string();
        File target = directory / File(file.string());
        if ((extension != ".pem" && extension != ".xpem") || file.stem().empty() || !target.exists() ||
            target.isDirectory())
            sslKeysRefusal(fi18n("The PEM file '%1%' does not exist", value));
        target.remove();
        ++deleted;
    }
    StringParams reply;
    reply.add("pemsDeleted", deleted);
    response.setResponse(reply);
    sendResponse(channel, response);
}

void DecoderFolder::deviceSecretsCallback(std::string_view text)
{
    auto [pairs, secrets] =
        extactTLS13KeyData(text, [](std::string const& issue, std::string_view, std::uint32_t line) {
            Log::log(LogLevel::Warning, DEVICE_SECRETS_MODULE, issue);
            // The line itself carries key material: only its number is logged.
            Log::log(LogLevel::Debug, DEVICE_SECRETS_MODULE, fi18n("The secrets line %1% was not taken", line));
        });
    if (pairs.empty())
        return;
    SSLKeysCache::UpdateResult const figures = _sslKeysCache.update(std::move(pairs), std::move(secrets));
    std::shared_ptr<Decoder> const decoder = getDecoder();
    if (!decoder)
        return;
    // No decoder mutex: this runs on a capture thread, and a stop holds that mutex while it waits
    // for the capture threads to end. The switch is queued to each parse work.
    decoder->setEnableDecrypt(figures.total != 0 || _pemFileCount != 0);
}

} // namespace zt
