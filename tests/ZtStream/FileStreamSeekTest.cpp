// Seeks only move the position; the window follows on the next access. A random mix of seeks,
// reads, in-place overwrites, appends and vectored writes must keep stream and file equal to a
// plain byte model, in every window and across window edges.

#include "ZtStream/FileStream.h"

#include "ZtCore/Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>

namespace zt {
namespace {

constexpr std::size_t Window = FileStream::WindowSize;

TEST(FileStreamSeek, MixedAccessMatchesModel)
{
    test::TempDir dir;
    std::string const path = dir.file("mixed");
    std::mt19937_64 random(17);
    std::string model(3 * Window + 123, '\0');
    for (auto& c : model)
        c = static_cast<char>(random());
    test::writeFile(path, model);

    FileStream stream(File(path), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting, NativeFileBase::Exclusive);
    // Positions near window edges, where a stale window would show first.
    auto position = [&]() -> std::size_t {
        std::size_t const edge = (random() % 4) * Window;
        std::size_t const near = edge + (random() % 64) - 32;
        std::size_t const pos = random() % 2 ? near : random() % (model.size() + 1);
        return std::min(pos, model.size());
    };
    std::string buffer;
    for (int step = 0; step < 400; ++step) {
        std::size_t const pos = position();
        std::size_t const length = 1 + random() % 200;
        switch (random() % 5) {
        case 0: // seeks that are never followed by an access
            stream.setPos(position());
            stream.skip(static_cast<long>(random() % Window));
            stream.setPos(pos);
            break;
        case 1: { // read
            stream.setPos(pos);
            buffer.assign(length, '\0');
            std::size_t const n = stream.read(buffer.data(), length);
            ASSERT_EQ(n, std::min(length, model.size() - pos)) << "step " << step;
            ASSERT_EQ(0, model.compare(pos, n, buffer, 0, n)) << "step " << step << " at " << pos;
            ASSERT_EQ(stream.getPos(), pos + n);
            break;
        }
        case 2: { // overwrite, possibly running past the end
            std::string const bytes(length, static_cast<char>('a' + step % 26));
            stream.setPos(pos);
            ASSERT_EQ(stream.write(bytes.data(), bytes.size()), bytes.size());
            if (model.size() < pos + length)
                model.resize(pos + length);
            model.replace(pos, length, bytes);
            break;
        }
        case 3: { // append
            std::string const bytes(length, static_cast<char>('A' + step % 26));
            stream.setPos(stream.size());
            ASSERT_EQ(stream.write(bytes.data(), bytes.size()), bytes.size());
            model += bytes;
            break;
        }
        default: { // vectored write at a position, then a step back by skip
            std::string const a(length, 'v'), b(length / 2 + 1, 'w');
            NativePosixFile::Operation const ops[] = {{a.data(), a.size()}, {b.data(), b.size()}};
            stream.setPos(pos);
            stream.writeVector(ops, 2);
            std::string const both = a + b;
            if (model.size() < pos + both.size())
                model.resize(pos + both.size());
            model.replace(pos, both.size(), both);
            stream.skip(-static_cast<long>(both.size()));
            ASSERT_EQ(stream.getPos(), pos);
            buffer.assign(both.size(), '\0');
            ASSERT_EQ(stream.read(buffer.data(), buffer.size()), both.size());
            ASSERT_EQ(buffer, both) << "step " << step;
            break;
        }
        }
        ASSERT_EQ(stream.size(), model.size()) << "step " << step;
    }
    buffer.assign(model.size(), '\0');
    stream.setPos(0);
    ASSERT_EQ(stream.read(buffer.data(), buffer.size()), model.size());
    EXPECT_TRUE(buffer == model);
    stream.close(1);
    EXPECT_TRUE(test::readFile(path) == model);
}

// Seeks far away and back leave the descriptor where the next system-call write expects it: appends
// after a seek into another window land at the end, not at the seek target.
TEST(FileStreamSeek, AppendAfterFarSeekLandsAtTheEnd)
{
    test::TempDir dir;
    std::string const path = dir.file("append");
    std::string expected(2 * Window + 10, 'x');
    {
        FileStream stream(File(path), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways,
                          NativeFileBase::Exclusive);
        stream.write(expected.data(), expected.size());
        stream.setPos(20);
        stream.write("HDR", 3);
        expected.replace(20, 3, "HDR");
        stream.setPos(Window + 5);
        stream.setPos(expected.size());
        stream.write("tail", 4);
        expected += "tail";
        stream.skip(-4);
        char out[4];
        ASSERT_EQ(stream.read(out, 4), 4u);
        EXPECT_EQ(std::string(out, 4), "tail");
        stream.close(1);
    }
    EXPECT_TRUE(test::readFile(path) == expected);
}

// Small reads without seeks, from inside a far window to the end: served by positioned reads and
// their read-ahead block until the window follows, across every window edge on the way.
TEST(FileStreamSeek, SmallReadsWithoutSeeksMatchTheFile)
{
    test::TempDir dir;
    std::string const path = dir.file("small");
    std::mt19937_64 random(23);
    std::string model(4 * Window + 77, '\0');
    for (auto& c : model)
        c = static_cast<char>(random());
    test::writeFile(path, model);

    FileStream stream(File(path), NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    for (std::size_t start : {2 * Window + 5, Window - 40, std::size_t{0}}) {
        stream.setPos(start);
        std::size_t pos = start;
        std::string buffer;
        while (pos < model.size()) {
            std::size_t const length = 1 + random() % 300;
            buffer.assign(length, '\0');
            std::size_t const n = stream.read(buffer.data(), length);
            ASSERT_EQ(n, std::min(length, model.size() - pos)) << "from " << start << " at " << pos;
            ASSERT_EQ(0, model.compare(pos, n, buffer, 0, n)) << "from " << start << " at " << pos;
            pos += n;
        }
        EXPECT_EQ(stream.read(buffer.data(), 1), 0u);
    }
}

// What a small read fetched ahead never hides a write: not one through the stream itself, nor,
// once the reader seeks, one through another stream on the file.
TEST(FileStreamSeek, ReadAheadNeverHidesAWrite)
{
    test::TempDir dir;
    std::string const path = dir.file("ahead");
    std::string model(3 * Window, 'o');
    test::writeFile(path, model);
    FileStream reader(File(path), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    FileStream writer(File(path), NativeFileBase::ReadWrite, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    std::size_t const at = 2 * Window + 100;
    char out[16];

    reader.setPos(at);
    ASSERT_EQ(reader.read(out, 8), 8u);
    EXPECT_EQ(std::string(out, 8), std::string(8, 'o'));
    // Through another stream, seen by a re-read.
    writer.setPos(at);
    writer.write("OTHERSTREAM", 11);
    reader.setPos(at);
    ASSERT_EQ(reader.read(out, 11), 11u);
    EXPECT_EQ(std::string(out, 11), "OTHERSTREAM");
    // Through the reader itself, then read back after a step back.
    reader.write("SELF", 4);
    reader.skip(-4);
    ASSERT_EQ(reader.read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "SELF");
    // Bytes appended by another stream appear once the reader refreshes its size.
    writer.setPos(model.size());
    writer.write("TAIL", 4);
    reader.setPos(model.size() - 4);
    ASSERT_EQ(reader.read(out, 8), 4u);
    EXPECT_EQ(reader.realSize(true), static_cast<std::int64_t>(model.size() + 4));
    reader.setPos(model.size() - 4);
    ASSERT_EQ(reader.read(out, 8), 8u);
    EXPECT_EQ(std::string(out, 8), "ooooTAIL");
}

// Transfers through the descriptor name their offset, yet fail with the texts of a seek followed
// by readv / writev: a closed stream fails at the seek, a read-only one at the write.
TEST(FileStreamSeek, DescriptorTransferErrorsKeepTheirTexts)
{
    test::TempDir dir;
    std::string const path = dir.file("errors");
    test::writeFile(path, std::string(2 * Window + 10, 'e'));
    FileStream readOnly(File(path), NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    readOnly.setPos(Window + 3);
    try {
        readOnly.write("x", 1);
        FAIL() << "write to a read-only stream succeeded";
    } catch (OsError const& e) {
        EXPECT_EQ(e.message().rfind("writev failed", 0), 0u) << e.message();
        EXPECT_EQ(e.code(), EBADF);
    }
    readOnly.close(0);
    readOnly.setPos(2 * Window);
    char c;
    try {
        readOnly.read(&c, 1);
        FAIL() << "read from a closed stream succeeded";
    } catch (OsError const& e) {
        EXPECT_EQ(e.message().rfind("lseek failed: fd: -1 offset: " + std::to_string(2 * Window) + " whence: SEEK_SET", 0),
                  0u)
            << e.message();
        EXPECT_EQ(e.module(), "Utils");
        EXPECT_EQ(e.code(), EBADF);
    }
}

} // namespace
} // namespace zt
