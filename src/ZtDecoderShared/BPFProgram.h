#pragma once

// A compiled classic BPF capture filter and the libpcap compiler entry that makes one.

// pcap/bpf.h uses the BSD integer names without declaring them.
#include <sys/types.h>

#include <pcap/bpf.h>

#include <string>

namespace zt {

// Owns one program record as libpcap's compiler allocates it; move-only. An empty program (no
// instructions) filters nothing.
class BPFProgram {
public:
    BPFProgram() = default;
    // Takes over the record's instruction array (released with pcap_freecode); null gives an empty
    // program. The record itself stays the caller's.
    explicit BPFProgram(bpf_program* program);
    ~BPFProgram() { reset(); }

    BPFProgram(BPFProgram&& other) noexcept;
    BPFProgram& operator=(BPFProgram&& other) noexcept;
    BPFProgram(BPFProgram const&) = delete;
    BPFProgram& operator=(BPFProgram const&) = delete;

    void reset();

    explicit operator bool() const { return _program.bf_insns != nullptr; }
    bpf_program* get() { return &_program; }
    bpf_program const* get() const { return &_program; }
    bpf_program const* operator->() const { return &_program; }

    // Writes the instructions to the log at debug level, one line each; an empty program logs nothing.
    void disassemble() const;

private:
    bpf_program _program{0, nullptr};
};

// Compiles a filter expression for Ethernet frames (snapshot 65535, optimised, netmask 0). A bad
// expression gives an empty program and a warning; nothing is thrown for it.
BPFProgram compileLibpcapFilter(std::string const& filter);

bool libpcapFilterSupported();

} // namespace zt
