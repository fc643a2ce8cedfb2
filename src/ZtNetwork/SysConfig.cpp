// The values of "/sys/config": creation with their defaults, validations and flags, the port rule
// shared by "port" and "ssl.port", and the typed reads the server and the connections use.

#include "ZtNetwork/SysFolder.h"

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/DbDirectoryValidation.h"
#include "ZtUtils/Threads/NUMA.h"
#include "ZtUtils/Values/ByteValidation.h"
#include "ZtUtils/Values/NumberValidation.h"

#include <boost/filesystem/operations.hpp>

#include <charconv>
#include <limits>

namespace zt {

namespace {

constexpr std::uint64_t SYS_CONFIG_GB = std::uint64_t(1) << 30;

[[noreturn]] void sysPortRefuse(std::string const& message)
{
    ThrowException(ValidationError(message, "Validation", 122), __PRETTY_FUNCTION__, __LINE__);
}

// The rule of "port" (other = "ssl.port") and of "ssl.port" (other = "port").
void sysCheckPort(std::weak_ptr<SysFolder> const& weak, char const* otherKey, std::string const& text)
{
    std::uint64_t number = 0;
    char const* const last = text.data() + text.size();
    auto const [end, error] = std::from_chars(text.data(), last, number);
    if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc() || end != last)
        sysPortRefuse(fi18n("Value '%1%' is not a valid unsigned integer", text));
    if (number > 65535)
        sysPortRefuse(fi18n("Port number must be 65535 or less"));
    SysFolderPtr const folder = weak.lock();
    if (!folder)
        return;
    ServerManagerPtr const root = folder->getRoot(true);
    std::string const otherPath = std::string(SysFolder::PATH) + "/config/" + otherKey;
    if (root->getConfigPath(otherPath, true)->getUInt32() == number)
        sysPortRefuse(fi18n("Port number cannot match %1%", otherPath));
    if (number == 0)
        return;
    if (ConfigNodePtr const rest = root->getConfigPath("/rest/config/port", false)) {
        if (rest->getUInt32() == number)
            sysPortRefuse(fi18n("Port number cannot match /rest/config/port"));
    }
}

// The size of the volume that will hold the path: that of its nearest existing ancestor; 0 when
// none can be read.
std::uint64_t sysVolumeSize(boost::filesystem::path path)
{
    boost::system::error_code error;
    while (!path.empty() && !boost::filesystem::exists(path, error))
        path = path.parent_path();
    if (path.empty())
        return 0;
    boost::filesystem::space_info const info = boost::filesystem::space(path, error);
    return error ? 0 : info.capacity;
}

} // namespace

std::uint64_t SysFolder::statDbDefaultSizeGb(std::uint64_t volumeBytes)
{
    std::uint64_t const fifth = (volumeBytes >> 30) / 5;
    return fifth > 2 ? std::min<std::uint64_t>(fifth - 2, 5) : 1;
}

