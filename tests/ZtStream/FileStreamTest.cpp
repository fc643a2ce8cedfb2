#include "ZtStream/FileStream.h"

#include "ZtCore/Exception.h"
#include "ZtCore/InPageErrorHandler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace zt {
namespace {

constexpr std::size_t MiB = 0x100000;

std::string patternBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

TEST(NativePosixFile, OpenErrorsNameTheFlags)
{
    test::TempDir dir;
    std::string const missing = dir.file("missing");
    try {
        NativePosixFile file(missing.c_str(), NativeFileBase::Read, NativeFileBase::OpenExisting,
                             NativeFileBase::Shared);
        FAIL();
    } catch (OsError const& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(std::string(e.what()).rfind("open failed: path: " + missing + " flags: O_RDONLY ", 0), 0u)
            << e.what();
    }
    std::string const existing = dir.file("existing");
    test::writeFile(existing, "x");
    try {
        NativePosixFile file(existing.c_str(), NativeFileBase::ReadWrite, NativeFileBase::CreateNew,
                             NativeFileBase::Shared);
        FAIL();
    } catch (OsError const& e) {
        EXPECT_EQ(e.code(), EEXIST);
        EXPECT_NE(std::string(e.what()).find(" flags: O_RDWR O_CREAT O_EXCL "), std::string::npos) << e.what();
    }
}

TEST(NativePosixFile, NewFilesAreOwnerOnly)
{
    test::TempDir dir;
    mode_t const previous = ::umask(0);
    std::string const path = dir.file("new");
    {
        NativePosixFile file(path.c_str(), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways,
                             NativeFileBase::Exclusive);
    }
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(NativePosixFile, DeviceSizes)
{
    NativePosixFile null("/dev/null", NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    EXPECT_TRUE(null.isCharDevice());
    EXPECT_THROW(null.size(), LogicError);

    test::TempDir dir;
    std::string const sparse = dir.file("sparse");
    NativePosixFile file(sparse.c_str(), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways,
                         NativeFileBase::Exclusive);
    file.truncate(64 * MiB);
    EXPECT_EQ(file.size(), static_cast<NativePosixFile::OffsetType>(64 * MiB));
    EXPECT_LT(file.sizeOnDisk(), file.size());
}

// Runs fn in a child process that holds an exclusive open of path until told to stop.
class LockHolder {
public:
    explicit LockHolder(std::string const& path)
    {
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        _child = ::fork();
        if (_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char ok = 0;
            try {
                NativePosixFile held(path.c_str(), NativeFileBase::ReadWrite, NativeFileBase::OpenAlways,
                                     NativeFileBase::Exclusive);
                ok = 1;
                (void)::write(ready[1], &ok, 1);
                (void)::read(release[0], &ok, 1);
            } catch (...) {
                (void)::write(ready[1], &ok, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        _release = release[1];
        char ok = 0;
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 1);
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        ::close(_release);
        int status = 0;
        ::waitpid(_child, &status, 0);
    }

private:
    pid_t _child = -1;
    int _release = -1;
};

TEST(NativePosixFile, ExclusiveOpenFailsAtOnceWhileAnotherProcessHoldsIt)
{
    test::TempDir dir;
    std::string const path = dir.file("locked");
    test::writeFile(path, "database lock file");
    {
        LockHolder holder(path);
        for (auto share : {NativeFileBase::Exclusive, NativeFileBase::Shared}) {
            try {
                NativePosixFile file(path.c_str(), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, share);
                ADD_FAILURE() << "opened a file another process holds";
            } catch (OsError const& e) {
                EXPECT_TRUE(e.code() == EAGAIN || e.code() == EACCES) << e.code();
                EXPECT_NE(std::string(e.what()).find(" action: F_OFD_SETLK"), std::string::npos) << e.what();
            }
        }
        // The refused create-or-truncate open left the holder's data alone.
        EXPECT_EQ(test::readFile(path), "database lock file");
    }
    NativePosixFile after(path.c_str(), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                          NativeFileBase::Exclusive);
    EXPECT_TRUE(after.isOpen());
}

TEST(NativePosixFile, OpensInOneProcessShareTheLockAndKeepItAcrossCloses)
{
    test::TempDir dir;
    std::string const path = dir.file("shared");
    test::writeFile(path, "x");
    auto first = std::make_unique<NativePosixFile>(path.c_str(), NativeFileBase::ReadWrite,
                                                   NativeFileBase::OpenExisting, NativeFileBase::Exclusive);
    {
        // A second open in the same process succeeds, and closing it keeps the first one's lock.
        NativePosixFile reader(path.c_str(), NativeFileBase::Read, NativeFileBase::OpenExisting,
                               NativeFileBase::Shared);
    }
    pid_t const child = ::fork();
    if (child == 0) {
        // A raw lock on a new open file description: the forked copy of this process's lock table
        // must not be consulted.
        int const fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == -1 && (errno == EAGAIN || errno == EACCES) ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was lost when the reader closed";
    first.reset();
}

// Runs fn in a forked child; its result is the child's exit status (0 for success).
int inForkedChild(std::function<int()> const& fn)
{
    pid_t const child = ::fork();
    if (child == 0) {
        int result = 99;
        try {
            result = fn();
        } catch (...) {
        }
        ::_exit(result);
    }
    int const status = test::ChildProcess(child).waitFor(30);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(NativePosixFile, ForkedChildContendsForItsParentsLocks)
{
    test::TempDir dir;
    std::string const path = dir.file("held");
    test::writeFile(path, "parent's data");
    auto held = std::make_unique<NativePosixFile>(path.c_str(), NativeFileBase::ReadWrite,
                                                  NativeFileBase::OpenExisting, NativeFileBase::Exclusive);
    auto refusedInChild = [&](NativeFileBase::Share share) {
        return inForkedChild([&] {
            try {
                NativePosixFile file(path.c_str(), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, share);
                return 1;
            } catch (OsError const& e) {
                return e.code() == EAGAIN || e.code() == EACCES ? 0 : 2;
            }
        });
    };
    EXPECT_EQ(refusedInChild(NativeFileBase::Exclusive), 0) << "a forked child took its parent's exclusive file";
    EXPECT_EQ(refusedInChild(NativeFileBase::Shared), 0);
    EXPECT_EQ(test::readFile(path), "parent's data");

    // Closing the inherited copy in the child neither frees the parent's lock nor disturbs the
    // child's own opens of other files.
    std::string const other = dir.file("other");
    test::writeFile(other, "x");
    EXPECT_EQ(inForkedChild([&] {
                  NativePosixFile own(other.c_str(), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                                      NativeFileBase::Exclusive);
                  held.reset();
                  try {
                      NativePosixFile again(path.c_str(), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                                            NativeFileBase::Exclusive);
                      return 1;
                  } catch (OsError const&) {
                      return 0;
                  }
              }),
              0);

    // The parent keeps sharing its lock among its own opens.
    NativePosixFile second(path.c_str(), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                           NativeFileBase::Exclusive);
    EXPECT_TRUE(second.isOpen());
}

TEST(FileStream, RandomReadsAcrossWindowsEqualTheSource)
{
    test::TempDir dir;
    std::string const path = dir.file("ten");
    std::string const source = patternBytes(10 * MiB, 1);
    test::writeFile(path, source);

    FileStream stream(File(path), NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    ASSERT_EQ(stream.size(), source.size());
    std::mt19937_64 random(2);
    std::string buffer;
    for (int i = 0; i < 120; ++i) {
        std::size_t const pos = random() % source.size();
        std::size_t const length = random() % (3 * MiB);
        stream.setPos(pos);
        buffer.resize(length);
        std::size_t const n = stream.read(buffer.data(), length);
        ASSERT_EQ(n, std::min(length, source.size() - pos)) << pos << " " << length;
        ASSERT_EQ(0, buffer.compare(0, n, source, pos, n)) << pos << " " << length;
        ASSERT_EQ(stream.getPos(), pos + n);
    }
    // A read that ends on a window boundary, then one that continues in the next window.
    stream.setPos(MiB / 2);
    buffer.resize(MiB / 2);
    stream.read(buffer.data(), MiB / 2);
    stream.read(buffer.data(), 10);
    EXPECT_EQ(buffer.substr(0, 10), source.substr(MiB, 10));
    stream.setPos(source.size());
    EXPECT_EQ(stream.read(buffer.data(), 1), 0u);
    stream.setPos(source.size() + 5);
    EXPECT_EQ(stream.read(buffer.data(), 1), 0u);
}

TEST(FileStream, WritesThroughWindowAndDescriptorAgree)
{
    test::TempDir dir;
    std::string const path = dir.file("rw");
    std::string expected = patternBytes(2 * MiB + 100, 3);
    {
        FileStream stream(File(path), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways,
                          NativeFileBase::Exclusive);
        EXPECT_EQ(stream.write(expected.data(), expected.size()), expected.size());
        // Overwrite inside one window, across a window boundary, and append past the end.
        struct Write {
            std::size_t pos;
            std::size_t length;
        } const writes[] = {{10, 10}, {MiB - 50, 100}, {2 * MiB + 90, 30}, {5, 0}};
        for (auto const& w : writes) {
            std::string const bytes = patternBytes(w.length, static_cast<unsigned>(w.pos));
            stream.setPos(w.pos);
            EXPECT_EQ(stream.write(bytes.data(), bytes.size()), bytes.size());
            if (expected.size() < w.pos + w.length) {
                expected.resize(w.pos + w.length);
            }
            expected.replace(w.pos, w.length, bytes);
            std::string check(w.length, '\0');
            stream.setPos(w.pos);
            stream.read(check.data(), check.size());
            EXPECT_EQ(check, bytes);
        }
        EXPECT_EQ(stream.size(), expected.size());

        // Vectored write across a boundary, then a read at the new position.
        std::string const a(MiB - 3, 'a'), b(10, 'b');
        NativePosixFile::Operation const ops[] = {{a.data(), a.size()}, {b.data(), b.size()}};
        stream.setPos(expected.size());
        std::size_t const at = expected.size();
        stream.writeVector(ops, 2);
        expected += a + b;
        EXPECT_EQ(stream.getPos(), expected.size());
        stream.setPos(at + a.size());
        std::string check(10, '\0');
        stream.read(check.data(), 10);
        EXPECT_EQ(check, b);
        stream.close(1);
        EXPECT_FALSE(stream.isOpen());
        EXPECT_EQ(stream.size(), expected.size());
    }
    EXPECT_EQ(test::readFile(path), expected);
}

TEST(FileStream, TruncateAndDescription)
{
    test::TempDir dir;
    std::string const path = dir.file("t");
    FileStream stream(File(path), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive);
    std::string const data(2048, 'q');
    stream.write(data.data(), data.size());
    stream.setPos(10);
    std::string const text = stream.toString();
    EXPECT_EQ(text.rfind("FileStream " + path + " pos: 10 size: ", 0), 0u) << text;

    stream.setPos(0);
    stream.truncate();
    EXPECT_EQ(stream.size(), 0u);
    stream.write("abc", 3);
    stream.setPos(0);
    char out[3];
    EXPECT_EQ(stream.read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
}

// A mapped read of a file shortened from outside raises the in-page error, repeatedly, and the
// process goes on.
TEST(FileStream, OutsideTruncationRaisesInPageErrorTwice)
{
    ZT_SKIP_REAL_BUS_FAULT_UNDER_TSAN();
    test::TempDir dir;
    std::string const path = dir.file("shrunk");
    test::writeFile(path, patternBytes(3 * MiB, 4));
    FileStream stream(File(path), NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    char buffer[64];
    for (int attempt = 0; attempt < 2; ++attempt) {
        stream.setPos(100);
        try {
            stream.read(buffer, sizeof(buffer));
            FAIL() << "read of a truncated mapping succeeded";
        } catch (detail::InPageException const& e) {
            EXPECT_EQ(e.module(), "Utils");
            EXPECT_EQ(std::string(e.what()).rfind("nonexistent physical address: 0x", 0), 0u) << e.what();
        }
    }
    // The window was the only view: the descriptor path then sees the short file.
    EXPECT_EQ(stream.realSize(true), 0);
    stream.setPos(0);
    EXPECT_EQ(stream.read(buffer, sizeof(buffer)), 0u);
}

TEST(FileStream, CharacterDeviceHasNoWindow)
{
    FileStream stream(File("/dev/null"), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                      NativeFileBase::Shared);
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_EQ(stream.write("abc", 3), 3u);
    char c;
    EXPECT_EQ(stream.read(&c, 1), 0u);
}

TEST(FileSlice, CutsRangesInPlace)
{
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        char const* expected;
    } const cases[] = {
        {2, 3, "0156789"},     // middle
        {8, 5, "01234567"},    // reaches past the end
        {10, 1, "0123456789"}, // at the end: unchanged
        {4, 0, "0123456789"},  // empty range: unchanged
        {0, 10, ""},           // everything
    };
    test::TempDir dir;
    for (auto const& c : cases) {
        std::string const path = dir.file("slice");
        test::writeFile(path, "0123456789");
        File(path).slice(c.offset, c.length);
        EXPECT_EQ(test::readFile(path), c.expected) << c.offset << "+" << c.length;
    }
    std::string const big = patternBytes(5 * 0x20000 + 77, 5);
    std::string const path = dir.file("big");
    test::writeFile(path, big);
    File(path).slice(1000, 0x20000 + 3);
    EXPECT_EQ(test::readFile(path), big.substr(0, 1000) + big.substr(1000 + 0x20000 + 3));

    try {
        File(dir.file("none")).slice(0, 1);
        FAIL();
    } catch (Exception const& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.module(), "File::slice");
    }
}

// With NO_MMAP_FILE_STREAM a read-only window is a heap copy of the file as it was. Once the file
// has grown and the stream taken its new size, the bytes past the copied part come from the file,
// never from the rest of the window.
TEST(FileStream, HeapWindowReadsPastItsCopiedBytesFromTheFile)
{
    if (!noMmapFileStream()) {
        // The setting is read at start-up: the check runs in a fresh process that has it.
        char self[4096];
        ssize_t const n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        std::string const command = std::string("NO_MMAP_FILE_STREAM=1 '") + self +
                                    "' --gtest_filter=FileStream.HeapWindowReadsPastItsCopiedBytesFromTheFile";
        int const status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return;
    }
    test::TempDir dir;
    std::string const path = dir.file("growing");
    std::string const head = patternBytes(100, 7);
    test::writeFile(path, head);
    FileStream stream(File(path), NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    std::string const tail = patternBytes(5000, 8);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    ASSERT_EQ(stream.realSize(true), static_cast<std::int64_t>(head.size() + tail.size()));
    std::string got(head.size() + tail.size(), '\0');
    stream.setPos(0);
    ASSERT_EQ(stream.read(got.data(), got.size()), got.size());
    EXPECT_TRUE(got == head + tail);
    // Small reads inside the window too.
    stream.setPos(head.size() + 10);
    char small[16];
    ASSERT_EQ(stream.read(small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small, sizeof small), tail.substr(10, sizeof small));
}

} // namespace
} // namespace zt
