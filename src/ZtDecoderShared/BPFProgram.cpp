#include "ZtDecoderShared/BPFProgram.h"

#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <mutex>

namespace zt {

namespace {

char const* const BPF_MODULE = "Decoder";

std::string hex4(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string constant(std::uint32_t k)
{
    if (k == 0)
        return "0";
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", k);
    return text;
}

std::string operand(bpf_insn const& insn) { return (insn.code & 0x08) ? std::string("X") : constant(insn.k); }

std::string loadSource(bpf_insn const& insn)
{
    static char const* const SIZES[] = {"4", "2", "1", "0"};
    char const* size = SIZES[(insn.code & 0x18) >> 3];
    switch (insn.code & 0xE0) {
    case 0x00:
        return constant(insn.k);
    case 0x20:
        return "P[" + constant(insn.k) + ":" + size + "]";
    case 0x40:
        return "P[X+" + constant(insn.k) + ":" + size + "]";
    case 0x60:
        return "M[" + constant(insn.k) + "]";
    case 0x80:
        return "len";
    case 0xA0:
        return "4*(P[" + constant(insn.k) + ":1]&0xf)";
    default:
        return "???";
    }
}

std::string arithmetic(bpf_insn const& insn)
{
    static char const* const TEXTS[] = {"A <- A + ", "A <- A - ", "A <- A * ", "A <- A / ",
                                        "A <- A | ", "A <- A & ", "A <- A << ", "A <- A >> "};
    std::uint32_t const op = (insn.code & 0xF0) >> 4;
    if (op < 8)
        return TEXTS[op] + operand(insn);
    if (op == 8)
        return "A <- -A";
    return {};
}

std::string jump(std::uint32_t index, bpf_insn const& insn)
{
    std::uint32_t const op = insn.code & 0xF0;
    if (op == 0x00)
        return "jmp " + hex4((index + 1 + insn.k) & 0xFFFF);
    char const* test = nullptr;
    switch (op) {
    case 0x10: test = "(A == "; break;
    case 0x20: test = "(A > "; break;
    case 0x30: test = "(A >= "; break;
    case 0x40: test = "(A & "; break;
    default: return "jmp ???";
    }
    return std::string("jmp ") + test + operand(insn) + ") ? " + hex4(index + 1 + insn.jt) + " : "
        + hex4(index + 1 + insn.jf);
}

std::string returnValue(bpf_insn const& insn)
{
    switch (insn.code & 0x18) {
    case 0x00: return "accept " + constant(insn.k) + " bytes";
    case 0x10: return "accept A bytes";
    case 0x08: return "accept X bytes";
    default: return {};
    }
}

std::string instructionText(std::uint32_t index, bpf_insn const& insn)
{
    switch (insn.code & 0x07) {
    case 0: return "A <- " + loadSource(insn);
    case 1: return "X <- " + loadSource(insn);
    case 2:
    case 3: return "???";
    case 4: return arithmetic(insn);
    case 5: return jump(index, insn);
    case 6: return returnValue(insn);
    default:
        switch (insn.code & 0xF8) {
        case 0x00: return "X <- A";
        case 0x80: return "A <- X";
        default: return {};
        }
    }
}

// Closes the dead handle on every way out of the compilation.
struct DeadHandle {
    pcap_t* handle;
    ~DeadHandle()
    {
        if (handle != nullptr)
            pcap_close(handle);
    }
};

} // namespace

BPFProgram::BPFProgram(bpf_program* program)
{
    if (program != nullptr) {
        _program = *program;
        if (_program.bf_insns == nullptr)
            _program.bf_len = 0;
    }
}

BPFProgram::BPFProgram(BPFProgram&& other) noexcept : _program(other._program)
{
    other._program = bpf_program{0, nullptr};
}

BPFProgram& BPFProgram::operator=(BPFProgram&& other) noexcept
{
    if (this != &other) {
        reset();
        _program = other._program;
        other._program = bpf_program{0, nullptr};
    }
    return *this;
}

void BPFProgram::reset()
{
    if (_program.bf_insns != nullptr)
        pcap_freecode(&_program);
    _program = bpf_program{0, nullptr};
}

void BPFProgram::disassemble() const
{
    if (_program.bf_len == 0 || _program.bf_insns == nullptr)
        return;
    Log::log(LogLevel::Debug, BPF_MODULE, fi18n("BPF instructions follow:"));
    for (std::uint32_t i = 0; i < _program.bf_len; ++i)
        Log::log(LogLevel::Debug, BPF_MODULE, hex4(i) + ": " + instructionText(i, _program.bf_insns[i]));
}

BPFProgram compileLibpcapFilter(std::string const& filter)
{
    // Older libpcap compilers keep global state: one compilation at a time in the process.
    static std::mutex compileMutex;
    std::lock_guard lock(compileMutex);

    DeadHandle dead{pcap_open_dead(DLT_EN10MB, 65535)};
    if (dead.handle == nullptr) {
        Log::log(LogLevel::Failure, BPF_MODULE, fi18n("Failed to open libpcap for bpf compilation"));
        return {};
    }
    bpf_program compiled{0, nullptr};
    if (pcap_compile(dead.handle, &compiled, filter.c_str(), 1, 0) != 0) {
        Log::log(LogLevel::Warning, BPF_MODULE,
                 fi18n("Failed to parse filter '%1%': %2%", filter, std::string(pcap_geterr(dead.handle))));
        return {};
    }
    BPFProgram program(&compiled);
    Log::log(LogLevel::Debug, BPF_MODULE,
             fi18n("Successfully compiled filter '%1%', %2% instructions (%3% bytes)", filter,
                   program->bf_len, static_cast<std::uint64_t>(program->bf_len) * 8));
    if (program)
        program.disassemble();
    return program;
}

bool libpcapFilterSupported() { return true; }

} // namespace zt
