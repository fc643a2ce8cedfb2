#pragma once

// The name of a management message: at most 8 characters packed into one u64, first character in
// the lowest byte, so that the value's 8 bytes in memory are the name as it travels.

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zt::net {

class MsgName {
public:
    struct NameVal {
        std::uint64_t value = 0;

        // Literal names are letters only.
        static constexpr bool ValidateNameChar(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }
    };

    static constexpr std::size_t MaxLength = 8;

    constexpr MsgName() = default;
    // A literal of up to 8 letters; anything else fails to compile when constant-evaluated and throws
    // otherwise.
    template <std::size_t N>
        requires(N <= MaxLength + 1)
    consteval MsgName(char const (&literal)[N])
    {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (!NameVal::ValidateNameChar(literal[i]))
                throw std::logic_error("message name literals are letters only");
            _name.value |= static_cast<std::uint64_t>(static_cast<unsigned char>(literal[i])) << (8 * i);
        }
    }
    // Run-time names: any non-zero bytes, at most 8 (longer fails with code 119, name unchanged).
    MsgName(std::string const& name) { assign(name); }
    // A pointer, not a literal (literals take the checked form above).
    template <class P>
        requires(std::is_same_v<P, char const*> || std::is_same_v<P, char*>)
    MsgName(P name)
    {
        assign(name);
    }
    explicit constexpr MsgName(unsigned long value) { _name.value = value; }

    void assign(std::string const& name);
    void assign(char const* name);
    void clear() { _name.value = 0; }

    constexpr std::uint64_t value() const { return _name.value; }
    bool empty() const { return _name.value == 0; }
    std::string name() const;
    void convert(std::string& out) const { out = name(); }

    friend bool operator==(MsgName a, MsgName b) { return a._name.value == b._name.value; }
    friend bool operator<(MsgName a, MsgName b) { return a._name.value < b._name.value; }
    friend bool operator==(MsgName const& a, std::string const& b) { return a.name() == b; }
    friend bool operator==(std::string const& a, MsgName const& b) { return b == a; }

private:
    NameVal _name;
};

std::ostream& operator<<(std::ostream& out, MsgName const& name);

} // namespace zt::net
