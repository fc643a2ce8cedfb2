#pragma once

// Compilation of a definition's content list into pattern nodes, shared by scan patterns (a vector of
// nodes) and lexical patterns (a list). Included by the pattern sources only.

#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/Function.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/Pattern.h"
#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/ZtI18n.h"

#include <iterator>

namespace zt::lumivane::detail {

inline StringRange stringRange(std::string const& text)
{
    return StringRange(text.begin(), text.end());
}

template <class NodeT>
NodeT variableNode(Variable const& variable, std::uint16_t optionList, std::uint16_t choice,
                   MessageDefinition const* definition)
{
    VariableType const* type = definition->variable(variable.name);
    return NodeT(stringRange(variable.name), Pattern::Node::VARIABLE, optionList, choice, type ? type->index : 0);
}

template <class NodeT>
NodeT alternativeNode(AlternativeElement const& element, std::uint16_t optionList, std::uint16_t choice,
                      MessageDefinition const* definition)
{
    if (auto const* variable = std::get_if<Variable>(&element))
        return variableNode<NodeT>(*variable, optionList, choice, definition);
    return NodeT(stringRange(std::get<Literal>(element).text), Pattern::Node::LITERAL, optionList, choice);
}

// The node of a variable, literal or payload item; other items give no node.
template <class NodeT>
NodeT contentNode(ContentElement const& item, MessageDefinition const* definition)
{
    if (auto const* variable = std::get_if<Variable>(&item))
        return variableNode<NodeT>(*variable, 0, 0, definition);
    if (auto const* literal = std::get_if<Literal>(&item))
        return NodeT(stringRange(literal->text), Pattern::Node::LITERAL);
    auto const* payload = std::get_if<PayloadElement>(&item);
    ZtAssert(payload != nullptr);
    return NodeT(payload->name ? stringRange(*payload->name) : Ranges::emptyStringRange(), Pattern::Node::PAYLOAD);
}

inline void checkNodeCount(std::size_t count)
{
    if (count > Pattern::MAX_NODES)
        ThrowException(ContentException(fi18n("Content pattern exceeds %1% nodes", Pattern::MAX_NODES), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
}

// Appends the nodes of every alternative of one option list; no separators at this stage.
template <class Collection>
std::size_t createOptionLists(Alternatives const& list, std::uint16_t listNumber, Collection& nodes,
                              MessageDefinition const* definition)
{
    using NodeT = typename Collection::value_type;
    std::size_t count = 0;
    std::uint16_t choice = 0;
    for (auto const& alternative : list.alternatives) {
        ++choice;
        for (auto const& element : alternative) {
            nodes.push_back(alternativeNode<NodeT>(element, listNumber, choice, definition));
            ++count;
        }
        checkNodeCount(nodes.size());
    }
    return count;
}

// Appends the content's nodes to the (empty) collection and, when given, the node positions of the
// optional and required content items. Content without nodes is refused unless the definition is
// structured; so is content with more nodes than positions can address.
template <class Collection>
std::size_t createNodeList(MessageDefinition const* definition, UDSMessage const& message, Collection& nodes,
                           bool separators, MessageDefinition::NodeIndexLists* optional,
                           MessageDefinition::NodeIndexLists* required)
{
    using NodeT = typename Collection::value_type;
    ZtAssert(nodes.empty());
    MessageDefinition::NodeIndexLists const noList;
    auto const& optionalItems = optional ? definition->OptionalContents() : noList;
    auto const& requiredItems = required ? definition->RequiredContents() : noList;
    auto optionalCursor = optionalItems.begin();
    auto requiredCursor = requiredItems.begin();
    std::size_t count = 0;
    std::uint16_t optionLists = 0;
    std::size_t item = 0;
    for (auto const& element : message.content) {
        switch (element.index()) {
        case 0: // Variable
            if (separators && !nodes.empty() && nodes.back().isVariable()) {
                nodes.push_back(NodeT());
                ++count;
            }
            [[fallthrough]];
        case 1: // Literal
        case 4: { // payload
            auto const position = static_cast<std::int16_t>(count);
            nodes.push_back(contentNode<NodeT>(element, definition));
            if (optional && optionalCursor != optionalItems.end() && *optionalCursor >= 0 &&
                static_cast<std::size_t>(*optionalCursor) == item) {
                optional->push_back(position);
                ++optionalCursor;
            } else if (required && requiredCursor != requiredItems.end() && *requiredCursor >= 0 &&
                       static_cast<std::size_t>(*requiredCursor) == item) {
                required->push_back(position);
                ++requiredCursor;
                if (requiredCursor != requiredItems.end() && *requiredCursor == -1) {
                    required->push_back(-1);
                    ++requiredCursor;
                }
            }
            ++count;
            break;
        }
        case 2: // option list
            ++optionLists;
            count += createOptionLists(std::get<Alternatives>(element), optionLists, nodes, definition);
            break;
        default: // functions attached to the content give no node
            break;
        }
        checkNodeCount(count);
        ++item;
    }
    if (nodes.empty() && !definition->isStructured())
        ThrowException(ContentException(fi18n("Encountered empty pattern"), "", 0), __PRETTY_FUNCTION__, __LINE__);
    ZtAssert(count == nodes.size());
    return count;
}

// (argument position, node position) for each argument naming a variable whose first node lies
// outside option lists; arguments whose value depends on the chosen alternative stay names.
template <class Nodes>
void lookupArgumentInContent(Function const* function, Nodes const& nodes, Function::ArgIndexList& pairs)
{
    std::uint16_t position = 0;
    for (auto const& arg : function->signature()) {
        if (auto const* variable = std::get_if<Variable const*>(&arg); variable && *variable) {
            std::uint16_t k = 0;
            for (auto const& node : nodes) {
                if (node.isVariable() && node.textEquals((*variable)->name)) {
                    if (node.optionList() == 0)
                        pairs.emplace_back(position, k);
                    break;
                }
                ++k;
            }
        }
        ++position;
    }
}

// Binds the function's variable arguments to the nodes that capture them.
template <class Nodes>
void bindFunctionArguments(Function* function, Nodes const& nodes)
{
    if (!function)
        return;
    Function::ArgIndexList pairs;
    lookupArgumentInContent(function, nodes, pairs);
    if (!pairs.empty())
        function->replaceArgs(pairs);
}

} // namespace zt::lumivane::detail
