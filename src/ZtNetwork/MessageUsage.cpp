#include "ZtNetwork/MessageUsage.h"

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerNode.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ByteSize.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/algorithm/string/trim.hpp>

#include <cctype>

#include <limits>
#include <set>

namespace zt {

namespace {

[[noreturn]] void refuse(std::string const& text, char const* module, int code, char const* function, int line)
{
    ThrowException(Exception(text, module, code), function, line);
}

std::vector<std::string> splitSpec(std::string const& spec)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        auto const comma = spec.find(',', start);
        fields.push_back(spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

} // namespace

MessageUsage::Message const& MessageUsage::find(net::MsgName const& name) const
{
    auto const it = _messages.find(name);
    if (it == _messages.end())
        refuse(fi18n("The usage message '%1%' does not exist", name.name()), "Network", 1, __PRETTY_FUNCTION__,
               __LINE__);
    return it->second;
}

MessageUsage::Message& MessageUsage::find(net::MsgName const& name)
{
    return const_cast<Message&>(static_cast<MessageUsage const&>(*this).find(name));
}

void MessageUsage::addMessage(net::MsgName const& name, std::string const& roles, std::string const& description,
                              std::int32_t flags)
{
    if (hasMessage(name))
        refuse(fi18n("The usage message '%1%' already exists", name.name()), "Network", 1, __PRETTY_FUNCTION__,
               __LINE__);
    Message& entry = _messages[name];
    entry.name = name;
    entry.description = description;
    entry.flags = flags;
    entry.roles = roles;
}

void MessageUsage::removeMessage(net::MsgName const& name)
{
    find(name);
    _messages.erase(name);
}

void MessageUsage::copyMessage(net::MsgName const& source, net::MsgName const& target, std::int32_t flags)
{
    auto const it = _messages.find(source);
    if (it == _messages.end())
        refuse(fi18n("The usage message '%1%' does not exist for copyMessage", source.name()), "Network", 111,
               __PRETTY_FUNCTION__, __LINE__);
    if (hasMessage(target))
        refuse(fi18n("The usage message '%1%' already exists for copyMessage", target.name()), "Network", 111,
               __PRETTY_FUNCTION__, __LINE__);
    Message copy = it->second;
    copy.name = target;
    copy.flags = flags;
    _messages.emplace(target, std::move(copy));
}

void MessageUsage::addParameter(net::MsgName const& name, std::string const& spec, std::string const& description,
                                std::uint32_t type, std::uint32_t flags)
{
    ZtAssert(spec.find('.') == std::string::npos);
    Message& entry = find(name);
    auto const fields = splitSpec(spec);
    if (hasParameter(name, fields.front()))
        refuse(fi18n("The usage message '%1%' already contains parameter '%2%'", name.name(), spec), "Network", 1,
               __PRETTY_FUNCTION__, __LINE__);
    entry.params.emplace_back(fields.front(), description, type, flags);
    for (std::size_t i = 1; i < fields.size(); ++i)
        entry.aliases.emplace(fields[i], fields.front());
    if (type != TypeString && (flags & CanBeEmpty))
        Log::log(LogLevel::Warning, "MessageUsage",
                 fi18n("Cannot use CanBeEmpty flag on parameter '%1%' for message '%2%, must be a string type", spec,
                       name.name()));
}

bool MessageUsage::hasParameter(net::MsgName const& name, std::string const& parameter) const
{
    auto const it = _messages.find(name);
    if (it == _messages.end())
        return false;
    for (auto const& param : it->second.params)
        if (param.name == parameter)
            return true;
    return false;
}

void MessageUsage::removeParameter(net::MsgName const& name, std::string const& parameter, bool mustExist)
{
    if (!hasParameter(name, parameter)) {
        if (mustExist)
            refuse(fi18n("The usage message '%1%' or parameter '%2%' does not exist", name.name(), parameter),
                   "Network", 1, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    auto& params = find(name).params;
    std::erase_if(params, [&](MessageParam const& param) { return param.name == parameter; });
}

void MessageUsage::addValidation(net::MsgName const& name, std::string const& parameter, ValidationPtr validation)
{
    Message& entry = find(name);
    bool found = false;
    for (auto& param : entry.params) {
        if (param.name == parameter) {
            param.validators.push_back(validation);
            found = true;
        }
    }
    if (!found)
        refuse(fi18n("The usage message parameter '%1%' does not exist for message '%2%'", parameter, name.name()),
               "Network", 111, __PRETTY_FUNCTION__, __LINE__);
}

std::string MessageUsage::getType(std::uint32_t type)
{
    static char const* const names[] = {"string", "bool",  "date-time", "size", "uint32",
                                        "int32",  "uint64", "int64",     "file"};
    if (type >= std::size(names))
        refuse(fi18n("The message parameter type '%1%' was not recognized", type), "Network", 1, __PRETTY_FUNCTION__,
               __LINE__);
    return names[type];
}

MessageUsage::Validators MessageUsage::getValidators(net::MsgName const& name, std::string const& parameter) const
{
    auto const it = _messages.find(name);
    if (it == _messages.end())
        refuse(fi18n("The message '%1%' does not exist", name.name()), "Network", 1, __PRETTY_FUNCTION__, __LINE__);
    for (auto const& param : it->second.params)
        if (!parameter.empty() && param.name == parameter)
            return param.validators;
    ThrowException(LogicError(fi18n("The parameter %1% could not be found in the message", parameter), "Engine", 111),
                   __PRETTY_FUNCTION__, __LINE__);
}

void MessageUsage::copyParameters(net::MsgName const& name, StringParams const& in, StringParams& out) const
{
    auto const it = _messages.find(name);
    if (it == _messages.end()) {
        if (auto owner = _owner.lock())
            ThrowException(LogicError(fi18n("Cannot copy parameters from message '%1%' because message doesn't exist "
                                            "on %2%",
                                            name.name(), owner->getPath()),
                                      "MessageUsage", 108),
                           __PRETTY_FUNCTION__, __LINE__);
        ThrowException(
            LogicError(fi18n("Cannot copy parameters from message '%1%' because message doesn't exist", name.name()),
                       "MessageUsage", 108),
            __PRETTY_FUNCTION__, __LINE__);
    }
    std::set<std::string> declared;
    for (auto const& param : it->second.params)
        declared.insert(param.name);
    for (auto const& pair : in)
        if (declared.count(pair.first))
            out.add(pair.first, pair.second);
}

MessageUsage::Message const& MessageUsage::findForRoles(net::MsgName const& name) const
{
    auto const it = _messages.find(name);
    if (it == _messages.end())
        refuse(fi18n("The usage role for message '%1%' does not exist", name.name()), "Network", 1,
               __PRETTY_FUNCTION__, __LINE__);
    return it->second;
}

std::string MessageUsage::getRoles(net::MsgName const& name) const
{
    return findForRoles(name).roles;
}

void MessageUsage::setRoles(net::MsgName const& name, std::string const& roles)
{
    const_cast<Message&>(findForRoles(name)).roles = roles;
}

namespace {

std::set<std::string> allAlternatives(std::map<net::MsgName, MessageUsage::Message> const& messages)
{
    std::set<std::string> alternatives;
    for (auto const& [name, entry] : messages)
        for (auto& field : splitSpec(entry.roles))
            if (!field.empty())
                alternatives.insert(std::move(field));
    return alternatives;
}

} // namespace

std::string MessageUsage::getRoles() const
{
    std::string joined;
    for (auto const& alternative : allAlternatives(_messages))
        joined += (joined.empty() ? "" : ",") + alternative;
    return joined;
}

void MessageUsage::getRoles(net::MsgName const& name, XmlDocument* doc) const
{
    describeRoles(getRoles(name), doc);
}

void MessageUsage::getRoles(XmlDocument* doc) const
{
    doc->pushElement("security");
    for (auto const& alternative : allAlternatives(_messages))
        doc->papElement("role")->setValue(alternative);
    doc->pop();
}

void MessageUsage::describeRoles(std::string const& roles, XmlDocument* doc)
{
    if (roles.empty())
        return;
    doc->pushElement("security");
    for (auto const& field : splitSpec(roles))
        doc->papElement("role")->setValue(field);
    doc->pop();
}

std::string MessageUsage::resolveInherited(std::string const& roles, std::function<std::string()> const& inherited)
{
    std::string out;
    auto append = [&](std::string const& field) {
        if (field.empty())
            return;
        if (!out.empty())
            out += ServerNode::ROLE_OPERATOR_OR;
        out += field;
    };
    for (auto const& field : splitSpec(roles)) {
        if (field != ServerNode::ROLE_INHERIT) {
            append(field);
            continue;
        }
        for (auto const& piece : splitSpec(inherited()))
            append(piece);
    }
    return out;
}

void MessageUsage::updateInheritedRoles(std::shared_ptr<FolderNode> const& folder, std::string const& type)
{
    for (auto& [name, entry] : _messages) {
        net::MsgName const message = name;
        entry.roles = resolveInherited(entry.roles, [&] { return folder->getInheritedRoles(type, message.name()); });
    }
}

void MessageUsage::validateNoInheritedRoles() const
{
    for (auto const& [name, entry] : _messages)
        for (auto const& field : splitSpec(entry.roles))
            ZtAssert(field != ServerNode::ROLE_INHERIT);
}

// ---- manual pages

namespace {

std::string lowerName(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

void MessageUsage::parseManPage(char const* text, std::size_t length)
{
    std::string_view const all(text, length);
    std::size_t pos = 0;
    bool first = true;
    while (pos < all.size()) {
        std::size_t start = pos + 1;
        if (start < all.size() && all[start] == '#')
            ++start;
        auto const lineEnd = all.find('\n', start);
        if (lineEnd == std::string_view::npos)
            break;
        std::string heading(all.substr(start, lineEnd - start));
        boost::algorithm::trim(heading);
        std::size_t body = lineEnd + 1;
        while (body < all.size() && all[body] == '\n')
            ++body;
        auto const isHeading = [&](std::size_t at) {
            return at + 1 < all.size() && all[at] == '#' && all[at + 1] == '#' &&
                   (at + 2 >= all.size() || all[at + 2] != '#');
        };
        std::string_view section;
        std::size_t next = all.size();
        if (body + 2 >= all.size()) {
            next = body;
        } else if (isHeading(body)) {
            next = body;
        } else {
            std::size_t end = body;
            while (true) {
                end = all.find('\n', end);
                if (end == std::string_view::npos || isHeading(end + 1))
                    break;
                ++end;
            }
            if (end == std::string_view::npos) {
                section = all.substr(body);
                next = all.size();
            } else {
                section = all.substr(body, end - body);
                next = end + 1;
            }
        }
        net::MsgName const key = first ? net::MsgName() : net::MsgName(lowerName(heading));
        _manPages[key] = section;
        first = false;
        pos = next;
    }
}

void MessageUsage::setManPage(std::string const& name, MarkdownConstant text)
{
    _manPages[net::MsgName(lowerName(name))] = text.view;
}

std::string MessageUsage::getManPage(std::string const& name) const
{
    net::MsgName const key = name.empty() ? net::MsgName() : net::MsgName(lowerName(name));
    auto const it = _manPages.find(key);
    if (it == _manPages.end())
        return {};
    std::string text(it->second);
    // A constant's view covers its terminating zero.
    std::erase(text, '\0');
    std::erase(text, '\r');
    boost::algorithm::trim(text);
    return text;
}

void MessageUsage::getManPage(XmlDocument* doc, std::string const& name) const
{
    doc->pushElement("manual")->setValue(getManPage(name));
    doc->pop();
}

// ---- validation

void MessageUsage::validate(net::Message const& request, StringParams& params, Converter const& converter) const
{
    net::MsgName name;
    switch (request.getDataType()) {
    case net::Flags::FLAG_PARAMS:
        request.getMsg(name, params);
        break;
    case net::Flags::FLAG_MSGPACK: {
        MsgPack value;
        request.getMsg(name, value);
        auto converted = value.toStringParams(converter);
        if (converted.first)
            params = std::move(*converted.first);
        break;
    }
    default:
        request.getMsg(name);
        break;
    }
    validate(name, params);
}

void MessageUsage::checkType(MessageParam const& param, std::string const& value)
{
    switch (param.type) {
    case TypeString:
        if (!(param.flags & CanBeEmpty))
            Validation::NotEmpty()->validate(value);
        return;
    case TypeBool: Validation::Bool()->validate(value); return;
    case TypeDateTime: DateTimeValidation().validate(value); return;
    case TypeSize: ByteSize(value, "B"); return;
    case TypeUInt32: UnsignedRangeValidation(0, std::numeric_limits<std::uint32_t>::max(), false).validate(value); return;
    case TypeInt32:
        SignedRangeValidation(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), false)
            .validate(value);
        return;
    case TypeUInt64: UnsignedRangeValidation(0, std::numeric_limits<std::uint64_t>::max(), false).validate(value); return;
    case TypeInt64:
        SignedRangeValidation(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), false)
            .validate(value);
        return;
        // Validation has no side effects: the handler creates what it needs, under its own root.
    case TypeFile: FileValidation(false, false, "; \t\r\n=").validate(value); return;
    default:
        refuse(fi18n("The message parameter type '%1%' was not recognized", param.type), "Network", 1,
               __PRETTY_FUNCTION__, __LINE__);
    }
}

void MessageUsage::validate(net::MsgName const& name, StringParams& params) const
{
    Message const& entry = find(name);

    StringParams renamed;
    for (auto const& [paramName, value] : params) {
        auto const alias = entry.aliases.find(paramName);
        renamed.add(alias == entry.aliases.end() ? paramName : alias->second, value);
    }
    params = std::move(renamed);

    std::set<std::string> known;
    for (auto const& param : entry.params) {
        known.insert(param.name);
        bool const present = params.exists(param.name);
        if (!present) {
            if (!(param.flags & Optional))
                refuse(fi18n("The message parameter '%1%' is not optional", param.name), "Network", 1,
                       __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        std::string const& value = params[param.name];
        try {
            checkType(param, value);
            // Only a setting's "set" lets the caller ask validators to accept what they would refuse.
            bool force = false;
            if (name == net::MsgName("set") && !params["force"].empty())
                params.get("force", force);
            validate(param.validators, value, force);
        } catch (Exception const& e) {
            refuse("Parameter " + param.name + ": " + e.message(), "", 1, __PRETTY_FUNCTION__, __LINE__);
        }
    }

    if (entry.flags & NoParameterValidation && !(entry.flags & StrictParameterValidation))
        return;
    std::string unknown;
    for (auto const& pair : params) {
        if (known.count(pair.first))
            continue;
        if (!unknown.empty())
            unknown += ", ";
        unknown += "'" + pair.first + "'";
    }
    if (unknown.empty())
        return;
    if (entry.flags & StrictParameterValidation)
        ThrowException(ArgumentError(fi18n("The message '%1%' does not recognize the following parameter(s): %2%",
                                           name.name(), unknown),
                                     "Network", 111),
                       __PRETTY_FUNCTION__, __LINE__);
    Log::log(LogLevel::Warning, "Network",
             "The message '" + name.name() + "' does not recognize the following parameter(s): " + unknown +
                 ". Please fix the registered message because a future version will consider this an error without "
                 "the 'NoParameterValidation' flag.");
}

void MessageUsage::validate(Validators const& validators, std::string const& value, bool force)
{
    std::string combined;
    for (auto const& validator : validators) {
        try {
            validator->validate(value, force);
            return;
        } catch (ValidationError const& e) {
            if (!combined.empty())
                combined += " OR ";
            combined += e.message();
        }
    }
    if (!validators.empty())
        ThrowException(ValidationError(combined, "Validation", 122), __PRETTY_FUNCTION__, __LINE__);
}

// ---- descriptions

void MessageUsage::describeMessages(StringParams& out) const
{
    for (auto const& [name, entry] : _messages)
        describeMessage(name, out, false);
}

void MessageUsage::describeMessage(net::MsgName const& name, StringParams& out, bool full) const
{
    Message const& entry = find(name);
    if (entry.flags & HiddenMessage)
        return;
    std::string text;
    if (full) {
        text += entry.description + "\nsecurity.roles: " + entry.roles + "\n";
        if (!entry.params.empty())
            text += fi18n("parameters") + ":\n";
    }
    for (auto const& param : entry.params) {
        if (param.flags & Hidden)
            continue;
        bool const optional = param.flags & Optional;
        if (!full) {
            text += " ";
            if (optional)
                text += "[";
            text += param.name + ":<" + getType(param.type) + ">";
            if (optional)
                text += "]";
            continue;
        }
        text += "   " + param.name + " - <" + getType(param.type);
        if (optional)
            text += ", " + fi18n("optional");
        for (auto const& validator : param.validators)
            text += ", {" + std::string(validator->name()) + ":" + validator->description() + "}";
        text += "> " + param.description + "\n";
    }
    out.add(name.name(), text);
}

void MessageUsage::describeMessageParameters(net::MsgName const& name, StringParams& out) const
{
    Message const& entry = find(name);
    for (auto const& param : entry.params) {
        if (param.flags & Hidden)
            continue;
        std::string text = "<" + getType(param.type);
        if (param.flags & Optional)
            text += ", " + fi18n("optional");
        for (auto const& validator : param.validators)
            text += ", {" + std::string(validator->name()) + ":" + validator->description() + "}";
        text += "> " + param.description;
        out.add(param.name, text);
    }
}

} // namespace zt

namespace zt {

void MessageUsage::describeParameter(MessageParam const& param, XmlDocument* doc)
{
    XmlElement* const element = doc->pushElement("parameter");
    element->createAttribute("name").setValue(param.name);
    element->createAttribute("type").setValue(getType(param.type));
    element->createAttribute("optional").setValue((param.flags & Optional) ? "true" : "false");
    if (!param.description.empty())
        doc->papElement("description")->setValue(param.description);
    for (auto const& validator : param.validators)
        validator->describe(doc);
    doc->pop();
}

void MessageUsage::describeMessages(XmlDocument* doc) const
{
    doc->pushElement("messages");
    for (auto const& [name, entry] : _messages)
        describeMessage(name, doc, false);
    doc->pop();
}

void MessageUsage::describeMessage(net::MsgName const& name, XmlDocument* doc, bool full) const
{
    Message const& entry = find(name);
    if (entry.flags & HiddenMessage)
        return;
    doc->pushElement("message")->createAttribute("name").setValue(name.name());
    if (full) {
        doc->papElement("description")->setValue(entry.description);
        describeRoles(entry.roles, doc);
    }
    for (auto const& param : entry.params)
        if (!(param.flags & Hidden))
            describeParameter(param, doc);
    doc->pop();
}

void MessageUsage::describeMessageParameters(net::MsgName const& name, XmlDocument* doc) const
{
    Message const& entry = find(name);
    doc->pushElement("parameters");
    for (auto const& param : entry.params)
        if (!(param.flags & Hidden))
            describeParameter(param, doc);
    doc->pop();
}

} // namespace zt
