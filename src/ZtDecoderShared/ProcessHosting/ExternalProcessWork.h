#pragma once

// The stages that hand sessions to the hosted processes and read their answers (least form:
// they pass sessions on; the hosted processes complete them). Each has its own I/O context.
// A pass moves every page waiting in the input pipeline on in one step, in order.

#include "ZtDecoderShared/PcsTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace zt {

class PipedBoostProcess;
using ExternalProcessList = std::vector<std::unique_ptr<PipedBoostProcess>>;

class ExternalProcessWork : public PcsWork {
public:
    explicit ExternalProcessWork(std::string const& name);
    ~ExternalProcessWork() override;

    boost::asio::io_context& io() { return *_io; }
    void setProcessList(std::shared_ptr<ExternalProcessList> processes) { _processes = std::move(processes); }
    std::shared_ptr<ExternalProcessList> const& getProcessList() const { return _processes; }

    /// Passes the waiting pages on; NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    bool waitsOnlyForInput() const override { return true; }
    void doInit(StateManager* /*state*/) override {}

private:
    std::unique_ptr<boost::asio::io_context> _io;
    std::shared_ptr<ExternalProcessList> _processes;
};

class ProcessWriteWork : public ExternalProcessWork {
public:
    ProcessWriteWork() : ExternalProcessWork("Process Write Work") {}
};

class ProcessReadWork : public ExternalProcessWork {
public:
    ProcessReadWork() : ExternalProcessWork("Process Read Work") {}
};

} // namespace zt