void SysFolder::addConfig(FolderNodePtr const& config)
{
    std::weak_ptr<SysFolder> const weak = std::static_pointer_cast<SysFolder>(shared_from_this());
    auto add = [&](char const* key, std::string const& display, std::string const& value, ValidationPtr validation,
                   std::string const& help) {
        ConfigNodePtr const node = config->addChildConfig(key, display, value, ROLE_SYS, validation);
        node->getUsage().setDescription(help);
        return node;
    };
    auto restart = [](ConfigNodePtr const& node) { node->setTakesEffectOnRestart(true); };
    auto external = [](ConfigNodePtr const& node) { node->setExternallyConfigurable(true); };
    auto unsignedRange = [](std::uint64_t minimum, std::uint64_t maximum, bool allowZero = false) {
        return std::make_shared<UnsignedRangeValidation>(minimum, maximum, allowZero);
    };
    auto portRule = [&](char const* otherKey) {
        return std::make_shared<FunctionValidation>(
            [weak, otherKey](std::string const& text) { sysCheckPort(weak, otherKey, text); },
            fi18n("The value must be between 0 and 65535, inclusive"), "function");
    };

    restart(add(CONFIG_DRIVES, fi18n("Drives"), "", nullptr,
                fi18n("Drives to monitor for usage stats.  Change takes effect on service restart.")));
    external(add(CONFIG_COMPRESSION, fi18n("Compression"), "0", unsignedRange(0, 131071),
                 fi18n("When set to a positive value, the minimum amount of bytes before a message is compressed. "
                       "Zero means no compression for any message. Change takes effect on subsequent connections.")));
    external(add(CONFIG_COMPRESSION_LEVEL, fi18n("Compression Level"), "0", unsignedRange(0, 9),
                 fi18n("The level of compression, where 1 is fastest and 9 is best compression. Zero means use the "
                       "default level of compression for gzip, which is 6. Change takes effect on subsequent "
                       "connections.")));
    external(add(CONFIG_CRC_CHECKSUM, fi18n("CRC Checksum"), "0", unsignedRange(0, 131071),
                 fi18n("When set to a positive value, the minimum bytes before a message is sent over the network "
                       "with a CRC checksum (to be validated by the client). Zero means no CRC checksum validation "
                       "with any message. Change takes effect on subsequent connections.")));
    add(CONFIG_SERVICE_NAME_OVERRIDE, fi18n("Service Name Override"), "", nullptr,
        fi18n("An optional service name used by upstream devices for aggregation in lieu of hostname."));
    add(CONFIG_COREDUMP_MAX_SIZE, "Core Dump Maximum Size", "500GB",
        std::make_shared<ByteValidation>(10 * SYS_CONFIG_GB, 1000000000 * SYS_CONFIG_GB, "GB", true),
        "Set the maximum amount of disk space core dumps will take. Valid range is 10GB-1000000000GB or 0 for "
        "unlimited.");
    add(CONFIG_COREDUMP_MAX_DAYS, "Core Dump Maximum Age", "90", unsignedRange(10, 1825, false),
        "Set the maximum number of days core dumps will be kept. Valid range is 10-1825.");

    ConfigNodePtr const port =
        add(CONFIG_PORT, fi18n("Port"), std::to_string(_basePort), portRule(CONFIG_SSL_PORT),
            fi18n("The unencrypted port this service will listen on, zero means disabled. Change takes effect on "
                  "service restart."));
    restart(port);
    external(port);
    ConfigNodePtr const sslPort =
        add(CONFIG_SSL_PORT, fi18n("SSL Port"), std::to_string(unsigned(_basePort) + SSL_PORT_OFFSET),
            portRule(CONFIG_PORT),
            fi18n("The SSL port this service will listen on, zero means disabled. Change takes effect on service "
                  "restart."));
    restart(sslPort);
    external(sslPort);
    ConfigNodePtr const fips =
        add(CONFIG_SSL_FIPS, fi18n("SSL FIPS Mode"), "on", Validation::Bool(),
            fi18n("Determines whether the OpenSSL library will enter FIPS mode. Change takes effect on service "
                  "restart."));
    restart(fips);
    external(fips);
    ConfigNodePtr const ciphers =
        add(CONFIG_SSL_CIPHER_LIST, fi18n("SSL Cipher List"), DEFAULT_SSL_CIPHER_LIST, nullptr,
            fi18n("Sets the allowed cipher list for the OpenSSL context used by the native and REST protocols. Change "
                  "takes effect on service restart."));
    restart(ciphers);
    external(ciphers);
    ConfigNodePtr const verify =
        add(CONFIG_SSL_VERIFY_SERVICE, fi18n("Verify Service Connection SSL Certificates"), "on", Validation::Bool(),
            fi18n("When this option is set, connections from this service to other services over SSL will verify "
                  "that the other service's certificate was signed by one of the certificate authorities in the CA "
                  "cert list."));
    verify->setTakesEffectOnRestart(false);
    external(verify);
    ConfigNodePtr const options =
        add(CONFIG_SSL_CONTEXT_OPTIONS, fi18n("SSL Context Options"),
            "SSL_OP_NO_SSLv2,SSL_OP_NO_SSLv3,SSL_OP_NO_TLSv1,SSL_OP_NO_TLSv1_1",
            std::make_shared<StringEnumBitmaskValidation>("SSL_OP_NO_SSLv2,SSL_OP_NO_SSLv3,SSL_OP_NO_TLSv1,"
                                                          "SSL_OP_NO_TLSv1_1,SSL_OP_NO_TLSv1_2,SSL_OP_NO_COMPRESSION",
                                                          ','),
            fi18n("Selects the disallowed SSL or TLS protocols for both the native and REST ports. Change takes "
                  "effect on service restart."));
    restart(options);
    external(options);
    add(CONFIG_THREADS, fi18n("Threads"), "20", unsignedRange(1, 100),
        fi18n("The number of threads in the thread pool to handle incoming requests. Change takes effect "
              "immediately."));
    add(CONFIG_STAT_INTERVAL, fi18n("Stat Update Interval"), "1000", unsignedRange(0, 60000),
        fi18n("Determines how often (in milliseconds) statistic nodes are updated in the system. Change takes effect "
              "immediately."));
    if (ConfigNodePtr const interval = config->getChildConfig(CONFIG_STAT_INTERVAL, false)) {
        StringParams thresholds;
        thresholds.add("low", "0");
        thresholds.add("high", "60000");
        interval->setThreshold(thresholds, nullptr);
    }

    File const statDb = FileLocations::getDataPath(_module) / File("statdb");
    std::uint64_t const sizeGb =
        statDbDefaultSizeGb(sysVolumeSize(boost::filesystem::path(statDb.getPathnameString()).parent_path()));
    add(CONFIG_STAT_DIR, fi18n("Historical Stats Database Directory"),
        statDb.getPathnameString() + "=" + std::to_string(sizeGb) + " GB", std::make_shared<DbDirectoryValidation>(true),
        fi18n("The directory where the historical stats database is stored (separate multiple dirs with semicolon). "
              "Optional assigned max size (=#unit), units are: t for TB; g for GB, m for MB. Change of size takes "
              "effect immediately, adding or removing directories takes effect on service restart."));
    external(add(CONFIG_STAT_EXCLUDE, fi18n("Stat Exclusion From Database"), "", nullptr,
                 fi18n("A comma separated list of stat pathnames to be excluded from the stat db. The following "
                       "wildcards are permitted: ? match any single character, * match zero or more characters to "
                       "delimiter /, ** match zero or more characters including delimiter. Change takes effect "
                       "immediately.")));
    external(add(CONFIG_STAT_COMPRESSION, fi18n("Stat DB Compression"), "gzip",
                 std::make_shared<StringEnumValidation>("none,gzip,bzip2,lzma,zstd", ','),
                 fi18n("Enable to compress stats as they are written to the database. Compression types available are "
                       "none, gzip, bzip2, lzma and zstd. Change takes effect immediately.")));
    _numaNode = add(CONFIG_NUMA_NODE, fi18n("NUMA node"), "-1",
                    std::make_shared<SignedRangeValidation>(-1, NUMAMaxNode(), true),
                    fi18n("NUMA node on which network request operations will run. Change takes effect immediately "
                          "for newly created threads."));
    _numaNode->addType(TYPE_HIDDEN);
}

