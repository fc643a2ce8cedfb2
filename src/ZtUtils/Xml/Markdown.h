#pragma once

// Markdown to a small HTML document: headings, paragraphs, bullet lists and fenced code, with every
// text escaped. Enough for the manual pages the service compiles in.

#include <string>

namespace zt {

std::string markdownToHtml(std::string const& markdown);

} // namespace zt
