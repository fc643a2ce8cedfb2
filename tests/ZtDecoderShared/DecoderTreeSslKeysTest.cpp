// "sslKeys" on "/decoder": keys as parameters, parameter lists and key log text, the management
// operations, private-key files kept enciphered inside "pems", and secrets from capture devices.
// No reply and no log line carries a secret.

#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/SSLDecoderPipe.h"

#include "support/DecoderTreeHarness.h"
#include "support/LogCapture.h"
#include "support/ScopedDataRoot.h"

#include "ZtCore/FileLocations.h"
#include "ZtNetwork/support/TestCertificates.h"
#include "ZtStream/File.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <list>

namespace zt::test {
namespace {

using net::Message;

StringParams sslParams(std::initializer_list<std::pair<char const*, char const*>> pairs)
{
    StringParams params;
    for (auto const& [name, value] : pairs)
        params.add(name, value);
    return params;
}

std::string sslFileText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DecoderTreeSslKeys : public DecoderCaptureControl {
protected:
    void SetUp() override
    {
        _root.emplace(_tmp.file("root"));
        DecoderCaptureControl::SetUp();
    }
    void TearDown() override
    {
        DecoderCaptureControl::TearDown();
        _root.reset();
    }

    Message request(Message request) { return _tree->deliver(request); }
    Message build() const
    {
        Message message;
        message.setRoute({7, _tree->node->getHandle()});
        message.setRouteOffset(1);
        return message;
    }
    Message keys(StringParams const& params) { return _tree->send("sslKeys", params); }
    Message keyLog(std::string const& text)
    {
        Message message = build();
        message.setMsg("sslKeys", text, net::Flags::FLAG_STRING);
        return request(message);
    }
    Message keyList(std::list<StringParams> const& list)
    {
        Message message = build();
        message.setMsg("sslKeys", list);
        return request(message);
    }
    Message upload(std::string const& name, std::string const& bytes)
    {
        Message message = build();
        message.setMsg("sslKeys", sslParams({{"pemFilename", name.c_str()}}), bytes);
        return request(message);
    }
    static StringParams params(Message const& reply)
    {
        EXPECT_FALSE(reply.isError()) << reply.getErrorString();
        StringParams params;
        if (!reply.isError())
            reply.getResponse(params);
        return params;
    }
    SSLKeysCache::Counts counts()
    {
        StringParams const reply = params(keys(sslParams({{"counts", "true"}})));
        return {std::stoull(reply["premasterKeys"]), std::stoull(reply["tls13Keys"]), std::stoull(reply["maxKeys"])};
    }
    static std::string pems()
    {
        return FileLocations::findConfigurationPathname("pems", FileLocations::Shared).getPathnameString();
    }

    std::optional<ScopedDataRoot> _root;
};

TEST(DecoderTreeSslKeysNoDecoder, NeedsAnInitializedDecoder)
{
    DecoderTree tree(CaptureMode::LOGS);
    Message const reply = tree.send("sslKeys", sslParams({{"counts", "true"}}));
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorString(), "Please fix initialization error and restart Decoder");
}

TEST_F(DecoderTreeSslKeys, PremasterAndTls13Keys)
{
    StringParams reply = params(keys(sslParams({{"random", "0102"}, {"premaster", "a1a2"}})));
    EXPECT_EQ(reply.encode(), "added=1 total=1 updated=0 agedOut=0 maxKeys=1000000");
    EXPECT_EQ(_tree->node->sslPreMasterCallback({1, 2}), (TlsKeyBytes{0xA1, 0xA2}));

    reply = params(keys(sslParams({{"random", "0304"}, {"CHTS", "b1"}, {"SHTS", "b2"}})));
    EXPECT_EQ(reply["tls13"], "1");
    EXPECT_EQ(reply["premaster"], "1");
    EXPECT_EQ(reply["total"], "2");
    Tls13Secrets const secrets = _tree->node->tls13SecretsCallback({3, 4});
    EXPECT_EQ(secrets.size(), 2u);

    // Several premaster pairs in one set, each key before or after its premaster.
    reply = params(keys(sslParams({{"random", "05"}, {"premaster", "c1"}, {"premaster", "c2"}, {"CR", "06"}})));
    EXPECT_EQ(reply["added"], "2");
}

TEST_F(DecoderTreeSslKeys, RefusedSetsChangeNothing)
{
    struct Case {
        std::initializer_list<std::pair<char const*, char const*>> params;
        char const* text;
    };
    Case const cases[] = {
        {{{"random", "01"}, {"premaster", "02"}, {"CETS", "03"}},
         "Premaster key and TLS 1.3 key'CETS' cannot be used for the same random."},
        {{{"random", "01"}, {"CETS", "03"}, {"premaster", "02"}},
         "TLS 1.3 keys and premaster key cannot be used for the same random."},
        // A second random would take the secret meant for the first.
        {{{"random", "01"}, {"random", "02"}, {"premaster", "03"}},
         "The parameter 'random' names a second random before the first one has its key."},
        {{{"random", "01"}, {"CHTS", "03"}, {"CR", "02"}},
         "The parameter 'CR' names a second random before the first one has its key."},
        {{{"premaster", "03"}, {"premaster", "04"}, {"random", "01"}},
         "The parameter 'premaster' names a second premaster before the first one has its random."},
        {{{"random", "0g"}, {"premaster", "02"}}, "Invalid hex digit at position 2"},
        {{{"random", "012"}, {"premaster", "02"}}, "A hex value must have an even number of digits, this one has 3"},
        {{{"maxKeys", "9999"}}, "The maxKeys argument does not support a value of 9999"},
        {{{"maxKeys", "100000001"}}, "The maxKeys argument does not support a value of 100000001"},
        {{{"deletePem", "a.pem"}, {"counts", "true"}}, "The parameter 'counts' cannot be used with deletePem"},
    };
    for (Case const& c : cases) {
        StringParams const set = sslParams(c.params);
        Message const reply = keys(set);
        ASSERT_TRUE(reply.isError()) << set.encode();
        EXPECT_EQ(reply.getErrorString(), c.text) << set.encode();
        SSLKeysCache::Counts const now = counts();
        EXPECT_EQ(now.premaster + now.tls13, 0u) << set.encode();
        EXPECT_EQ(now.maxKeys, 1000000u) << set.encode();
    }
    // "rsa" is no declared parameter of a parameter request.
    EXPECT_TRUE(keys(sslParams({{"rsa", "01"}, {"premaster", "02"}})).isError());
}

TEST_F(DecoderTreeSslKeys, Management)
{
    for (char const* value : {"10000", "100000000"}) {
        StringParams const reply = params(keys(sslParams({{"maxKeys", value}})));
        EXPECT_EQ(reply["maxKeys"], value);
    }
    // The limit alone: the keys beside it are not read.
    StringParams reply = params(keys(sslParams({{"maxKeys", "20000"}, {"random", "01"}, {"premaster", "02"}})));
    EXPECT_EQ(reply["added"], "0");
    EXPECT_EQ(reply["maxKeys"], "20000");

    std::string text;
    for (int i = 0; i < 5; ++i)
        text += "CLIENT_RANDOM 0" + std::to_string(i) + " aa\n";
    EXPECT_EQ(params(keyLog(text))["total"], "5");
    reply = params(keys(sslParams({{"clear", "false"}})));
    EXPECT_EQ(reply["agedOut"], "0");
    EXPECT_EQ(reply["total"], "0");
    EXPECT_EQ(counts().premaster, 5u);
    reply = params(keys(sslParams({{"clear", "true"}, {"deletePem", "x.pem"}})));
    EXPECT_EQ(reply["agedOut"], "5");
    EXPECT_EQ(reply["total"], "0");
    EXPECT_EQ(counts().premaster, 0u);
    EXPECT_EQ(counts().maxKeys, 20000u);

    EXPECT_TRUE(params(keys(sslParams({{"counts", "false"}}))).empty());
    EXPECT_TRUE(params(keys(sslParams({{"listPems", "false"}}))).empty());
}

TEST_F(DecoderTreeSslKeys, KeyLogTextNeverEchoesASecret)
{
    std::string const text = "# comment\n"
                             "\n"
                             "CLIENT_RANDOM 0102 a1a2\n"
                             "CLIENT_HANDSHAKE_TRAFFIC_SECRET 0304 b1\n"
                             "CLIENT_RANDOM 05\n"
                             "CLIENT_HANDSHAKE_TRAFFIC_SECRET 0304 ffff\n"
                             "CLIENT_RANDOM 0607 5ec2e7zz\n";
    StringParams const reply = params(keyLog(text));
    EXPECT_EQ(reply["added"], "2");
    EXPECT_EQ(reply["tls13"], "1");
    EXPECT_EQ(reply["parseIssues"], "Error parsing line 5, expected 3 parts, got 2\n"
                                    "Duplicate label for Client key random '0304' found on line 6 and was ignored\n"
                                    "Error parsing line 7: Invalid hex digit at position 7\n");
    EXPECT_EQ(_tree->node->tls13SecretsCallback({3, 4}).at(tls::CLIENT_HANDSHAKE_TRAFFIC_SECRET), TlsKeyBytes{0xB1});
    EXPECT_EQ(reply.encode().find("5ec2e7"), std::string::npos);
}

TEST_F(DecoderTreeSslKeys, ParameterLists)
{
    Message reply = keyList({sslParams({{"rsa", "01"}, {"premaster", "02"}}), sslParams({{"random", "03"}, {"XS", "04"}}),
                             sslParams({{"random", "03"}, {"CETS", "05"}})});
    StringParams const figures = params(reply);
    EXPECT_EQ(figures["added"], "2");
    EXPECT_EQ(_tree->node->tls13SecretsCallback({3}).size(), 2u);

    reply = keyList({sslParams({{"maxKeys", "20000"}})});
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorString(),
              "Unknown parameter named 'maxKeys'.  Only use rsa, random and premaster or TLS 1.3 keys.");
}

