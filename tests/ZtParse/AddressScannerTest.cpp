// The IPv4 and IPv6 scanners: the backward-sampling search with the address tables, the IPv6 range
// pre-test, the scanners' keys, and a differential run against Python's ipaddress on a generated
// corpus (tests/ZtParse/scripts/address_corpus.py).

#include "support/ScannerFakes.h"

#include "ZtParse/AddressGrammarTraits.h"
#include "ZtParse/IPScanningParser.h"
#include "ZtParse/IPv6ScanningParser.h"
#include "ZtUtils/Grammar/IPGrammars.h"
#include "ZtUtils/Grammar/IPv6Grammars.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace zt::test {
namespace {

using Found = std::vector<std::string>;
using V4 = IPv4Parse<char const*>;
using V6 = IPv6Parse<char const*>;

/// Collects what the search hands over, as hex in the order handed.
struct Collect {
    Found* out;
    Collect& operator*() { return *this; }
    Collect operator++(int) { return *this; }
    Collect& operator=(unsigned int address)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%08x", address);
        out->push_back(text);
        return *this;
    }
    Collect& operator=(Ip6Val128 const& address)
    {
        char text[40];
        std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(address.high),
                      static_cast<unsigned long long>(address.low));
        out->push_back(text);
        return *this;
    }
};

Found searchV4(std::string const& text)
{
    Found found;
    Collect out{&found};
    SearchGeneric<V4, unsigned int>({TextRange(text.data(), text.data() + text.size())}, V4::instance(), out);
    return found;
}

/// The search alone, without the range pre-test.
Found searchV6(std::string const& text)
{
    Found found;
    Collect out{&found};
    if (text.size() >= 4) {
        SearchGenericRange<V6, Ip6Val128>(text.data(), text.data() + text.size(), V6::instance(), out);
    }
    return found;
}

TEST(AddressScannerTest, IPv4Search)
{
    struct Case {
        char const* text;
        Found expected;
    };
    Case const cases[] = {
        {"1.2.3.4", {"01020304"}},
        {"1.2.3", {}},
        {"x1.2.3.4", {}},
        {"1.2.3.4x", {}},
        {"1.2.3.4.5.6.7.8", {}},
        {"10.1.2.256", {}},
        // The last address of a line is handed over first.
        {"a 10.0.0.1, 10.0.0.2", {"0a000002", "0a000001"}},
        {"src=10.1.2.3 dst=10.1.2.3", {"0a010203", "0a010203"}},
        {"1.2.3.4:80", {"01020304"}},
        {"(1.2.3.4)", {"01020304"}},
        {"::ffff:10.1.2.3", {"0a010203"}},
        {"caf\xC3\xA9" "1.2.3.4\xFF", {"01020304"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(searchV4(c.text), c.expected);
    }
}

TEST(AddressScannerTest, IPv6PreTest)
{
    struct Case {
        char const* text;
        bool scan;
    };
    Case const cases[] = {
        {"no colons here", false},
        {"at 10:20:30", false},
        {"mac 00:11:22:33:44:55", false},
        {"name: value", false},
        {"just :: alone", false},
        {"a::b", false},
        {"loopback ::1", true},
        {"ff02::2", true},
        {"2001:db8::2", true},
        {"1:2:3:4:5:6:7:8", true},
        {"x ::: y::1", true},
        {"fe80::1%eth0", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shouldScanForIPv6(c.text, c.text + std::strlen(c.text)), c.scan);
    }
}

TEST(AddressScannerTest, IPv6Search)
{
    struct Case {
        char const* text;
        Found expected;
    };
    Case const cases[] = {
        {"fe80::1%eth0", {"fe800000000000000000000000000001"}},
        {"[2001:db8::2]:443", {"20010db8000000000000000000000002"}},
        {"::ffff:10.1.2.3", {"00000000000000000000ffff0a010203"}},
        {"x2001:db8::2", {}},
        {"1:2:3:4:5:6:7:8:9", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(searchV6(c.text), c.expected);
    }
}

class AddressScannerParserTest : public ::testing::Test {
protected:
    template <class Scanner>
    Found scan(Scanner& scanner, std::string const& text)
    {
        _callbacks.added.clear();
        scanner.scanPacketRanges(PacketData(), {TextRange(text.data(), text.data() + text.size())});
        return _callbacks.added;
    }
    template <class Scanner>
    std::unique_ptr<Scanner> make()
    {
        auto scanner = std::make_unique<Scanner>(_state);
        scanner->setMetaCallbacks(&_callbacks);
        return scanner;
    }

    std::shared_ptr<ScanningParserState> _state = std::make_shared<ScanningParserState>(nullptr);
    RecordingCallbacks _callbacks;
};

TEST_F(AddressScannerParserTest, IPv4KeyFollowsTheLegacyFlag)
{
    auto scanner = make<IPScanningParser>();
    scanner->parserInit();
    uint32_t const legacy = _callbacks.handles.at("ip.addr");
    EXPECT_EQ(scan(*scanner, "src=10.1.2.3 dst=10.1.2.4"),
              (Found{std::to_string(legacy) + "=10.1.2.4", std::to_string(legacy) + "=10.1.2.3"}));

    scanner->setLegacyMetaEnabled(false);
    scanner->handleLegacyMeta();
    uint32_t const alias = _callbacks.handles.at("alias.ip");
    EXPECT_EQ(scan(*scanner, "from 10.1.2.3"), (Found{std::to_string(alias) + "=10.1.2.3"}));
}

TEST_F(AddressScannerParserTest, IPv6ScansOnlyRangesThatLookLikeAddresses)
{
    auto scanner = make<IPv6ScanningParser>();
    scanner->parserInit();
    std::string const key = std::to_string(_callbacks.handles.at("alias.ipv6"));
    EXPECT_EQ(scan(*scanner, "to [2001:db8::2]:443"), (Found{key + "=2001:DB8::2"}));
    EXPECT_EQ(scan(*scanner, "at 12:34:56 dead:beef"), Found{});
}

/// Runs the corpus script; empty when python3 is missing.
std::vector<std::array<std::string, 3>> corpus()
{
    std::string const command =
        std::string("python3 ") + ZT_TEST_SOURCE_DIR + "/scripts/address_corpus.py 23 4000 2>/dev/null";
    std::vector<std::array<std::string, 3>> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return rows;
    }
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
        text.append(buffer, n);
    }
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto const a = line.find('\t');
        auto const b = line.rfind('\t');
        if (a != std::string::npos && b != a) {
            rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
        }
    }
    return rows;
}

TEST(AddressScannerDifferentialTest, AgreesWithPythonIpaddress)
{
    auto const rows = corpus();
    if (rows.empty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    for (auto const& [kind, line, verdict] : rows) {
        Found const expected = verdict == "-" ? Found{} : Found{verdict};
        if (kind == "v4") {
            EXPECT_EQ(searchV4(line), expected) << "line '" << line << "'";
        } else {
            EXPECT_EQ(searchV6(line), expected) << "line '" << line << "'";
        }
    }
}

} // namespace
} // namespace zt::test
