#pragma once

// The log decoder run as a user runs it: its syslog ports, its start-up settings, logger lines sent
// to it, the Python native-protocol client and the read-only session dump.

#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zt::test {

inline constexpr char const* DECODER_TEST_PASSWORD = "Decoder-Test-Pw-1";

struct SyslogPorts {
    std::uint16_t syslog = freeServicePort();
    std::uint16_t protobuf = freeServicePort();
    std::uint16_t tls = freeServicePort();
    std::uint16_t protobufTls = freeServicePort();

    std::string params() const
    {
        return "port=" + std::to_string(syslog) + " protobuf-port=" + std::to_string(protobuf) +
               " ssl-port=" + std::to_string(tls) + " protobuf-ssl-port=" + std::to_string(protobufTls) +
               " timeout=1";
    }
};

// Start-up settings of a small decoder that starts capture by itself on the given ports; the
// administrator's password takes effect on the first start only.
inline std::vector<std::string> decoderArguments(std::uint16_t port, SyslogPorts const& ports)
{
    std::vector<std::string> arguments;
    for (std::string const& setting :
         {"/sys/base-port=" + std::to_string(port), std::string("/decoder/config/capture.autostart=on"),
          std::string("/decoder/config/parse.threads=2"), std::string("/decoder/config/pool.packet.pages=500"),
          std::string("/decoder/config/pool.session.pages=4000"),
          std::string("/decoder/config/assembler.session.pool=5000"),
          "/decoder/config/capture.device.params=" + ports.params(),
          std::string("default-password=") + DECODER_TEST_PASSWORD}) {
        arguments.push_back("--set");
        arguments.push_back(setting);
    }
    return arguments;
}

// The shell pipeline that sends the lines "<label> line <first>" .. "<label> line <first+count-1>"
// with logger and the given transport options.
inline std::string loggerCommand(std::uint16_t port, std::string const& options, std::string const& label,
                                 int first, int count)
{
    return "seq " + std::to_string(first) + " " + std::to_string(first + count - 1) + " | sed 's/^/" + label +
           " line /' | timeout 20 logger " + options + " -t e2e -n 127.0.0.1 -P " + std::to_string(port);
}

inline void sendLines(std::uint16_t port, std::string const& options, std::string const& label, int first,
                      int count)
{
    std::string const command = loggerCommand(port, options, label, first, count);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline bool haveDecoderTools()
{
    return haveTool("logger") && haveTool("timeout") && haveTool("seq") && haveTool("/usr/bin/python3");
}

// Runs the Python client's commands over one login; its output lines, one per command.
inline std::vector<std::string> decoderClient(std::uint16_t port, std::vector<std::string> const& commands)
{
    std::string command = "timeout 60 /usr/bin/python3 '" ZT_TEST_SOURCE_DIR "/support/decoder_client.py' " +
                          std::to_string(port) + " admin '" + DECODER_TEST_PASSWORD + "'";
    for (std::string const& c : commands)
        command += " '" + c + "'";
    std::istringstream output(runCommand(command + " 2>&1"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    EXPECT_EQ(lines.size(), commands.size()) << command;
    return lines;
}

// What the dump program printed about the stored sessions.
struct SessionDump {
    std::uint64_t total = 0;
    std::uint64_t first = 0;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::string> payloads; // id -> joined payload
    std::vector<std::uint64_t> unreadable;
    int exitCode = -1;
};

inline SessionDump dumpSessions(ServiceRoot const& root)
{
    std::string const command =
        std::string(ZT_LOGDECODER_DUMP_BIN) + " '" + root.root() + "/var/kestrovane/logdecoder' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    SessionDump dump;
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return dump;
    }
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int const status = ::pclose(pipe);
    dump.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) ||
        std::sscanf(line.c_str(), "sessions %lu first %lu next %lu", &dump.total, &dump.first, &dump.next) != 3) {
        ADD_FAILURE() << "dump output: " << text.substr(0, 2000);
        return dump;
    }
    while (std::getline(lines, line)) {
        std::size_t const tab = line.find('\t');
        std::uint64_t const id = std::stoull(line.substr(0, tab));
        std::string const rest = line.substr(tab + 1);
        if (rest == "unreadable") {
            dump.unreadable.push_back(id);
            continue;
        }
        dump.payloads[id] = rest.substr(rest.find('\t') + 1);
    }
    return dump;
}

// The text after "<label> line " at the end of a payload, as "<label> line N", or "" when the
// payload does not end with one of the labels.
inline std::string sentLineOf(std::string const& payload, std::vector<std::string> const& labels)
{
    std::string text = payload;
    // Stream transports may keep the line's terminator.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    while (text.size() >= 4 && text.compare(text.size() - 4, 4, "\\x0a") == 0)
        text.resize(text.size() - 4);
    for (std::string const& label : labels) {
        std::string const marker = label + " line ";
        std::size_t const at = text.rfind(marker);
        if (at == std::string::npos)
            continue;
        std::string const number = text.substr(at + marker.size());
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos &&
            (at == 0 || text[at - 1] == ' ' || text[at - 1] == ':'))
            return marker + number;
    }
    return {};
}

} // namespace zt::test
