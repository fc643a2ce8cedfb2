#include "ZtNetwork/TrustPeerList.h"

#include "ZtCore/Exception.h"

#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace zt {
namespace {

class TrustPeerListTest : public ::testing::Test {
protected:
    void write(std::string const& name, std::string const& text) { test::writeFile(_dir.file(name), text); }

    // Loads the directory on a thread of its own so that a load that blocks fails the test
    // instead of hanging it.
    void load()
    {
        auto done = std::make_shared<std::promise<std::exception_ptr>>();
        std::future<std::exception_ptr> result = done->get_future();
        std::thread([this, done] {
            try {
                _list.initFromDirectory(_dir.path().string());
                done->set_value(nullptr);
            } catch (...) {
                done->set_value(std::current_exception());
            }
        }).detach();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the load blocked";
        if (std::exception_ptr error = result.get())
            std::rethrow_exception(error);
    }

    test::TempDir _dir;
    AtomicTrustPeerList _list;
};

TEST_F(TrustPeerListTest, NoListAndEmptyDirectoryTrustNobody)
{
    auto const peer = test::makeCertificate("peer");
    EXPECT_FALSE(isTrustedPeer(_list.get(), peer.cert.get()));
    load();
    ASSERT_NE(_list.get(), nullptr);
    EXPECT_TRUE(_list.get()->empty());
    EXPECT_FALSE(isTrustedPeer(_list.get(), peer.cert.get()));
}

TEST_F(TrustPeerListTest, RegularFilesAndLinksAreReadSpecialFilesSkipped)
{
    auto const a = test::makeCertificate("peer a");
    auto const b = test::makeCertificate("peer b");
    auto const c = test::makeCertificate("peer c");
    write("a.pem", a.certPem());
    write("b.pem", b.certPem() + b.keyPem());
    std::filesystem::create_directory(_dir.path() / "sub");
    write("sub/c.pem", c.certPem()); // not recursive
    std::filesystem::create_symlink(_dir.path() / "sub" / "c.pem", _dir.path() / "link.pem");
    std::filesystem::create_symlink(_dir.path() / "nowhere.pem", _dir.path() / "dangling.pem");
    ASSERT_EQ(::mkfifo(_dir.file("pipe.pem").c_str(), 0600), 0); // opened as a certificate it would block
    load();
    EXPECT_EQ(_list.get()->size(), 3u);
    for (auto const* cert : {&a, &b, &c})
        EXPECT_TRUE(isTrustedPeer(_list.get(), cert->cert.get()));
}

TEST_F(TrustPeerListTest, SameSubjectWithAnotherKeyOrSignedByAPinnedCaIsNotTrusted)
{
    auto const pinned = test::makeCertificate("peer");
    auto const rekeyed = test::makeCertificate("peer");
    auto const signedByPinned = test::makeCertificate("child", &pinned);
    write("peer.pem", pinned.certPem());
    load();
    EXPECT_TRUE(isTrustedPeer(_list.get(), pinned.cert.get()));
    EXPECT_FALSE(isTrustedPeer(_list.get(), rekeyed.cert.get()));
    EXPECT_FALSE(isTrustedPeer(_list.get(), signedByPinned.cert.get()));
    EXPECT_FALSE(isTrustedPeer(_list.get(), nullptr));
}

TEST_F(TrustPeerListTest, FailedReloadKeepsTheListInForceAndReadersKeepTheirs)
{
    auto const a = test::makeCertificate("peer a");
    auto const b = test::makeCertificate("peer b");
    write("a.pem", a.certPem());
    load();
    TrustPeerListPtr const acceptedBefore = _list.get();

    write("junk.pem", "not a certificate\n");
    try {
        load();
        FAIL() << "a junk file loaded";
    } catch (Exception const& e) {
        EXPECT_EQ(e.message(), "error parsing certificate file");
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_EQ(_list.get(), acceptedBefore);

    std::filesystem::remove(_dir.file("junk.pem"));
    std::filesystem::remove(_dir.file("a.pem"));
    write("b.pem", b.certPem());
    load();
    EXPECT_TRUE(isTrustedPeer(_list.get(), b.cert.get()));
    EXPECT_FALSE(isTrustedPeer(_list.get(), a.cert.get()));
    // A connection accepted before the reload still compares against its own list.
    EXPECT_TRUE(isTrustedPeer(acceptedBefore, a.cert.get()));

    AtomicTrustPeerList missing;
    EXPECT_THROW(missing.initFromDirectory(_dir.file("no-such-dir")), Exception);
    EXPECT_EQ(missing.get(), nullptr);
}

} // namespace
} // namespace zt
