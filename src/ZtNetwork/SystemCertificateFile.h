#pragma once

// Where the service keeps its own certificate and key.

#include "ZtStream/File.h"

#include <string>

namespace zt {

// "<service>_cert.pem" in the user, shared or application configuration location, whichever has
// it; the shared location when none does.
File GetSystemCertificateFile(std::string const& serviceName);

} // namespace zt
