#include "ZtData/ObjectStore/ObjectStore.h"

#include <chrono>

namespace zt::detail {

std::uint64_t storeNowSeconds()
{
    auto const now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 1000);
}

boost::posix_time::ptime storeTimeFromSeconds(std::uint64_t seconds)
{
    // Stored values far beyond any real time would overflow the time type; clamp them.
    auto const limit = static_cast<std::uint64_t>(LAST_TIME_SECONDS);
    return timetToPTime(static_cast<std::int64_t>(seconds > limit ? limit : seconds));
}

std::int64_t storeSecondsFromTime(boost::posix_time::ptime const& time)
{
    return ptimeToTimet(time).value_or(0);
}

namespace {

// Copies the rest of source into a newly created file at target.
void copyToNewFile(Stream& source, File const& target)
{
    FileStream copy(target, NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive);
    std::vector<char> buffer(65536);
    for (;;) {
        std::size_t const n = source.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        copy.write(buffer.data(), n);
    }
    copy.close(0);
}

} // namespace

void storeRecoveryCopy(Stream& raw, std::string const& path)
{
    File const recovery(path + "recovery");
    if (recovery.exists())
        return;
    StreamPos const keep = raw.getPos();
    try {
        raw.setPos(0);
        copyToNewFile(raw, recovery);
    } catch (...) {
    }
    try {
        raw.setPos(keep);
    } catch (...) {
    }
}

bool storeFileRecoveryCopy(File const& path)
{
    File recovery(path.getPathnameString() + "recovery");
    if (recovery.exists() || !path.exists())
        return true;
    try {
        FileStream source(path, NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
        copyToNewFile(source, recovery);
        if (recovery.getSize() == path.getSize())
            return true;
    } catch (...) {
    }
    try {
        recovery.remove(true);
    } catch (...) {
    }
    return false;
}

namespace {

template <class HashT>
StreamPtr makeHashStream(File const& path, File const& hashDir, Stream* existing)
{
    auto stream = std::make_shared<ProtectedStreamHash<ProtectedHashInfo<HashT>>>();
    stream->keepExtension(true);
    stream->enableHash(true);
    if (!hashDir.isEmpty())
        stream->setOutputDir(hashDir.getPathnameString());
    if (existing) {
        stream->readFile(*existing, path.getPathnameString());
    } else {
        stream->open(path, FlagValidator<NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive>());
    }
    return stream;
}

} // namespace

StreamPtr openStoreHashStream(std::uint32_t flags, File const& path, File const& hashDir, Stream* existing,
                              char const* module)
{
    switch (flags & ObjectStoreFlags::HASH_MASK) {
    case 0: return nullptr;
    case ObjectStoreFlags::HASH_SHA256: return makeHashStream<Sha256KeyHash>(path, hashDir, existing);
    case ObjectStoreFlags::HASH_SHA1: return makeHashStream<Sha1KeyHash>(path, hashDir, existing);
    case ObjectStoreFlags::HASH_MD5: return makeHashStream<Md5KeyHash>(path, hashDir, existing);
    default:
        ThrowException(ObjectStoreError(fi18n("Unrecognized hash flag %1%", flags), module, 0), __PRETTY_FUNCTION__,
                       __LINE__);
    }
}

void takeCacheBuffer(FileStreamCache* cache, HugeBuffer& into)
{
    if (cache)
        cache->retrieveBuffer(into);
}

} // namespace zt::detail
