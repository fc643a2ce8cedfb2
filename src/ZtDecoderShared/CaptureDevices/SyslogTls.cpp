#include "ZtDecoderShared/CaptureDevices/SyslogTlsSockets.h"

#include "ZtDecoderShared/CaptureDevices/SyslogListen.h"
#include "ZtUtils/Crypto/X509Cert.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace zt::modules::detail {

struct VerifyCallbackFunc {
    std::weak_ptr<ActiveSocket<TlsSocket>> weak;

    bool operator()(bool preverified, boost::asio::ssl::verify_context& context) const
    {
        auto const socket = weak.lock();
        if (!socket)
            return false;
        if (preverified)
            return true;
        X509_STORE_CTX* const store = context.native_handle();
        int const error = X509_STORE_CTX_get_error(store);
        unsigned long hash = 0;
        try {
            hash = openssl::X509Cert(X509_STORE_CTX_get_current_cert(store)).getSubjectNameHash();
        } catch (std::exception const&) {
        }
        // A certificate that fails verification is refused in every verifying mode: serving it
        // would make the check decorative.
        Log::log(LogLevel::Failure, SYSLOG_MODULE,
                 fi18n("Unable to verify peer certificate on endpoint %1% with hash %2$x due to error %3%",
                       socket->endpointText(), hash, X509_verify_cert_error_string(error)));
        return false;
    }
};

template <class Reading>
struct SSLHandshakeHandler {
    ActiveSocketPtr<TlsSocket> socket;

    void operator()(ErrorCode const& ec) const
    {
        if (ec) {
            Log::log(LogLevel::Failure, SYSLOG_MODULE,
                     fi18n("Failed SSL handshake with endpoint %1%: %2%", socket->endpointText(), ec.message()));
            socket->closeConnection();
            return;
        }
        if ((socket->shared().verifyMode & 1) != 0) {
            X509* const peer = SSL_get1_peer_certificate(socket->socket.native_handle());
            if (!peer) {
                Log::log(LogLevel::Warning, SYSLOG_MODULE,
                         fi18n("SSL peer verification requested, but peer %1% did not present a certificate",
                               socket->endpointText()));
            }
            X509_free(peer);
        }
        socket->startIdleTimer();
        InitStreamFunction<TlsSocket, Reading>::call(socket);
    }
};

template <class Reading>
struct WrapAcceptWithSSLHandshake<TlsSocket, Reading> {
    static void init_handshake(ActiveSocketPtr<TlsSocket> const& socket)
    {
        int const mode = socket->shared().verifyMode;
        socket->socket.set_verify_mode(mode);
        if ((mode & 1) != 0)
            socket->socket.set_verify_callback(VerifyCallbackFunc{socket});
        socket->startHandshakeTimer(socket->shared().limits.handshakeTimeout);
        socket->socket.async_handshake(boost::asio::ssl::stream_base::server, SSLHandshakeHandler<Reading>{socket});
    }
};

void startTlsListeners(SyslogSocketSharedPtr const& shared, std::uint16_t syslogPort, std::uint16_t protobufPort)
{
    using boost::asio::ip::tcp;
    startTCPListen<TlsSocket, SyslogProtocol>(shared, tcp::v4(), syslogPort);
    startTCPListen<TlsSocket, SyslogProtocol>(shared, tcp::v6(), syslogPort);
    startTCPListen<TlsSocket, ProtobufProtocol>(shared, tcp::v4(), protobufPort);
    startTCPListen<TlsSocket, ProtobufProtocol>(shared, tcp::v6(), protobufPort);
}

} // namespace zt::modules::detail
