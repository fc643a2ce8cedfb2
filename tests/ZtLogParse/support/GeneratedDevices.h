#pragma once

// Writes a legacy content tree of generated devices (a main file with value maps, a header and
// messages in a few groups, and a -custom overlay on every third device), for load tests and the
// load benchmark.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace zt::lumivane::test {

inline std::string generatedDeviceName(std::size_t index)
{
    return "gen" + std::to_string(1000 + index);
}

inline void writeGeneratedDevice(std::filesystem::path const& devices, std::size_t index, std::size_t messages)
{
    std::string const name = generatedDeviceName(index);
    auto const dir = devices / name;
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / ("v20_" + name + "msg.xml"));
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICEMESSAGES name=\"" << name << "\" group=\"Generated\">\n"
            << "  <VERSION features=\"2.1\"/>\n"
            << "  <VALUEMAP name=\"sev\" default=\"unknown\" keyvaluepairs=\"1='low'|2='medium'|3='high'\"/>\n"
            << "  <REGX name=\"net\" parms=\"saddr\" default=\"other\" expr=\"&lt;saddr&gt;(10\\..*) ? 'inside'\"/>\n"
            << "  <HEADER id1=\"0001\" id2=\"0001\" messageid=\"STRCAT('" << name << "')\" content=\"&lt;hmonth&gt; "
            << "&lt;hday&gt; &lt;htime&gt; &lt;hostname&gt; " << name << ": &lt;!payload&gt;\"/>\n";
        for (std::size_t m = 0; m < messages; ++m)
            out << "  <MESSAGE id1=\"" << name << "_" << m << "\" id2=\"group" << (m % 3) << "\" content=\"event " << m
                << " user &lt;username&gt; from &lt;saddr&gt; port &lt;sport&gt; action {allowed|denied}\"/>\n";
        out << "</DEVICEMESSAGES>\n";
    }
    if (index % 3 == 0) {
        std::ofstream out(dir / ("v20_" + name + "msg-custom.xml"));
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICEMESSAGES name=\"" << name << "\">\n"
            << "  <VERSION features=\"2.1\"/>\n"
            << "  <MESSAGE id1=\"" << name << "_site\" id2=\"group0\" insertAfter=\"" << name
            << "_0\" content=\"site rule &lt;username&gt;\"/>\n"
            << "  <MESSAGE id1=\"" << name << "_1\" id2=\"group1\" content=\"event 1 replaced &lt;username&gt;\"/>\n"
            << "</DEVICEMESSAGES>\n";
    }
}

// `count` devices below root/lumivane/etc/devices.
inline void writeGeneratedTree(std::filesystem::path const& root, std::size_t count, std::size_t messages)
{
    auto const devices = root / "lumivane" / "etc" / "devices";
    std::filesystem::create_directories(devices);
    for (std::size_t i = 0; i < count; ++i)
        writeGeneratedDevice(devices, i, messages);
}

} // namespace zt::lumivane::test
