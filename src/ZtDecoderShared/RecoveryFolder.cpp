#include "ZtDecoderShared/RecoveryFolder.h"

#include "ZtDecoderShared/DataApp.h"
#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <utility>

namespace zt {

RecoveryFolder::RecoveryFolder(std::string role) : FolderNode(NAME), _role(std::move(role)) {}

RecoveryFolder::~RecoveryFolder() = default;

void RecoveryFolder::init(DataApp const& app, std::string const& module, std::shared_ptr<SdkFolder> const&)
{
    if (app.isDataFailure()) {
        Log::log(LogLevel::Warning, module, fi18n("System failed to open databases because of error."));
        return;
    }
    if (!app.isDataOpen()) {
        Log::log(LogLevel::Info, module, fi18n("System databases were not opened."));
        return;
    }
    // Without a recovery file no announced session can be found missing: nothing to record.
}

} // namespace zt
