#pragma once

// A text form of a loaded definitions container: every available file in the container's order
// with its status, attributes, definitions in order, tables and failures (the tag lines of each
// failure), so that whole loads compare as text.

#include "ZtLogParse/ParseFile.h"

#include <sstream>
#include <string>

namespace zt::lumivane::test {

// The "[...name_tag_*] = value" lines of a failure's diagnostic text, as "name=value".
inline std::string failureTags(std::string const& text)
{
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto const tag = line.find("_tag_");
        auto const equals = line.find("] = ");
        if (line.empty() || line[0] != '[' || tag == std::string::npos || equals == std::string::npos)
            continue;
        auto const start = line.rfind(':', tag);
        out += " " + line.substr(start + 1, tag - start - 1) + "=" + line.substr(equals + 4);
    }
    return out;
}

inline std::string dumpDefinitions(FileDefinitions const& container)
{
    std::ostringstream out;
    for (ParseFile const* file : container.available()) {
        out << "device " << file->type() << " status=" << file->status() << " discoverable=" << file->discoverable()
            << " display=" << file->friendly() << " group=" << file->category() << " file="
            << file->getFile().filename().string() << "\n";
        for (MessageDefinition const* header : file->headers())
            out << "  header " << header->id() << "\n";
        for (MessageDefinition const* message : file->messages()) {
            auto const* legacy = dynamic_cast<LumivaneDefinition const*>(message);
            out << "  message " << message->vendorId() << "/" << message->id()
                << (legacy && legacy->isCustom() ? " custom" : "") << "\n";
        }
        for (auto const& [name, map] : file->valueMaps())
            out << "  valuemap " << name << "\n";
        for (auto const& [name, regx] : file->regexes())
            out << "  regex " << name << "\n";
        for (auto const& text : file->failedValueMaps())
            out << "  failed valuemap" << failureTags(text) << "\n";
        for (auto const& text : file->failedRegx())
            out << "  failed regex" << failureTags(text) << "\n";
        for (auto const& failure : file->failedHeaders())
            out << "  failed header" << failureTags(failure.text) << "\n";
        for (auto const& failure : file->failedMessages())
            out << "  failed message" << failureTags(failure.text) << "\n";
    }
    for (ParseFile const* file : container.loaded())
        out << "loaded " << file->type() << "\n";
    return out.str();
}

} // namespace zt::lumivane::test
