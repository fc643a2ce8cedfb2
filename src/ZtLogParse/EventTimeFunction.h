#pragma once

// The event-time function (EVNTTIME and UTC of the content): its name marks it for the functor
// error record, which keeps one success flag per target variable instead of listing failures.

#include "ZtLogParse/Function.h"

namespace zt::lumivane {

class EventTimeFunction : public AssignmentFunction {
public:
    // "EVENTTIME"
    static std::string const _sName;

    using AssignmentFunction::AssignmentFunction;
};

} // namespace zt::lumivane
