#include "ZtLogParse/EventTimeFunction.h"

namespace zt::lumivane {

std::string const EventTimeFunction::_sName = "EVENTTIME";

} // namespace zt::lumivane
