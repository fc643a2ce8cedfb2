#pragma once

// The operator's device and time-zone tables of event sources; the parse stage only passes them
// on to its log parser.

#include <string>

namespace zt::lumivane {

class Selectors {
public:
    explicit Selectors(std::string name = {}) : _name(std::move(name)) {}
    std::string const& name() const { return _name; }

private:
    std::string _name;
};

} // namespace zt::lumivane
