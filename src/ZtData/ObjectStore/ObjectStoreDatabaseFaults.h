#pragma once

// Fault injection: damages store files so that recovery at the next open can be exercised;
// included by ObjectStoreDatabaseImpl.h.

#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"
#include "ZtCore/StringParams.h"
#include "ZtUtils/Crypto/Random.h"

#include <boost/format.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>

namespace zt {

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::corrupt(StringParams const& params)
{
    if (!_allowFaultInjection)
        ThrowException(LogicError("Fault injection is not enabled for this database", _name, 115), __PRETTY_FUNCTION__,
                       __LINE__);
    std::uint32_t truncateChance = 80;
    std::uint32_t corruptDataChance = 0;
    params.get("truncateChance", truncateChance);
    params.get("corruptDataChance", corruptDataChance);

    Lock lock(_lock);
    if (_tables.empty())
        return;
    using SeedSource = auto_seeded<seed_seq_fe<8, std::uint32_t, 1>>;
    Random<std::mt19937_64, SeedSource> random{SeedSource()};
    auto draw = [&](std::uint64_t low, std::uint64_t high) { return random.uniform<std::uint64_t>(low, high); };
    // A chance above 100 wraps the threshold and never takes effect.
    auto takesEffect = [&](std::uint32_t chance) {
        return static_cast<std::uint32_t>(draw(1, 100)) > std::uint32_t(100) - chance;
    };
    auto info = [&](boost::format const& text) { onLog(LogLevel::Info, _name, text.str()); };
    auto fail = [&](std::error_code const& ec, std::string const& path) {
        ThrowException(IoError(path + ": " + ec.message(), _name, ec.value()), __PRETTY_FUNCTION__, __LINE__);
    };

    std::uint32_t const newest = _tables.back()->filenum;
    for (TablePtr const& table : _tables) {
        // The file being written and files being copied are never touched.
        if (table->queuedForCopy || table->filenum == newest)
            continue;
        freeStoreCacheNl(table);
        std::string const path = table->pathname.getPathnameString();
        for (File const& file : {File(path), File(path + "index")}) {
            File const untouched(file.getPathnameString() + ".uncorrupted");
            // An index removed by an earlier overwrite comes back from its copy too, so that a run
            // with both chances 0 leaves every handled file as it was.
            if (!file.exists() && !untouched.exists())
                continue;
            if (untouched.exists()) {
                info(boost::format("Copying %1% to %2%") % untouched.getPathnameString() % file.getPathnameString());
                untouched.copy(file, true);
            } else {
                info(boost::format("Copying %2% to %1%") % untouched.getPathnameString() % file.getPathnameString());
                file.copy(untouched, false);
            }
        }

        std::error_code ec;
        if (takesEffect(truncateChance)) {
            std::uint64_t const size = std::filesystem::file_size(path, ec);
            if (ec)
                fail(ec, path);
            // Too short a file gives the draw no range; it is left whole.
            if (size >= 4) {
                std::uint64_t const cut = draw(1, size / 4);
                std::filesystem::resize_file(path, size - cut, ec);
                if (ec)
                    fail(ec, path);
                info(boost::format("Truncated %1% at position %2%, a reduction of %3% bytes") % path % (size - cut) %
                     cut);
            }
        }
        if (takesEffect(corruptDataChance)) {
            std::uint64_t const size = std::filesystem::file_size(path, ec);
            if (ec)
                fail(ec, path);
            if (size >= 128) {
                std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
                if (!out)
                    fail(std::make_error_code(std::errc::io_error), path);
                std::uint64_t const maxStep = draw(128, size);
                std::uint64_t position = 0;
                std::uint64_t written = 0;
                while (true) {
                    position += draw(8, maxStep);
                    if (position >= size)
                        break;
                    std::uint64_t value = draw(0, std::numeric_limits<std::uint64_t>::max());
                    char bytes[8];
                    for (char& b : bytes) {
                        b = static_cast<char>(value & 0xFF);
                        value >>= 8;
                    }
                    out.seekp(static_cast<std::streamoff>(position));
                    out.write(bytes, sizeof bytes);
                    if (!out)
                        fail(std::make_error_code(std::errc::io_error), path);
                    written += 8;
                }
                out.close();
                if (out.fail())
                    fail(std::make_error_code(std::errc::io_error), path);
                // Rebuilt from the damaged data at the next open.
                File index(path + "index");
                if (index.exists())
                    index.remove(true);
                info(boost::format("Corrupted %1% by writing %2% random bytes to file") % path % written);
            }
        }
    }
}

} // namespace zt
