#pragma once

// The container of legacy device content: loads the "default" device on the calling thread, then
// every other device directory on a fixed pool of loader threads sharing one queue, and orders the
// result by device type. Owns its variable table and its Lua interpreter; after load only read.

#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/VariableDefinition.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zt {
class LuaState;
}

namespace zt::lumivane {

class LumivaneDefinitions : public FileDefinitions {
public:
    static constexpr unsigned LOADER_THREADS = 16;

    explicit LumivaneDefinitions(LookupPtr lookup);
    ~LumivaneDefinitions() override;

    bool setVariableHandles(MetaRegistrationCallback const& handles) override;
    // Errors of listing the devices directory are thrown (code 1); errors inside a device are the
    // device's own and never end the load.
    void load(File const& root, LookupPtr const& lookup, std::string const& disabled) override;

    // Loader threads of the parallel phase (LOADER_THREADS unless set; at least 1).
    void setLoaderThreads(unsigned threads) { _loaderThreads = threads == 0 ? 1 : threads; }

    LumivaneFile const* defaultParser() const { return _defaultParser; }
    LuaState* luaState() const { return _luaState.get(); }

private:
    struct LoadAttributes {
        bool disableListed;
        std::set<std::string> const& listedNames;
        std::deque<std::filesystem::path>& paths;
        std::mutex& mutex;
        std::shared_ptr<LumivaneLookup> lookup;
        std::filesystem::path const& root;
    };

    void loadParallel(LoadAttributes& attributes);
    void loadDevice(LoadAttributes& attributes, std::filesystem::path const& directory);
    void loadCef(LoadAttributes& attributes, std::filesystem::path const& directory);

    LumivaneVariables _variableTable;
    LumivaneFile* _defaultParser = nullptr;
    std::unique_ptr<LuaState> _luaState;
    unsigned _loaderThreads = LOADER_THREADS;
};

} // namespace zt::lumivane
