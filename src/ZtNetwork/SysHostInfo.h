#pragma once

// What the service tells about the machine it runs on: its host name, a stable host identifier and
// the operating system's description.

#include <string>

namespace zt {

// The host name; "localhost" when the system has none.
std::string GetHostName();
// The machine's UUID (firmware, else the machine id in UUID form); empty when neither is readable.
std::string getHostUuid();
// The operating system's name, release and machine ("Linux 6.1.0 x86_64", with the distribution's
// name when known).
std::string getOsInfo();

} // namespace zt
