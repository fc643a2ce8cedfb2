#include "ZtUtils/Threads/PipedBoostProcess.h"

namespace zt {

PipedBoostProcess::PipedBoostProcess(uint32_t index, StringParams const& params, boost::asio::io_context& read,
                                     boost::asio::io_context& write)
    : _index(index), _params(params), _read(read), _write(write)
{
    _params.get("cmd", _command);
    _params.get("env", _environment);
}

} // namespace zt
