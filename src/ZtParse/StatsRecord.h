#pragma once

// A state item that carries a copyable record: copies and assignments take the record and the
// modified flag, so a reader can tell from its copy whether the item had changed.

#include "ZtUtils/Threads/StateManager.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zt {

template <class Derived>
class StatsRecord : public StateData {
public:
    StatsRecord(std::string const& name, std::string const& description) : StateData(name, description) {}
    StatsRecord(StatsRecord const& other) : StateData(other.getName(), other.getDescription())
    {
        StateData::operator=(other);
    }
    StatsRecord& operator=(StatsRecord const& other)
    {
        StateData::operator=(other);
        return *this;
    }

    void setModified(bool modified)
    {
        if (modified) {
            lockedCallback<Derived>([](Derived&) { return true; });
        } else {
            uint64_t ignored = 0;
            StateData::get(ignored, true);
        }
    }
};

} // namespace zt
