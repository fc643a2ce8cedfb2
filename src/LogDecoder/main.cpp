#include "LogDecoder/LogDecoderModule.h"
#include "ZtEngine/EngineMain.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the block.
    zt::engine::blockStopSignals();
    zt::LogDecoderModule module;
    return zt::engine::main(argc, argv, module, [] {});
}
