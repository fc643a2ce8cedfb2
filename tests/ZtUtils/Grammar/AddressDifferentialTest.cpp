// The address grammars against the C library's inet_pton over many generated texts: both must accept the same
// texts with the same values. The one allowed difference: a dotted part with a leading zero ("01"), which the
// grammars read as decimal and the C library refuses.

#include "ZtUtils/Grammar/IPv6Grammars.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <random>
#include <string>

namespace {

// Texts near the address syntax: hex or decimal groups, ':' and '.' separators, "::", dotted tails and noise.
class AddressTextGenerator {
public:
    explicit AddressTextGenerator(unsigned seed) : _random(seed) {}

    std::string ipv6()
    {
        std::string text;
        int const groups = pick(0, 9);
        int const gap = pick(0, 3) == 0 ? -1 : pick(0, groups);
        for (int i = 0; i < groups; ++i) {
            if (i == gap) {
                text += "::";
            } else if (i != 0) {
                text += ':';
            }
            text += hexGroup();
        }
        if (gap == groups) {
            text += "::";
        }
        if (pick(0, 3) == 0) {
            text += (text.empty() || text.back() == ':') ? "" : ":";
            text += ipv4();
        }
        return mutate(text, ":.0123456789abcdefABCDEFg%/ ");
    }

    std::string ipv4()
    {
        std::string text;
        int const parts = pick(0, 9) == 0 ? pick(0, 6) : 4;
        for (int i = 0; i < parts; ++i) {
            if (i != 0) {
                text += '.';
            }
            text += decimalPart();
        }
        return text;
    }

    std::string mutatedIpv4() { return mutate(ipv4(), ".0123456789x+ "); }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }

    std::string hexGroup()
    {
        static char const digits[] = "0123456789abcdefABCDEF";
        std::string group;
        int const length = pick(0, 19) == 0 ? pick(0, 6) : pick(1, 4);
        for (int i = 0; i < length; ++i) {
            group += digits[pick(0, 21)];
        }
        return group;
    }

    std::string decimalPart()
    {
        int const shape = pick(0, 9);
        if (shape == 0) {
            return std::string(pick(1, 4), '0') + std::to_string(pick(0, 99)); // leading zeros
        }
        if (shape == 1) {
            return std::to_string(pick(256, 1200)); // too large or too long
        }
        if (shape == 2) {
            return "";
        }
        return std::to_string(pick(0, 255));
    }

    std::string mutate(std::string text, char const* alphabet)
    {
        int const count = pick(0, 3) == 0 ? pick(1, 2) : 0;
        std::string const letters = alphabet;
        for (int i = 0; i < count; ++i) {
            size_t const at = text.empty() ? 0 : size_t(pick(0, int(text.size())));
            int const kind = pick(0, 2);
            if (kind == 0 || text.empty() || at == text.size()) {
                text.insert(at, 1, letters[pick(0, int(letters.size()) - 1)]);
            } else if (kind == 1) {
                text.erase(at, 1);
            } else {
                text[at] = letters[pick(0, int(letters.size()) - 1)];
            }
        }
        return text;
    }

    std::mt19937 _random;
};

// The text with leading zeros removed from every decimal part of a dotted tail, or empty when it has none.
std::string withoutDottedLeadingZeros(std::string const& text)
{
    size_t const lastColon = text.rfind(':');
    size_t const tailStart = lastColon == std::string::npos ? 0 : lastColon + 1;
    std::string result = text.substr(0, tailStart);
    bool changed = false;
    size_t i = tailStart;
    while (i <= text.size()) {
        size_t const dot = std::min(text.find('.', i), text.size());
        std::string part = text.substr(i, dot - i);
        while (part.size() > 1 && part[0] == '0') {
            part.erase(0, 1);
            changed = true;
        }
        result += part;
        if (dot < text.size()) {
            result += '.';
        }
        i = dot + 1;
    }
    return changed ? result : std::string();
}

TEST(AddressDifferential, Ipv4AgreesWithInetPton)
{
    AddressTextGenerator generator(20240611);
    int accepted = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string const text = (i % 2) ? generator.ipv4() : generator.mutatedIpv4();
        in_addr system{};
        bool const systemAccepts = inet_pton(AF_INET, text.c_str(), &system) == 1;
        auto const ours = zt::parseIPv4(text);
        if (ours && !systemAccepts) {
            std::string const plain = withoutDottedLeadingZeros(text);
            ASSERT_FALSE(plain.empty()) << "accepted only by the grammar: '" << text << "'";
            ASSERT_EQ(1, inet_pton(AF_INET, plain.c_str(), &system)) << text;
        } else {
            ASSERT_EQ(systemAccepts, ours.has_value()) << "'" << text << "'";
        }
        if (ours) {
            ++accepted;
            ASSERT_EQ(ntohl(system.s_addr), *ours) << text;
        }
    }
    EXPECT_GT(accepted, 10000) << "the generator must produce enough valid addresses";
}

TEST(AddressDifferential, Ipv6AgreesWithInetPton)
{
    AddressTextGenerator generator(4242);
    int accepted = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string const text = generator.ipv6();
        std::array<uint8_t, 16> system{};
        bool const systemAccepts = inet_pton(AF_INET6, text.c_str(), system.data()) == 1;
        auto const ours = zt::parseIPv6(text);
        if (ours && !systemAccepts) {
            std::string const plain = withoutDottedLeadingZeros(text);
            ASSERT_FALSE(plain.empty()) << "accepted only by the grammar: '" << text << "'";
            ASSERT_EQ(1, inet_pton(AF_INET6, plain.c_str(), system.data())) << text;
        } else {
            ASSERT_EQ(systemAccepts, ours.has_value()) << "'" << text << "'";
        }
        if (ours) {
            ++accepted;
            ASSERT_EQ(Ip6Val128(system), *ours) << text;
        }
    }
    EXPECT_GT(accepted, 5000) << "the generator must produce enough valid addresses";
}

} // namespace
