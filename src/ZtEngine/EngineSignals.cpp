#include "ZtEngine/EngineSignals.h"

#include "ZtCore/Exception.h"
#include "ZtCore/I18n.h"

#include <pwd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zt::engine {

namespace {

std::string signalDisplayName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return std::to_string(signal);
    }
}

std::string signalSenderName(std::uint32_t uid)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

sigset_t signalSetOf(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int const signal : signals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

std::string signalOriginText(int code)
{
    switch (code) {
    case SI_USER:
        return "sent by user process";
    case 1:
        return "exited";
    case 2:
        return "signaled";
    case 3:
        return "crashed";
    case 4:
        return "trapped";
    case 5:
        return "stopped";
    case 6:
        return "continued";
    case SI_KERNEL:
        return "sent by kernel";
    case SI_QUEUE:
        return "queue";
    case SI_TIMER:
        return "timer";
    case SI_MESGQ:
        return "message queue";
    case SI_ASYNCIO:
        return "asynchronous IO";
    default:
        return std::string();
    }
}

std::string shutdownReasonText(SignalInfo const& info)
{
    std::string const errorPart =
        info.error == 0 ? std::string() : " error \"" + std::string(std::strerror(info.error)) + "\"";
    return fi18n("Received signal %1% from process %2% user %3%%4% code: %5%", signalDisplayName(info.signal),
                 info.pid, signalSenderName(info.uid), errorPart, signalOriginText(info.code));
}

void blockStopSignals()
{
    sigset_t const set = signalSetOf({SIGINT, SIGQUIT, SIGTERM, SIGCHLD});
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalCatcher::SignalCatcher(boost::asio::io_context& context, std::initializer_list<int> signals, Handler handler)
    : _descriptor(context), _handler(std::move(handler))
{
    sigset_t const set = signalSetOf(signals);
    // Blocked here too, for a caller that did not block them first.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int const fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        int const error = errno;
        ThrowException(OsError(fi18n("Unable to create the signal descriptor"), "Engine", error), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    _descriptor.assign(fd);
}

SignalCatcher::~SignalCatcher()
{
    boost::system::error_code ignored;
    _descriptor.close(ignored);
}

void SignalCatcher::start()
{
    read();
}

void SignalCatcher::stop()
{
    boost::system::error_code ignored;
    _descriptor.cancel(ignored);
}

void SignalCatcher::read()
{
    _descriptor.async_read_some(
        boost::asio::buffer(_buffer, sizeof(signalfd_siginfo)),
        [self = shared_from_this()](boost::system::error_code const& error, std::size_t bytes) {
            if (error == boost::asio::error::operation_aborted)
                return;
            if (error)
                throw boost::system::system_error(error, "signalfd read failed");
            if (bytes == sizeof(signalfd_siginfo)) {
                signalfd_siginfo raw;
                std::memcpy(&raw, self->_buffer, sizeof(raw));
                SignalInfo info;
                info.signal = static_cast<int>(raw.ssi_signo);
                info.pid = static_cast<int>(raw.ssi_pid);
                info.uid = raw.ssi_uid;
                info.code = raw.ssi_code;
                info.error = raw.ssi_errno;
                info.status = raw.ssi_status;
                self->_handler(info);
            }
            self->read();
        });
}

ScopedSignalHandler::ScopedSignalHandler(int signal, void (*handler)(int)) : _signal(signal)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    setHandler(action);
}

ScopedSignalHandler::~ScopedSignalHandler()
{
    sigaction(_signal, &_previous, nullptr);
}

void ScopedSignalHandler::setHandler(struct sigaction& action)
{
    if (sigaction(_signal, &action, &_previous) == -1) {
        int const error = errno;
        ThrowException(OsError(fi18n("Error installing signal handler for signal %1%", _signal), "Engine", error),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace zt::engine