TEST_F(DecoderTreeSslKeys, PrivateKeyFilesStayEncipheredInsideTheirDirectory)
{
    std::string const key = makeCertificate("decrypt").keyPem();
    Message reply = upload("server.key", key);
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorString(), "The pem filename 'server.key' must end in .pem");
    reply = upload("server.pem", "");
    EXPECT_TRUE(reply.isError());
    reply = upload("server.pem", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    EXPECT_TRUE(reply.isError());
    EXPECT_EQ(_tree->node->pemFileCount(), 0u);

    reply = upload("server.pem", key);
    EXPECT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_EQ(DecoderTree::text(reply), "Success");
    // A name with directories lands inside "pems" under its last component.
    EXPECT_FALSE(upload("../../outside.pem", key).isError());
    EXPECT_EQ(_tree->node->pemFileCount(), 2u);
    EXPECT_TRUE(File(pems() + "/outside.xpem").exists());

    std::string const stored = pems() + "/server.xpem";
    ASSERT_TRUE(File(stored).exists());
    std::string const bytes = sslFileText(stored);
    EXPECT_EQ(bytes.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(bytes.find(key.substr(40, 40)), std::string::npos);
    EXPECT_EQ(SSLDecoderPipe::loadKeyEncrypted(File(stored)), key);

    StringParams const listed = params(keys(sslParams({{"listPems", "true"}})));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ((std::set<std::string>{listed.value(0), listed.value(1)}),
              (std::set<std::string>{"outside.xpem", "server.xpem"}));
    EXPECT_EQ(listed.name(0), "pem");

    // Deleting names only key files inside the directory.
    for (char const* name : {"..", ".", "", "missing.xpem", "../pems"}) {
        reply = keys(sslParams({{"deletePem", name}}));
        EXPECT_TRUE(reply.isError()) << name;
    }
    EXPECT_TRUE(File(pems()).exists());
    StringParams const deleted =
        params(keys(sslParams({{"deletePem", "server.xpem"}, {"deletePem", "/elsewhere/outside.xpem"}})));
    EXPECT_EQ(deleted["pemsDeleted"], "2");
    EXPECT_TRUE(params(keys(sslParams({{"listPems", "true"}}))).empty());
}

TEST_F(DecoderTreeSslKeys, DeviceSecretsAreLoggedWithoutTheirLines)
{
    LogCapture capture;
    _tree->node->deviceSecretsCallback("CLIENT_RANDOM 0a0b c0ffee\nCLIENT_RANDOM deadbeef99\n");
    EXPECT_EQ(_tree->node->sslPreMasterCallback({0x0A, 0x0B}), (TlsKeyBytes{0xC0, 0xFF, 0xEE}));
    bool warned = false;
    for (LogCapture::Entry const& entry : capture.entries()) {
        EXPECT_EQ(entry.text.find("deadbeef"), std::string::npos) << entry.text;
        warned = warned || (entry.module == "PCAP_Decrypt" && entry.level == LogLevel::Warning);
    }
    EXPECT_TRUE(warned);
    EXPECT_THROW(_tree->node->deviceSecretsCallback("CETS 0q 01\n"), Exception);
}

} // namespace
} // namespace zt::test
