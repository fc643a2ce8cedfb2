#include "ZtLogParse/Pattern.h"

#include "ZtLogParse/MessageDefinition.h"

#include <algorithm>

namespace zt::lumivane {

Pattern::Node::Node() : _text(Ranges::emptyStringRange()) {}

Pattern::Node::Node(StringRange text, Type type, std::uint16_t optionList, std::uint16_t choice,
                    std::uint32_t variableTypeId)
    : _text(text), _type(type), _optionList(optionList), _choice(choice), _variableTypeId(variableTypeId)
{
}

bool Pattern::Node::textEquals(std::string const& text) const
{
    return static_cast<std::size_t>(_text.size()) == text.size() && std::equal(_text.begin(), _text.end(), text.begin());
}

Pattern::Pattern(std::size_t group, std::size_t priority, MessageDefinition const* definition)
    : _group(group), _id(definition->id()), _priority(priority), _definition(definition)
{
    ZtAssert(priority != 0);
}

Pattern::~Pattern() = default;

} // namespace zt::lumivane
