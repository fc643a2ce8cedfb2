#include "ZtDecoderShared/BPFProgram.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <optional>
#include <fstream>
#include <thread>
#include <vector>

// Found by argument lookup from std::vector's comparison: the record lives in the global namespace.
inline bool operator==(bpf_insn const& a, bpf_insn const& b)
{
    return a.code == b.code && a.jt == b.jt && a.jf == b.jf && a.k == b.k;
}

namespace zt {
namespace {

using Insns = std::vector<bpf_insn>;

Insns instructions(BPFProgram const& program)
{
    if (!program)
        return {};
    return Insns(program->bf_insns, program->bf_insns + program->bf_len);
}

// A program holder over a copy of the instructions, allocated as libpcap's compiler does.
BPFProgram makeProgram(Insns const& insns)
{
    auto* array = static_cast<bpf_insn*>(std::malloc(sizeof(bpf_insn) * insns.size()));
    std::copy(insns.begin(), insns.end(), array);
    bpf_program record{static_cast<u_int>(insns.size()), array};
    return BPFProgram(&record);
}

std::vector<std::string> debugLines(test::LogCapture const& log)
{
    std::vector<std::string> lines;
    for (auto const& entry : log.entries())
        if (entry.level == LogLevel::Debug && entry.module == "Decoder")
            lines.push_back(entry.text);
    return lines;
}

// tcpdump's own compilation of the expression for an Ethernet capture of snapshot 65535: it reads
// an empty capture file of that link type, which needs no capture rights.
std::optional<Insns> tcpdumpProgram(std::string const& expression)
{
    char const* tmp = std::getenv("ZT_TEST_TMP");
    std::filesystem::path dir = tmp != nullptr ? tmp : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    std::filesystem::path const file = dir / "bpf-empty-en10mb.pcap";
    {
        // pcap global header: magic, version 2.4, zone 0, accuracy 0, snapshot 65535, link type 1.
        std::uint32_t const header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(header), sizeof header);
    }
    std::string const command = "tcpdump -dd -r '" + file.string() + "' '" + expression + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    Insns insns;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        unsigned code = 0, jt = 0, jf = 0, k = 0;
        if (std::sscanf(line, " { 0x%x, %u, %u, 0x%x }", &code, &jt, &jf, &k) == 4)
            insns.push_back(bpf_insn{static_cast<u_short>(code), static_cast<u_char>(jt),
                                     static_cast<u_char>(jf), static_cast<bpf_u_int32>(k)});
    }
    if (pclose(pipe) != 0)
        return std::nullopt;
    return insns;
}

