#pragma once

// One hosted child process, talked to through pipes on two I/O contexts. Least form: it keeps
// what the process is built from; starting and talking to the child come with the hosted
// processes.

#include "ZtCore/StringParams.h"

#include <cstdint>
#include <string>

namespace boost::asio {
class io_context;
}

namespace zt {

class PipedBoostProcess {
public:
    /// The command comes from the parameter "cmd", the environment from the optional "env".
    PipedBoostProcess(uint32_t index, StringParams const& params, boost::asio::io_context& read,
                      boost::asio::io_context& write);

    uint32_t index() const { return _index; }
    std::string const& command() const { return _command; }
    std::string const& environment() const { return _environment; }
    StringParams const& parameters() const { return _params; }
    boost::asio::io_context& readContext() { return _read; }
    boost::asio::io_context& writeContext() { return _write; }

private:
    uint32_t _index;
    StringParams _params;
    std::string _command;
    std::string _environment;
    boost::asio::io_context& _read;
    boost::asio::io_context& _write;
};

} // namespace zt
