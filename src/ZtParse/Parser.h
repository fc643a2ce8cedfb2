#pragma once

// A loaded parser as the parse stage's queries return it.

#include <string>

namespace zt {

class Parser {
public:
    explicit Parser(std::string name) : _name(std::move(name)) {}
    virtual ~Parser() = default;
    std::string const& getName() const { return _name; }

private:
    std::string _name;
};

} // namespace zt
