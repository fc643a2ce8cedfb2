#include "ZtNetwork/SystemCertificateFile.h"

#include "ZtCore/FileLocations.h"

namespace zt {

File GetSystemCertificateFile(std::string const& serviceName)
{
    return FileLocations::findConfigurationPathname(serviceName + "_cert.pem", FileLocations::Shared);
}

} // namespace zt
