#pragma once

// "/sys": the service-wide settings under "config", the service statistics under "stats", the
// message monitor under "tasks", and the one door through which the service is asked to stop and
// to save its configuration. The engine connects its stop request to `stopSignal` and its
// configuration save to `saveSignal`; readers of the settings use the typed accessors below or the
// paths "/sys/config/<key>".

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/TrustPeerList.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/StringParams.h"
#include "ZtStream/File.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zt {

class SchedulerFolder;
class SysFolder;
class WorkerThreadPool;
using SchedulerFolderPtr = std::shared_ptr<SchedulerFolder>;
using SysFolderPtr = std::shared_ptr<SysFolder>;

// The last handler's answer, false when none is connected.
struct SysSaveCombiner {
    using result_type = bool;
    template <class Iterator>
    bool operator()(Iterator first, Iterator last) const
    {
        bool answer = false;
        for (; first != last; ++first)
            answer = *first;
        return answer;
    }
};

class SysFolder : public FolderNode {
public:
    // Fast-shutdown flag.
    using StopSignal = boost::signals2::signal<void(bool)>;
    // Force flag; answers whether the configuration file was written.
    using SaveSignal = boost::signals2::signal<bool(bool), SysSaveCombiner>;

    static constexpr char const* FOLDER_SYS = "sys";
    static constexpr char const* PATH = "/sys";
    static constexpr char const* ROLE_SYS = "sys.manage";
    static constexpr char const* STAT_HOSTNAME = "hostname";
    static constexpr char const* CONFIG_SSL_VERIFY_SERVICE = "ssl.verify.service";
    static constexpr char const* CA_CERT_MESSAGE = "caCert";
    static constexpr char const* CA_CERT_MESSAGE_OP = "op";
    static constexpr char const* TRUST_PEER_MESSAGE = "peerCert";
    static constexpr char const* TRUST_PEER_MESSAGE_OP = "op";
    static constexpr char const* SCHEDULER = "scheduler";
    static constexpr char const* MESSAGE_MONITOR = "message";

    // Keys of "/sys/config", in the order they are created.
    static constexpr char const* CONFIG_DRIVES = "drives";
    static constexpr char const* CONFIG_COMPRESSION = "compression";
    static constexpr char const* CONFIG_COMPRESSION_LEVEL = "compression.level";
    static constexpr char const* CONFIG_CRC_CHECKSUM = "crc.checksum";
    static constexpr char const* CONFIG_SERVICE_NAME_OVERRIDE = "service.name.override";
    static constexpr char const* CONFIG_COREDUMP_MAX_SIZE = "coredump.max.size";
    static constexpr char const* CONFIG_COREDUMP_MAX_DAYS = "coredump.max.days";
    static constexpr char const* CONFIG_PORT = "port";
    static constexpr char const* CONFIG_SSL_PORT = "ssl.port";
    static constexpr char const* CONFIG_SSL_FIPS = "ssl.fips";
    static constexpr char const* CONFIG_SSL_CIPHER_LIST = "ssl.cipher.list";
    static constexpr char const* CONFIG_SSL_CONTEXT_OPTIONS = "ssl.context.options";
    static constexpr char const* CONFIG_THREADS = "threads";
    static constexpr char const* CONFIG_STAT_INTERVAL = "stat.interval";
    static constexpr char const* CONFIG_STAT_DIR = "stat.dir";
    static constexpr char const* CONFIG_STAT_EXCLUDE = "stat.exclude";
    static constexpr char const* CONFIG_STAT_COMPRESSION = "stat.compression";
    static constexpr char const* CONFIG_NUMA_NODE = "numa.node";

    // Statistics of "/sys/stats" that others set.
    static constexpr char const* STAT_SERVICE_STATUS = "service.status";
    static constexpr char const* STAT_CONFIG_FILENAME = "config.filename";
    static constexpr char const* STAT_MODULE = "module";
    static constexpr char const* STAT_UUID = "uuid";

    static constexpr char const* DEFAULT_SSL_CIPHER_LIST =
        "-ALL:!aNULL:!DES:!3DES:HIGH:!SHA:!ECDHE+SHA256:!ECDHE+SHA384:!DHE+SHA256:!RSA";
    static constexpr char const* DEFAULT_STAT_EXCLUDE =
        "/users/roles/*,/connections/**,/services/**,/sdk/stats/queries/**";
    static constexpr std::uint16_t SSL_PORT_OFFSET = 6000;
    // The longest "shutdown" reason, in bytes.
    static constexpr std::size_t MAX_SHUTDOWN_REASON = 512;

    // The module name must outlive the folder (it is kept as a pointer).
    SysFolder(char const* module, std::uint16_t basePort, std::string version, std::string release,
              std::string buildDate);
    ~SysFolder() override;

    // "/sys" of the node's tree; null when there is none.
    static SysFolderPtr find(ServerNodePtr const& anyNode);

    void onTreeAdd(ServerManagerPtr const& manager) override;
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void defaultConfigInit(StringParams const& params) override;
    void finalInit() override;
    void postFinalInit() override;

