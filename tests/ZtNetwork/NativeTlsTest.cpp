// The native TLS server context with real clients: Python's ssl module for the trust matrix, and
// openssl s_client for the DH group. A small acceptor in the test runs the handshake and answers
// whether the peer is trusted, as the connection does after its handshake.

#include "ZtNetwork/NativeTlsContext.h"

#include "ZtCore/Exception.h"
#include "ZtNetwork/TrustPeerList.h"
#include "ZtUtils/Crypto/OpenSSL.h"

#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace zt::test {
namespace {

namespace asio = boost::asio;
using net::createCertificateFile;
using net::makeNativeTlsContext;
using asio::ip::tcp;

// Accepts `count` connections one after another on 127.0.0.1; each gets "trusted=true|false\n" after
// its handshake, or nothing when the handshake fails.
class TrustAcceptor {
public:
    TrustAcceptor(TlsContextPtr context, TrustPeerListPtr list, int count)
        : _context(std::move(context)), _list(std::move(list)),
          _acceptor(_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        _thread = std::thread([this, count] {
            for (int i = 0; i < count; ++i)
                serveOne();
        });
    }
    ~TrustAcceptor()
    {
        _acceptor.close();
        _thread.join();
    }
    std::uint16_t port() const { return _acceptor.local_endpoint().port(); }
    int failedHandshakes() const { return _failed.load(); }

private:
    void serveOne()
    {
        asio::ssl::stream<tcp::socket> stream(_io, *_context);
        boost::system::error_code error;
        _acceptor.accept(stream.lowest_layer(), error);
        if (error)
            return;
        stream.handshake(asio::ssl::stream_base::server, error);
        if (error) {
            ++_failed;
            return;
        }
        X509* const peer = SSL_get1_peer_certificate(stream.native_handle());
        std::string const answer = std::string("trusted=") + (isTrustedPeer(_list, peer) ? "true" : "false") + "\n";
        X509_free(peer);
        asio::write(stream, asio::buffer(answer), error);
        stream.shutdown(error);
    }

    TlsContextPtr _context;
    TrustPeerListPtr _list;
    asio::io_context _io;
    tcp::acceptor _acceptor;
    std::atomic<int> _failed{0};
    std::thread _thread;
};

class NativeTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        _certFile = _dir.file("logdecoder_cert.pem");
        createCertificateFile(_certFile);
        std::filesystem::create_directory(_dir.path() / "trustpeers");
        _pinned = makeCertificate("pinned peer");
        auto const rekeyed = makeCertificate("pinned peer");
        auto const child = makeCertificate("child", &_pinned);
        writeFile(_dir.file("trustpeers/pinned.pem"), _pinned.certPem());
        std::pair<char const*, TestCertificate const*> const clients[] = {
            {"pinned", &_pinned}, {"rekeyed", &rekeyed}, {"child", &child}};
        for (auto const& [name, made] : clients) {
            writeFile(_dir.file(std::string(name) + ".crt"), made->certPem());
            writeFile(_dir.file(std::string(name) + ".key"), made->keyPem());
        }
        _trust.initFromDirectory(_dir.file("trustpeers"));
    }

    TlsContextPtr context() { return makeNativeTlsContext(_certFile, _certFile, _dir.file("truststore")); }

    TempDir _dir;
    std::string _certFile;
    TestCertificate _pinned;
    AtomicTrustPeerList _trust;
};

TEST_F(NativeTls, CertificateIsMadeOnceOwnerOnly)
{
    std::string const before = readFile(_certFile);
    createCertificateFile(_certFile); // an existing certificate is kept
    EXPECT_EQ(readFile(_certFile), before);
    struct stat info {};
    ASSERT_EQ(::stat(_certFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    context();
    EXPECT_TRUE(std::filesystem::is_directory(_dir.file("truststore")));
}

TEST_F(NativeTls, TrustMatrixWithPythonClients)
{
    TrustAcceptor acceptor(context(), _trust.get(), 4);
    std::string const script = R"(
import socket, ssl, sys
d = ")" + _dir.path().string() + R"("
for name in ["", "pinned", "rekeyed", "child"]:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if name:
        ctx.load_cert_chain(d + "/" + name + ".crt", d + "/" + name + ".key")
    with socket.create_connection(("127.0.0.1", )" + std::to_string(acceptor.port()) + R"(), timeout=20) as raw:
        with ctx.wrap_socket(raw) as tls:
            data = b""
            while not data.endswith(b"\n"):
                chunk = tls.recv(100)
                if not chunk: break
                data += chunk
            print((name or "none") + " " + data.decode().strip())
)";
    // No client certificate, the pinned one, its subject with another key, one signed by the pinned one.
    EXPECT_EQ(runPython(script),
              "none trusted=false\npinned trusted=true\nrekeyed trusted=false\nchild trusted=false\n");
}

TEST_F(NativeTls, DheSuiteUsesThe2048BitGroupAndAFailedHandshakeIsSurvived)
{
    if (::access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "openssl is not installed (package openssl)";
    TrustAcceptor acceptor(context(), _trust.get(), 2);
    std::string const port = std::to_string(acceptor.port());
    std::string const shown = runCommand("timeout 20 openssl s_client -connect 127.0.0.1:" + port +
                                         " -tls1_2 -cipher DHE-RSA-AES256-GCM-SHA384 </dev/null 2>&1; true");
    EXPECT_NE(shown.find("Server Temp Key: DH, 2048 bits"), std::string::npos) << shown;
    // Not TLS at all: the handshake fails and the acceptor goes on.
    runCommand("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 20 python3 -c \"import socket,sys; s=socket.create_connection"
               "(('127.0.0.1'," + port + ")); s.sendall(sys.stdin.buffer.read()); s.recv(100)\" 2>/dev/null; true");
    for (int i = 0; i < 200 && acceptor.failedHandshakes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(acceptor.failedHandshakes(), 1);
}

TEST_F(NativeTls, TrustStoreSubdirectoryIsSkippedAndJunkStopsTheSetUp)
{
    std::filesystem::create_directories(_dir.path() / "truststore" / "sub");
    writeFile(_dir.file("truststore/ca.pem"), _pinned.certPem());
    EXPECT_NO_THROW(context());
    writeFile(_dir.file("truststore/junk.pem"), "junk\n");
    EXPECT_THROW(context(), Exception);
}

} // namespace
} // namespace zt::test
