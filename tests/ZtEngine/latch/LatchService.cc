// A service whose module waits at one stage of the start until a latch file exists, so that the
// tests can stop it at that stage. ZT_TEST_LATCH_STAGE names the stage ("create", "init" or
// "final"), ZT_TEST_LATCH_FILE the file; each stage logs "Latch reached: <stage>" when it waits.

#include "ZtCore/Log.h"
#include "ZtEngine/EngineMain.h"
#include "ZtEngine/Module.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

void latchWaitAt(char const* stage)
{
    char const* wanted = std::getenv("ZT_TEST_LATCH_STAGE");
    char const* file = std::getenv("ZT_TEST_LATCH_FILE");
    if (!wanted || !file || std::string(wanted) != stage)
        return;
    zt::Log::log(zt::LogLevel::Info, "Latch", std::string("Latch reached: ") + stage);
    // Bounded: a test that never opens the latch does not leave a process behind for long.
    for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class LatchFolder : public zt::FolderNode {
public:
    LatchFolder() : FolderNode("latch") {}
    // Part of the final initialisation, run without the tree lock.
    void postFinalInit() override
    {
        latchWaitAt("final");
        FolderNode::postFinalInit();
    }
};

class LatchModule : public zt::Module {
public:
    void create(std::shared_ptr<zt::ServerManager> manager) override
    {
        latchWaitAt("create");
        manager->addChild(std::make_shared<LatchFolder>());
    }
    void init(std::shared_ptr<zt::ServerManager>) override { latchWaitAt("init"); }
    char const* name() const override { return "logdecoder"; }
    boost::locale::message prettyName() const override { return boost::locale::message("Latch Service"); }
    void exit(std::shared_ptr<zt::ServerManager>) override {}
    unsigned short defaultPort() const override { return 50002; }
    std::string workingDirectory() const override { return "/"; }
    unsigned snmpOID() const override { return 10; }
};

} // namespace

int main(int argc, char** argv)
{
    zt::engine::blockStopSignals();
    LatchModule module;
    return zt::engine::main(argc, argv, module);
}
