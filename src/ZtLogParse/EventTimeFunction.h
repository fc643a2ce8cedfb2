#pragma once

// The event-time function (EVNTTIME and UTC of the content): its name marks it for the functor
// error record, which keeps one success flag per target variable instead of listing failures.

#include "ZtLogParse/Function.h"

#include <string>
#include <vector>

namespace zt::lumivane {

class EventTimeFunction : public AssignmentFunction {
public:
    // "EVENTTIME"
    static std::string const _sName;

    using AssignmentFunction::AssignmentFunction;
    // The EVNTTIME and UTC calls of content: the time formats to try, then the variables and the
    // event's time zone.
    EventTimeFunction(std::string const& lhs, std::vector<std::string> formats, ArgList args);

    // Raises a LogicError until event times are evaluated.
    void invoke(ResultType& result, ArgFunctors const& args) const override;
    std::vector<std::string> const& formats() const { return _formats; }

private:
    std::vector<std::string> _formats;
};

} // namespace zt::lumivane
