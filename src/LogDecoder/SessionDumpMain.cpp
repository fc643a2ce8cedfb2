// logdecoder-dump: prints the sessions a stopped log decoder stored, read whole (session, meta and
// packet chain) from a copy of its databases, so that the service's own files are never changed by
// the repair an open may carry out.
//
//   logdecoder-dump DATA_DIR      DATA_DIR holds packetdb, metadb and sessiondb
//
// First line: "sessions TOTAL first FIRST next NEXT"; then one line per session id from FIRST to
// NEXT - 1: "ID<TAB>PACKETS<TAB>PAYLOAD" with the payloads of its packets joined, bytes outside
// printable ASCII written as \xHH and the backslash as \\. A session that does not read gives
// "ID<TAB>unreadable". Exit code 0 when every session read, 2 when one did not, 1 on a usage or
// open failure.

#include "ZtCore/Exception.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"

#include <boost/exception/diagnostic_information.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char const* DUMP_DATABASES[] = {"packetdb", "metadb", "sessiondb"};

void dumpEscaped(std::string& out, std::uint8_t const* data, std::size_t size)
{
    static char const hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t const c = data[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
}

// A private copy of the three databases below a new temporary folder, removed when done.
class DumpCopy {
public:
    explicit DumpCopy(fs::path const& dataDir)
    {
        std::string pattern = (fs::temp_directory_path() / "logdecoder-dump-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        _dir = pattern;
        for (char const* name : DUMP_DATABASES) {
            fs::path const from = dataDir / name;
            if (!fs::is_directory(from))
                throw std::runtime_error("no database folder " + from.string());
            fs::copy(from, _dir / name, fs::copy_options::recursive);
        }
    }
    ~DumpCopy()
    {
        std::error_code ignored;
        fs::remove_all(_dir, ignored);
    }
    DumpCopy(DumpCopy const&) = delete;
    DumpCopy& operator=(DumpCopy const&) = delete;

    std::vector<zt::DbDirectory> locations(char const* name) const
    {
        return zt::DbDirectory::parseLocations((_dir / name).string(), "MB", zt::tier::Hot);
    }

private:
    fs::path _dir;
};

int dumpSessions(fs::path const& dataDir)
{
    DumpCopy const copy(dataDir);
    zt::AssemblerDatabase database;
    database.open(copy.locations("packetdb"), copy.locations("metadb"), copy.locations("sessiondb"), false);
    std::uint64_t const first = database.firstSessionNumber();
    std::uint64_t const next = database.lastSessionNumber();
    std::cout << "sessions " << database.totalSessions() << " first " << first << " next " << next << "\n";
    int result = 0;
    std::string line;
    for (std::uint64_t id = first; id != 0 && id < next; ++id) {
        line = std::to_string(id);
        zt::SessionData session;
        std::deque<zt::PacketData> packets;
        bool read = false;
        try {
            read = database.readFullSession(id, 0, session, packets) == 1;
        } catch (std::exception const&) {
            read = false;
        }
        if (!read || session.id != id) {
            line += "\tunreadable\n";
            result = 2;
            std::cout << line;
            continue;
        }
        line += "\t" + std::to_string(packets.size()) + "\t";
        for (zt::PacketData const& packet : packets)
            dumpEscaped(line, packet.getPayload(), packet.getPayloadSize());
        line += "\n";
        std::cout << line;
    }
    database.close();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: logdecoder-dump DATA_DIR  (the folder holding packetdb, metadb and sessiondb)\n";
        return 1;
    }
    try {
        return dumpSessions(argv[1]);
    } catch (zt::Exception const& e) {
        std::cerr << "logdecoder-dump: " << boost::diagnostic_information(e, false) << "\n";
    } catch (std::exception const& e) {
        std::cerr << "logdecoder-dump: " << e.what() << "\n";
    }
    return 1;
}