TEST(BPFProgramTest, CompilesTheSameProgramAsTcpdump)
{
    if (std::system("tcpdump --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tcpdump is not installed";
    char const* const expressions[] = {
        "ip",
        "ip6",
        "not arp",
        "tcp port 80",
        "udp and host 10.1.2.3",
        "net 192.168.0.0/16 and not port 22",
        "portrange 1000-2000",
        "ether host 00:11:22:33:44:55",
        "vlan 100 and tcp",
        "icmp or icmp6",
        "len > 100",
        "ether[0] & 1 != 0",
        "tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn",
        "ip[2:2] - ((ip[0] & 0xf) << 2) > 40",
        "src host 1.2.3.4 and dst port 53",
        "",
    };
    for (char const* expression : expressions) {
        SCOPED_TRACE(expression);
        std::optional<Insns> expected = tcpdumpProgram(expression);
        ASSERT_TRUE(expected.has_value());
        ASSERT_FALSE(expected->empty());
        BPFProgram const program = compileLibpcapFilter(expression);
        EXPECT_TRUE(static_cast<bool>(program));
        EXPECT_EQ(instructions(program), *expected);
    }
}

TEST(BPFProgramTest, IpListsFourInstructions)
{
    test::LogCapture log;
    BPFProgram const program = compileLibpcapFilter("ip");
    ASSERT_TRUE(static_cast<bool>(program));
    EXPECT_EQ(program->bf_len, 4u);
    std::vector<std::string> const expected = {
        "Successfully compiled filter 'ip', 4 instructions (32 bytes)",
        "BPF instructions follow:",
        "0000: A <- P[0xc:2]",
        "0001: jmp (A == 0x800) ? 0002 : 0003",
        "0002: accept 0xffff bytes",
        "0003: accept 0 bytes",
    };
    EXPECT_EQ(debugLines(log), expected);
}

TEST(BPFProgramTest, BadExpressionGivesEmptyProgramAndOneWarning)
{
    char const* const expressions[] = {
        "(ip",                  // unbalanced parenthesis
        "ip and",               // dangling operator
        "port 99999",           // port out of range
        "vlan 5000",            // tag out of range
        "ether host 00:11",     // short MAC address
        "tcp port nosuchservicename",
    };
    for (char const* expression : expressions) {
        SCOPED_TRACE(expression);
        test::LogCapture log;
        BPFProgram program;
        EXPECT_NO_THROW(program = compileLibpcapFilter(expression));
        EXPECT_FALSE(static_cast<bool>(program));
        EXPECT_EQ(program->bf_len, 0u);
        std::vector<std::string> warnings;
        for (auto const& entry : log.entries()) {
            EXPECT_NE(entry.level, LogLevel::Debug) << entry.text;
            if (entry.level == LogLevel::Warning && entry.module == "Decoder")
                warnings.push_back(entry.text);
        }
        ASSERT_EQ(warnings.size(), 1u);
        std::string const prefix = std::string("Failed to parse filter '") + expression + "': ";
        EXPECT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
        EXPECT_GT(warnings[0].size(), prefix.size()) << "libpcap's reason is missing";
    }
}

TEST(BPFProgramTest, DisassemblesEveryInstructionClass)
{
    struct Case {
        bpf_insn insn;
        char const* text;
    };
    // Position 0x0010 for every line: the cases follow sixteen filler instructions.
    Case const cases[] = {
        {{0x00, 0, 0, 0}, "A <- 0"},                        // ld #0
        {{0x00, 0, 0, 0x2a}, "A <- 0x2a"},                  // ld #42
        {{0x20, 0, 0, 0x1a}, "A <- P[0x1a:4]"},             // ld [26]
        {{0x28, 0, 0, 0xc}, "A <- P[0xc:2]"},               // ldh [12]
        {{0x30, 0, 0, 0x17}, "A <- P[0x17:1]"},             // ldb [23]
        {{0x38, 0, 0, 0x17}, "A <- P[0x17:0]"},             // size bits 0x18
        {{0x48, 0, 0, 0xe}, "A <- P[X+0xe:2]"},             // ldh [x + 14]
        {{0x60, 0, 0, 0x3}, "A <- M[0x3]"},                 // ld M[3]
        {{0x80, 0, 0, 0}, "A <- len"},                      // ld len
        {{0xa0, 0, 0, 0}, "A <- 4*(P[0:1]&0xf)"},           // mode 0xa0 in class 0
        {{0xc0, 0, 0, 0}, "A <- ???"},                      // unknown mode
        {{0xe0, 0, 0, 0}, "A <- ???"},
        {{0x01, 0, 0, 0x5}, "X <- 0x5"},                    // ldx #5
        {{0xb1, 0, 0, 0xe}, "X <- 4*(P[0xe:1]&0xf)"},       // ldxb 4*([14]&0xf)
        {{0x61, 0, 0, 0x1}, "X <- M[0x1]"},                 // ldx M[1]
        {{0x02, 0, 0, 0x1}, "???"},                         // st M[1]
        {{0x03, 0, 0, 0x1}, "???"},                         // stx M[1]
        {{0x04, 0, 0, 0x1}, "A <- A + 0x1"},
        {{0x0c, 0, 0, 0}, "A <- A + X"},
        {{0x14, 0, 0, 0x2}, "A <- A - 0x2"},
        {{0x24, 0, 0, 0x4}, "A <- A * 0x4"},
        {{0x34, 0, 0, 0x8}, "A <- A / 0x8"},
        {{0x44, 0, 0, 0x10}, "A <- A | 0x10"},
        {{0x54, 0, 0, 0xff}, "A <- A & 0xff"},
        {{0x5c, 0, 0, 0}, "A <- A & X"},
        {{0x64, 0, 0, 0x2}, "A <- A << 0x2"},
        {{0x74, 0, 0, 0x2}, "A <- A >> 0x2"},
        {{0x84, 0, 0, 0}, "A <- -A"},
        {{0x94, 0, 0, 0x3}, ""},                            // modulo: not listed
        {{0x05, 0, 0, 0x3}, "jmp 0014"},                    // ja +3
        {{0x05, 0, 0, 0xfffffff0}, "jmp 0001"},             // target kept to 16 bits
        {{0x15, 0, 1, 0x800}, "jmp (A == 0x800) ? 0011 : 0012"},
        {{0x25, 2, 3, 0x64}, "jmp (A > 0x64) ? 0013 : 0014"},
        {{0x35, 0, 0, 0}, "jmp (A >= 0) ? 0011 : 0011"},
        {{0x45, 4, 0, 0x1fff}, "jmp (A & 0x1fff) ? 0015 : 0011"},
        {{0x1d, 1, 0, 0}, "jmp (A == X) ? 0012 : 0011"},
        {{0x55, 0, 0, 0}, "jmp ???"},
        {{0x06, 0, 0, 0xffff}, "accept 0xffff bytes"},
        {{0x06, 0, 0, 0}, "accept 0 bytes"},
        {{0x16, 0, 0, 0}, "accept A bytes"},
        {{0x0e, 0, 0, 0}, "accept X bytes"},
        {{0x1e, 0, 0, 0}, ""},
        {{0x07, 0, 0, 0}, "X <- A"},                        // tax
        {{0x87, 0, 0, 0}, "A <- X"},                        // txa
        {{0x0f, 0, 0, 0}, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Insns insns(16, bpf_insn{0x06, 0, 0, 0});
        insns.push_back(c.insn);
        BPFProgram const program = makeProgram(insns);
        test::LogCapture log;
        program.disassemble();
        std::vector<std::string> const lines = debugLines(log);
        ASSERT_EQ(lines.size(), 18u);
        EXPECT_EQ(lines.front(), "BPF instructions follow:");
        EXPECT_EQ(lines[1], "0000: accept 0 bytes");
        EXPECT_EQ(lines.back(), std::string("0010: ") + c.text);
    }
}

TEST(BPFProgramTest, EmptyProgramsHoldNothingAndLogNothing)
{
    test::LogCapture log;
    BPFProgram const byDefault;
    BPFProgram const fromNull(nullptr);
    for (BPFProgram const* program : {&byDefault, &fromNull}) {
        EXPECT_FALSE(static_cast<bool>(*program));
        EXPECT_EQ((*program)->bf_len, 0u);
        EXPECT_EQ((*program)->bf_insns, nullptr);
        program->disassemble();
    }
    EXPECT_TRUE(log.entries().empty());
}

TEST(BPFProgramTest, MovingTransfersTheProgramAndEmptiesTheSource)
{
    BPFProgram source = compileLibpcapFilter("tcp");
    ASSERT_TRUE(static_cast<bool>(source));
    Insns const expected = instructions(source);

    BPFProgram constructed(std::move(source));
    EXPECT_FALSE(static_cast<bool>(source));
    EXPECT_EQ(source->bf_len, 0u);
    EXPECT_EQ(instructions(constructed), expected);

    // Assignment releases what the target held (the sanitizer build sees a leak otherwise).
    BPFProgram assigned = compileLibpcapFilter("udp");
    assigned = std::move(constructed);
    EXPECT_FALSE(static_cast<bool>(constructed));
    EXPECT_EQ(instructions(assigned), expected);

    BPFProgram& alias = assigned;
    assigned = std::move(alias);
    EXPECT_EQ(instructions(assigned), expected);

    assigned.reset();
    EXPECT_FALSE(static_cast<bool>(assigned));
    assigned.reset();
}

TEST(BPFProgramTest, ConcurrentCompilationsGiveCorrectPrograms)
{
    Insns const tcp = instructions(compileLibpcapFilter("tcp port 443"));
    Insns const udp = instructions(compileLibpcapFilter("udp and net 10.0.0.0/8"));
    ASSERT_FALSE(tcp.empty());
    ASSERT_FALSE(udp.empty());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                bool const even = (t + i) % 2 == 0;
                Insns const got = instructions(compileLibpcapFilter(even ? "tcp port 443" : "udp and net 10.0.0.0/8"));
                if (got != (even ? tcp : udp))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BPFProgramTest, FilterSupportIsAlwaysOn) { EXPECT_TRUE(libpcapFilterSupported()); }

} // namespace
} // namespace zt
