#include "ZtProtoBuf/EventReader.h"

#include <climits>

namespace zt {

bool EventReader::parse(void const* data, std::size_t size)
{
    _event.Clear();
    _parsed = size <= std::size_t(INT_MAX) && _event.ParseFromArray(data, static_cast<int>(size));
    if (!_parsed)
        _event.Clear();
    return _parsed;
}

void EventReader::clear()
{
    _event.Clear();
    _parsed = false;
}

pbstructs::Variant const* EventReader::find(pbstructs::Dictionary const& dictionary, std::string_view key)
{
    for (auto const& entry : dictionary.entry()) {
        if (entry.key() == key)
            return &entry.value();
    }
    return nullptr;
}

bool EventReader::isUnstructured() const
{
    if (!_parsed || _event.raw_message().empty())
        return false;
    auto type = find(_event.collection_meta(), "lc.msgtype");
    return type && type->has_uint32() && type->uint32() == 0;
}

std::string_view EventReader::logText(std::string_view raw)
{
    if (raw.size() > 2 && raw[0] == '<') {
        std::size_t i = 1;
        unsigned priority = 0;
        while (i < raw.size() && i <= 3 && raw[i] >= '0' && raw[i] <= '9')
            priority = priority * 10 + unsigned(raw[i++] - '0');
        // A message that is only its priority keeps it, so the text never ends up empty.
        if (i > 1 && i + 1 < raw.size() && raw[i] == '>' && priority <= 191)
            raw.remove_prefix(i + 1);
    }
    auto first = raw.find_first_not_of(" \t\n\v\f\r");
    return first == std::string_view::npos ? std::string_view() : raw.substr(first);
}

} // namespace zt
