#include "ZtUtils/Grammar/SyslogGrammarImpl.h"

#include "ZtUtils/Grammar/BufferAddressGrammar.h"

#include <boost/algorithm/string/trim.hpp>

namespace zt {

template class rfc3164::PRI<char const*>;
template class rfc3164::PRI<BufferIterator>;
template class LumivaneMessageParse<char const*>;
template class LumivaneMessageParse<BufferIterator>;

template bool parseWith(char const*&, char const*, rfc3164::PRI<char const*> const&, unsigned&);
template bool parseWith(char const*&, char const*, LumivaneMessageParse<char const*> const&,
                        LumivaneMessage<char const*>::Type&);
template bool parseWith(BufferIterator&, BufferIterator, rfc3164::PRI<BufferIterator> const&, unsigned&);
template bool parseWith(BufferIterator&, BufferIterator, LumivaneMessageParse<BufferIterator> const&,
                        LumivaneMessage<BufferIterator>::Type&);

std::map<std::string, std::string_view> ParseManPage(char const* text, std::size_t length)
{
    std::map<std::string, std::string_view> sections;
    std::string_view const all(text, length);
    std::size_t pos = 0;
    bool firstSection = true;
    while (pos < length) {
        // The title follows "#" or "##".
        ++pos;
        if (pos < length && all[pos] == '#')
            ++pos;
        std::size_t const eol = all.find('\n', pos);
        if (eol == std::string_view::npos)
            break;
        std::string title(all.substr(pos, eol - pos));
        boost::algorithm::trim(title);
        std::size_t start = eol;
        while (start < length && all[start] == '\n')
            ++start;
        // The section ends before a line feed followed by "##" and then not another "#".
        std::size_t end = std::string_view::npos;
        std::size_t next = std::string_view::npos;
        if (all.compare(start, 2, "##") == 0 && (start + 2 >= length || all[start + 2] != '#')) {
            end = start;
            next = start;
        } else {
            for (std::size_t lf = all.find('\n', start); lf != std::string_view::npos; lf = all.find('\n', lf + 1)) {
                if (all.compare(lf + 1, 2, "##") == 0 && (lf + 3 >= length || all[lf + 3] != '#')) {
                    end = lf;
                    next = lf + 1;
                    break;
                }
            }
        }
        std::string_view const body =
            end == std::string_view::npos ? all.substr(start) : all.substr(start, end - start);
        sections[firstSection ? std::string() : title] = body;
        firstSection = false;
        if (next == std::string_view::npos)
            break;
        pos = next;
    }
    return sections;
}

} // namespace zt
