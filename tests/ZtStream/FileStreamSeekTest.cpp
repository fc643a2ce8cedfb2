// Seeks only move the position; the window follows on the next access. A random mix of seeks,
// reads, in-place overwrites, appends and vectored writes must keep stream and file equal to a
// plain byte model, in every window and across window edges.

#include "ZtStream/FileStream.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
} // namespace zt