    // The stop request (fast-shutdown flag) and the configuration save (force flag).
    StopSignal& stopSignal() { return _stopSignal; }
    SaveSignal& saveSignal() { return _saveSignal; }
    std::mutex& editMutex() { return _editMutex; }

    // Raises the save signal; true when the configuration file was written.
    bool save(bool force);
    // Sends the shutdown notice to the monitors of "/sys/tasks/message", then raises the stop signal.
    void interrupt(std::string const& reason, bool fastShutdown);
    void stop(std::string const& reason, bool fastShutdown) { interrupt(reason, fastShutdown); }
    void restart(std::string const& reason) { interrupt(reason, false); }
    // Writes the text, byte for byte, to the configuration file's path followed by ".command-line".
    void setRestartCommandLine(std::string const& commandLine);
    // The restart command-line file of the configuration named by "/sys/stats/config.filename".
    File getRestartCommandLineFile() const;
    // Hands the pool to the scheduler on each statistics tick.
    void checkSchedule(std::shared_ptr<WorkerThreadPool> const& pool);
    // Reacts to changes of "stat.dir", "stat.compression", "service.name.override", "stat.exclude".
    void onNodeChange(ServerNodePtr const& node, std::uint32_t change);

    char const* getModuleName() const { return _module; }
    std::uint16_t getBasePort() const { return _basePort; }
    std::string const& getVersion() const { return _version; }
    std::string const& getRelease() const { return _release; }
    std::string const& getBuildDate() const { return _buildDate; }
    std::int64_t getStartTime() const { return _startTime; }
    SchedulerFolderPtr getSchedulerFolder() const { return _scheduler; }
    // Valid once the folder joined the tree.
    ConfigNodePtr const& NUMAConfigNode() const { return _numaNode; }
    TrustPeerListPtr getTrustPeers() const { return _trustPeers.get(); }
    // The trusted peer certificates directory of the module.
    File getTrustPeerCertDir() const;
    // The trusted CA certificates directory of the module.
    File getCACertDir() const;

    // A statistic of "/sys/stats" ("service.status", "config.filename" and "module" are the
    // server's to set); throws when the folder is not in a tree yet.
    StatNodePtr getStat(std::string const& name) const;
    // Typed reads of "/sys/config"; each throws when the folder is not in a tree yet.
    ConfigNodePtr getConfig(std::string const& key) const;
    std::uint16_t getPort() const;
    std::uint16_t getSslPort() const;
    std::uint32_t getThreads() const;
    std::uint32_t getCompression() const;
    std::uint32_t getCompressionLevel() const;
    std::uint32_t getCrcChecksum() const;
    std::uint32_t getStatInterval() const;
    bool getSslFips() const;
    bool getSslVerifyService() const;
    std::string getSslCipherList() const;
    std::string getSslContextOptions() const;
    std::string getStatDir() const;
    std::string getStatCompression() const;
    std::string getDrives() const;
    // -1: no NUMA node.
    std::int32_t getNumaNode() const;
    // Bytes, a bare number read in GB; 0 ("no limit") reads as the largest count.
    std::uint64_t getCoreDumpMaxBytes() const;
    std::uint64_t getCoreDumpMaxHours() const;
    // The size in GB that the default of "stat.dir" gives the statistics database on a volume of
    // that many bytes: a fifth of it less 2, between 1 and 5.
    static std::uint64_t statDbDefaultSizeGb(std::uint64_t volumeBytes);

    // The answer of "parmTest": what each typed argument became.
    StringParams parameterTest(std::optional<std::uint32_t> optUnsigned, ByteSize const& size,
                               std::optional<ByteSize> const& optSize, bool flag,
                               boost::posix_time::ptime const& time,
                               std::optional<boost::posix_time::ptime> const& optTime, std::int32_t signedInt,
                               std::optional<std::string> const& hidden,
                               std::optional<std::uint64_t> const& longValue);

protected:
    virtual void onShutdown(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onSave(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    // Messages whose work is not built yet answer a clear error.
    virtual void onFileEdit(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onStatHist(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onTelemetry(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onServerCert(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onCACert(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onTrustPeer(net::Message const& request, net::Message& response, ChannelNodePtr channel);

private:
    void registerMessages();
    void addStats(FolderNodePtr const& stats);
    void addConfig(FolderNodePtr const& config);
    void notAvailable(net::Message const& request) const;
    // "/sys/stats/uuid" from the root's identity.
    void setUuidStat();

    StopSignal _stopSignal;
    SaveSignal _saveSignal;
    std::mutex _editMutex;
    char const* _module;
    std::uint16_t _basePort;
    SchedulerFolderPtr _scheduler;
    std::int64_t _startTime = 0;
    std::vector<boost::signals2::connection> _changeConnections;
    std::string _version;
    std::string _release;
    std::string _buildDate;
    AtomicTrustPeerList _trustPeers;
    ConfigNodePtr _numaNode;
};

} // namespace zt
