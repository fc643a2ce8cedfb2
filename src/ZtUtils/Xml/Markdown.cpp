#include "ZtUtils/Xml/Markdown.h"

#include <sstream>

namespace zt {

namespace {

std::string escape(std::string const& text)
{
    std::string out;
    out.reserve(text.size());
    for (char const c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string markdownToHtml(std::string const& markdown)
{
    std::istringstream in(markdown);
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title></title></head><body>\n";
    std::string line;
    std::string paragraph;
    bool list = false;
    bool code = false;
    auto flush = [&] {
        if (!paragraph.empty())
            out += "<p>" + escape(paragraph) + "</p>\n";
        paragraph.clear();
        if (list)
            out += "</ul>\n";
        list = false;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("```", 0) == 0) {
            if (!code)
                flush();
            out += code ? "</code></pre>\n" : "<pre><code>";
            code = !code;
            continue;
        }
        if (code) {
            out += escape(line) + "\n";
            continue;
        }
        std::size_t level = 0;
        while (level < line.size() && level < 6 && line[level] == '#')
            ++level;
        if (level > 0 && level < line.size() && line[level] == ' ') {
            flush();
            std::string const tag = "h" + std::to_string(level);
            out += "<" + tag + ">" + escape(line.substr(level + 1)) + "</" + tag + ">\n";
        } else if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0) {
            if (!paragraph.empty()) {
                out += "<p>" + escape(paragraph) + "</p>\n";
                paragraph.clear();
            }
            if (!list)
                out += "<ul>\n";
            list = true;
            out += "<li>" + escape(line.substr(2)) + "</li>\n";
        } else if (line.find_first_not_of(" \t") == std::string::npos) {
            flush();
        } else {
            if (!paragraph.empty())
                paragraph += ' ';
            paragraph += line;
        }
    }
    if (code)
        out += "</code></pre>\n";
    flush();
    return out + "</body></html>\n";
}

} // namespace zt
