#pragma once

// A set of disjoint inclusive ranges of 64-bit unsigned numbers (packet ids, say), kept as a map
// from first to last number in ascending order. Adding a range merges it with every range it
// overlaps or touches.

#include <cstdint>
#include <map>
#include <string>

namespace zt {

class RangeMap {
public:
    using Map = std::map<std::uint64_t, std::uint64_t>;

    /// Adds first..last (first <= last).
    void add(std::uint64_t first, std::uint64_t last);
    bool empty() const { return _ranges.empty(); }
    std::size_t size() const { return _ranges.size(); }
    Map::const_iterator begin() const { return _ranges.begin(); }
    Map::const_iterator end() const { return _ranges.end(); }
    bool contains(std::uint64_t value) const;

    /// Parses a `separator`-separated list of items into `ranges`: n, n-upper, l-upper (l is 1) or
    /// n-upper (n as lower bound is 18446744073709551614); upper is a number, n or u (the largest
    /// number); letters in either case, white space between tokens. Empty text adds nothing. An
    /// item that cannot be completed throws zt::Exception "Expected %1% at %2%"; text that is no
    /// list "Failed to parse ranges at '%1%'" (code 1 each).
    static void parseRanges(std::string const& text, RangeMap& ranges, char separator);

private:
    Map _ranges;
};

} // namespace zt
