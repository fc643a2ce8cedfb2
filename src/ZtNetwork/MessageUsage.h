#pragma once

// A node's message catalogue: the messages it answers with description, roles and flags, their
// declared parameters with type, flags, aliases and validators, and the validation that every request
// passes before its handler reads the parameters.

#include "ZtNetwork/MsgName.h"

#include "ZtCore/StringParams.h"
#include "ZtUtils/Values/Validation.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

class FolderNode;
class MsgPack;
class ServerNode;
class XmlDocument;

namespace net {
class Message;
}

class MessageUsage {
public:
    // Message flags.
    static constexpr std::int32_t HiddenMessage = 1;
    static constexpr std::int32_t NoParameterValidation = 2;
    static constexpr std::int32_t StrictParameterValidation = 4;
    // Parameter flags.
    static constexpr std::uint32_t Optional = 1;
    static constexpr std::uint32_t CanBeEmpty = 2;
    static constexpr std::uint32_t Hidden = 4;
    // Parameter type codes.
    enum Type : std::uint32_t {
        TypeString = 0,
        TypeBool = 1,
        TypeDateTime = 2,
        TypeSize = 3,
        TypeUInt32 = 4,
        TypeInt32 = 5,
        TypeUInt64 = 6,
        TypeInt64 = 7,
        TypeFile = 8,
    };

    using Validators = std::vector<ValidationPtr>;
    using Converter = std::function<std::string(std::string const&, MsgPack)>;

    struct MessageParam {
        MessageParam(std::string name_, std::string description_, std::uint32_t type_, std::uint32_t flags_)
            : name(std::move(name_)), description(std::move(description_)), flags(flags_), type(type_)
        {
        }
        std::string name;
        std::string description;
        std::uint32_t flags = 0;
        std::uint32_t type = 0;
        Validators validators;
    };

    struct Message {
        net::MsgName name;
        std::string description;
        std::int32_t flags = 0;
        std::vector<MessageParam> params;
        std::map<std::string, std::string> aliases;
        std::string roles;
    };

    // A view of a manual text compiled into the service; it lives as long as the process.
    struct MarkdownConstant {
        template <std::size_t N>
        MarkdownConstant(char const (&text)[N]) : view(text, N)
        {
        }
        std::string_view view;
    };

    void setOwner(std::weak_ptr<ServerNode> owner) { _owner = std::move(owner); }

    void addMessage(net::MsgName const& name, std::string const& roles, std::string const& description,
                    std::int32_t flags);
    void removeMessage(net::MsgName const& name);
    void copyMessage(net::MsgName const& source, net::MsgName const& target, std::int32_t flags);
    bool hasMessage(net::MsgName const& name) const { return _messages.count(name) != 0; }
    // spec is the name followed by its aliases, separated by ','.
    void addParameter(net::MsgName const& name, std::string const& spec, std::string const& description,
                      std::uint32_t type, std::uint32_t flags);
    bool hasParameter(net::MsgName const& name, std::string const& parameter) const;
    void removeParameter(net::MsgName const& name, std::string const& parameter, bool mustExist);
    void addValidation(net::MsgName const& name, std::string const& parameter, ValidationPtr validation);

    static std::string getType(std::uint32_t type);
    Validators getValidators(net::MsgName const& name, std::string const& parameter) const;
    void copyParameters(net::MsgName const& name, StringParams const& in, StringParams& out) const;
    std::string getRoles(net::MsgName const& name) const;
    void setRoles(net::MsgName const& name, std::string const& roles);
    // Every distinct non-empty alternative of every message, sorted, joined with ",".
    std::string getRoles() const;
    void getRoles(net::MsgName const& name, XmlDocument* doc) const;
    void getRoles(XmlDocument* doc) const;
    static void describeRoles(std::string const& roles, XmlDocument* doc);
    // Replaces "#INHERIT" with the roles the folder defines for the node type and message. Empty
    // alternatives are dropped: an empty alternative would otherwise be met by every caller.
    void updateInheritedRoles(std::shared_ptr<FolderNode> const& folder, std::string const& type);
    // A "#INHERIT" left behind is a programming error (ZtAssert).
    void validateNoInheritedRoles() const;
    // The role list with each "#INHERIT" replaced by inherited() and empty alternatives dropped.
    static std::string resolveInherited(std::string const& roles, std::function<std::string()> const& inherited);

    // Manual pages: one section per message under its lower-case name, the overview under "".
    void parseManPage(char const* text, std::size_t length);
    void setManPage(std::string const& name, MarkdownConstant text);
    std::string getManPage(std::string const& name) const;
    void getManPage(XmlDocument* doc, std::string const& name) const;

    void setDescription(std::string description) { _description = std::move(description); }
    std::string const& getDescription() const { return _description; }
    void setExtraHelp(StringParams help) { _extraHelp = std::move(help); }
    void addExtraHelp(StringParams const& help) { _extraHelp.add(help); }
    StringParams const& getExtraHelp() const { return _extraHelp; }

    // Reads the request's parameters into params (a parameter list as it is, a MessagePack map
    // converted), renames aliases, and checks them against the catalogue.
    void validate(net::Message const& request, StringParams& params, Converter const& converter) const;
    void validate(net::MsgName const& name, StringParams& params) const;
    // Passes when one of the validators accepts the value (or there are none).
    static void validate(Validators const& validators, std::string const& value, bool force);

    // Short and full text descriptions, appended as (name, text) pairs.
    void describeMessages(StringParams& out) const;
    void describeMessage(net::MsgName const& name, StringParams& out, bool full) const;
    void describeMessageParameters(net::MsgName const& name, StringParams& out) const;
    void describeMessages(XmlDocument* doc) const;
    void describeMessage(net::MsgName const& name, XmlDocument* doc, bool full) const;
    void describeMessageParameters(net::MsgName const& name, XmlDocument* doc) const;

private:
    Message const& find(net::MsgName const& name) const;
    Message& find(net::MsgName const& name);
    static void checkType(MessageParam const& param, std::string const& value);
    Message const& findForRoles(net::MsgName const& name) const;
    static void describeParameter(MessageParam const& param, XmlDocument* doc);

    std::weak_ptr<ServerNode> _owner;
    std::map<net::MsgName, Message> _messages;
    std::string _description;
    StringParams _extraHelp;
    std::map<net::MsgName, std::string_view> _manPages;
};

} // namespace zt
