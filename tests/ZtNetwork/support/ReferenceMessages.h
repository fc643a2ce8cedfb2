#pragma once

// The reference messages that support/native_frames.py writes and reads independently: one of each
// data type, requests and responses, some with a data CRC, and an error whose code sets bit 6.

#include "ZtNetwork/NetworkMessage.h"

#include "ZtStream/MsgPack.h"
#include "ZtUtils/Values/Field.h"

#include <list>
#include <vector>

namespace zt::test {

inline std::vector<net::Message> referenceMessages()
{
    using net::Flags;
    std::vector<net::Message> out;
    auto add = [&](net::Message::Route route, std::uint8_t offset) -> net::Message& {
        net::Message& m = out.emplace_back();
        m.setRoute(std::move(route));
        m.setRouteOffset(offset);
        return m;
    };
    auto pairs = [](std::initializer_list<std::pair<char const*, char const*>> list) {
        StringParams p;
        for (auto const& [n, v] : list)
            p.add(n, v);
        return p;
    };

    add({4, 8}, 1).setMsg("ls", pairs({{"a", "1"}, {"b", "two"}}));
    out.back().modifyFlags(Flags::FLAG_CRC, 0);
    add({1, 2}, 0).setMsg("bin", std::string("\x00\x01\xff", 3), Flags::FLAG_BINARY);
    add({1, 2}, 0).setMsg("say", "hello", Flags::FLAG_STRING);
    out.back().modifyFlags(Flags::FLAG_CRC, 0);
    add({1}, 0).setMsg("multi", std::list<StringParams>{pairs({{"x", "1"}}), pairs({{"y", "2"}, {"z", "3"}})});
    add({1, 9}, 1).setMsg("upload", pairs({{"name", "f"}}), std::string("\x00\xC3", 2));
    add({1, 9}, 1).setMsg("chunk", 7, "abc");
    add({1, 9}, 1).setMsg("mp", MsgPack(MsgPack::object{{MsgPack("k"), MsgPack("v")}}));

    add({1, 2, 3}, 2).setResponseSuccess();
    net::NodeInfo cpu;
    cpu.handle = 5;
    cpu.parentHandle = 1;
    cpu.nodeType = 0x20;
    cpu.display = "CPU";
    cpu.path = "/sys/stats/cpu";
    cpu.value = "12";
    cpu.low = "0";
    cpu.high = "100";
    add({1, 2}, 0).setResponse(cpu);
    out.back().modifyFlags(Flags::FLAG_CRC, 0);
    net::NodeInfo a, b;
    a.handle = 6;
    a.parentHandle = 1;
    a.nodeType = net::NodeInfo::ValueWithheld;
    a.display = "A";
    a.path = "/sys/a";
    b.handle = 7;
    b.parentHandle = 1;
    b.nodeType = 0x20;
    b.display = "B";
    b.path = "/sys/b";
    b.value = "3";
    add({1, 2}, 0).setResponse(std::list<net::NodeInfo>{a, b});
    std::vector<Field> fields{Field(0, "user", Variant(std::string("bob"), ztText), 10, 11, 1, 0)};
    add({1, 2}, 0).setResponse(1, 2, fields, pairs({{"more", "x"}}));
    add({1, 2}, 0).setResponse(std::string("\x01\x02", 2), Flags::FLAG_BINARY);
    add({1, 2}, 0).setResponseContinue();
    net::Message& error = add({1, 2}, 0);
    error.modifyFlags(Flags::FLAG_RESPONSE, 0);
    error.setError(121, "bad");
    return out;
}

// What native_frames.py prints for each reference message.
inline std::vector<std::string> referenceLines()
{
    return {
        "98 0x30041 4-8@1 crc ok REQ PARAMS ls a=1,b=two",
        "98 0x10001 1-2@0 REQ BINARY bin 0x0001ff",
        "98 0x20041 1-2@0 crc ok REQ STRING say hello",
        "98 0x40001 1@0 REQ PARAM_LIST multi x=1|y=2,z=3",
        "98 0x80001 1-9@1 REQ PARAMS_BINARY upload name=f 0x00c3",
        "98 0x90001 1-9@1 REQ STREAM chunk 7:abc",
        "98 0xa0001 1-9@1 REQ MSGPACK mp k=v",
        "98 0x40020001 1-2-3@2 RESP STRING Success",
        "98 0x40050041 1-2@0 crc ok RESP NODE_INFO 5/1/0x20/CPU//sys/stats/cpu/12/0..100",
        "98 0x40060001 1-2@0 RESP NODE_LIST 6/1/0x8000/A//sys/a/|7/1/0x20/B//sys/b/3/..",
        "98 0x40070001 1-2@0 RESP QUERY_RESULTS 1:2:0/user/65/bob/10/11/1/0:more=x",
        "98 0x40010001 1-2@0 RESP BINARY 0x0102",
        "98 0x40030001 1-2@0 RESP PARAMS op=continue",
        "98 0xc0020079 1-2@0 crc ok ERROR 121 STRING bad",
    };
}

} // namespace zt::test