// ---- typed reads

ConfigNodePtr SysFolder::getConfig(std::string const& key) const
{
    return getChildFolder("config", true)->getChildConfig(key, true);
}

std::uint16_t SysFolder::getPort() const
{
    std::uint32_t const port = getConfig(CONFIG_PORT)->getUInt32();
    return port > 65535 ? 0 : static_cast<std::uint16_t>(port);
}

std::uint16_t SysFolder::getSslPort() const
{
    std::uint32_t const port = getConfig(CONFIG_SSL_PORT)->getUInt32();
    return port > 65535 ? 0 : static_cast<std::uint16_t>(port);
}

std::uint32_t SysFolder::getThreads() const
{
    return getConfig(CONFIG_THREADS)->getUInt32();
}

std::uint32_t SysFolder::getCompression() const
{
    return getConfig(CONFIG_COMPRESSION)->getUInt32();
}

std::uint32_t SysFolder::getCompressionLevel() const
{
    return getConfig(CONFIG_COMPRESSION_LEVEL)->getUInt32();
}

std::uint32_t SysFolder::getCrcChecksum() const
{
    return getConfig(CONFIG_CRC_CHECKSUM)->getUInt32();
}

std::uint32_t SysFolder::getStatInterval() const
{
    return getConfig(CONFIG_STAT_INTERVAL)->getUInt32();
}

bool SysFolder::getSslFips() const
{
    return getConfig(CONFIG_SSL_FIPS)->getBool();
}

bool SysFolder::getSslVerifyService() const
{
    return getConfig(CONFIG_SSL_VERIFY_SERVICE)->getBool();
}

std::string SysFolder::getSslCipherList() const
{
    return getConfig(CONFIG_SSL_CIPHER_LIST)->getValue();
}

std::string SysFolder::getSslContextOptions() const
{
    return getConfig(CONFIG_SSL_CONTEXT_OPTIONS)->getValue();
}

std::string SysFolder::getStatDir() const
{
    return getConfig(CONFIG_STAT_DIR)->getValue();
}

std::string SysFolder::getStatCompression() const
{
    return getConfig(CONFIG_STAT_COMPRESSION)->getValue();
}

std::string SysFolder::getDrives() const
{
    return getConfig(CONFIG_DRIVES)->getValue();
}

std::int32_t SysFolder::getNumaNode() const
{
    return getConfig(CONFIG_NUMA_NODE)->getInt32();
}

std::uint64_t SysFolder::getCoreDumpMaxBytes() const
{
    // Read in the unit the setting is validated in: "100" is 100 GB, not 100 bytes.
    std::uint64_t const bytes = getConfig(CONFIG_COREDUMP_MAX_SIZE)->getBytes("GB");
    // 0 is "no limit": 10^12 GB does not fit 64 bits, so it stands as the largest count.
    return bytes == 0 ? std::numeric_limits<std::uint64_t>::max() : bytes;
}

std::uint64_t SysFolder::getCoreDumpMaxHours() const
{
    std::uint64_t const days = getConfig(CONFIG_COREDUMP_MAX_DAYS)->getUInt64();
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 24;
    return days > most ? std::numeric_limits<std::uint64_t>::max() : days * 24;
}

} // namespace zt
