#pragma once

// An operator's parse rule from a device file: literals that anchor it, the pattern looked for next
// to a literal, the keys that receive the pattern's captures and the fixed meta of a match. The
// device-file loader builds one list per file; the parse-rules scanner compiles and applies them.

#include "ZtUtils/Values/ZtVariant.h"

#include <boost/container/flat_map.hpp>
#include <boost/regex.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zt::lumivane {

struct ParseRule {
    enum class ScanType : uint32_t { EMAIL = 0, URI = 1, HOSTNAME = 2, NONE = 3 };

    using Pattern = std::variant<boost::regex, ZtVariantFormat, ScanType>;

    struct IndexAndOffset {
        /// The longer literal's index in `literals`.
        uint64_t index = 0;
        /// Where the shorter literal first occurs in it.
        uint64_t offset = 0;
        bool operator==(IndexAndOffset const&) const = default;
    };

    struct MetaHandle {
        std::string key;
        ZtVariantFormat format = ztText;
        /// The value of a fixed meta item; captures leave it empty.
        std::string value;
        /// The parser manager's handle; 0 until registered.
        uint32_t handle = 0;

        void initHandle(uint32_t registered) { handle = registered; }
    };

    using ContainedLiterals = boost::container::flat_multimap<std::string, IndexAndOffset>;

    /// A complete rule; `extents` is (searchBefore, searchAfter).
    ParseRule(std::string id, uint16_t order, bool stopOnMatch, std::vector<std::string> literals, Pattern pattern,
              std::vector<MetaHandle> captures, std::vector<MetaHandle> meta,
              std::pair<uint64_t, uint64_t> extents = {0, 65535});
    /// A partial rule: literals, precedence and fixed meta that supplement the complete rule of its id.
    ParseRule(std::string id, uint16_t order, bool stopOnMatch, std::vector<std::string> literals,
              std::vector<MetaHandle> meta);

    /// Adds the literals (the argument is left empty), keeps them sorted by length and rebuilds
    /// `containedLiterals`.
    void mergeLiterals(std::vector<std::string>& added);
    /// Takes over a partial rule's literals, enabled flag, order, stop flag and fixed meta; pattern,
    /// captures and extents stay this rule's.
    void mergePartial(ParseRule&& partial);

    /// Whether a value format may serve as a pattern.
    static bool isZtFormatSupported(ZtVariantFormat format);

    std::string id;
    bool isEnabled = true;
    uint16_t order = 0;
    bool stopOnMatch = false;
    bool isPartial = false;
    std::vector<std::string> literals;
    Pattern pattern = ScanType::NONE;
    std::vector<MetaHandle> captures;
    std::vector<MetaHandle> meta;
    uint64_t searchBefore = 0;
    uint64_t searchAfter = 65535;
    ContainedLiterals containedLiterals;
};

/// The rules of one device file, in file order; a rule's position is its index.
using ParseRules = std::vector<ParseRule>;

} // namespace zt::lumivane
