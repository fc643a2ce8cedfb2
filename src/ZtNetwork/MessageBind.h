#pragma once

// Publishes a typed node operation as a management message: zt::MsgBinder::bind declares one
// parameter per argument in the node's catalogue and registers a handler that validates each request,
// turns its parameters into typed arguments (left to right), calls the operation, stores its result in
// the response and sends it. All dispatch on types happens at compile time.

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/StringParams.h"
#include "ZtStream/MsgPack.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <filesystem>
#include <string_view>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zt {

// Argument kinds besides a plain value: optional with the value-initialised default, optional as
// std::optional, optional and left out of the usage listings, and the requesting channel.
template <class T>
struct DefaultOptional {};
template <class T>
struct Hidden {};
struct PipeArgumentTag {};

namespace detail {

template <class T>
struct ParamTypeCode;
template <> struct ParamTypeCode<std::string> { static constexpr std::uint32_t value = MessageUsage::TypeString; };
template <> struct ParamTypeCode<bool> { static constexpr std::uint32_t value = MessageUsage::TypeBool; };
template <> struct ParamTypeCode<boost::posix_time::ptime> { static constexpr std::uint32_t value = MessageUsage::TypeDateTime; };
template <> struct ParamTypeCode<ByteSize> { static constexpr std::uint32_t value = MessageUsage::TypeSize; };
template <> struct ParamTypeCode<unsigned int> { static constexpr std::uint32_t value = MessageUsage::TypeUInt32; };
template <> struct ParamTypeCode<int> { static constexpr std::uint32_t value = MessageUsage::TypeInt32; };
template <> struct ParamTypeCode<unsigned long> { static constexpr std::uint32_t value = MessageUsage::TypeUInt64; };

// Catalogue flags of each descriptor kind.
template <class D>
struct KindFlags { static constexpr std::uint32_t value = 0; };
template <class T>
struct KindFlags<DefaultOptional<T>> { static constexpr std::uint32_t value = MessageUsage::Optional; };
template <class T>
struct KindFlags<std::optional<T>> { static constexpr std::uint32_t value = MessageUsage::Optional; };
template <class T>
struct KindFlags<Hidden<T>> { static constexpr std::uint32_t value = MessageUsage::Optional | MessageUsage::Hidden; };

} // namespace detail

// The description of one handler argument of plain value type T: name, description and an optional
// extra validation.
template <class D>
struct ParameterDescriptor {
    ParameterDescriptor(std::string name_, std::string description_, ValidationPtr validation_ = nullptr)
        : name(std::move(name_)), description(std::move(description_)), validation(std::move(validation_))
    {
    }

    // The name requests use: a name given with aliases ("name,alias") declares them in the catalogue,
    // whose validation renames them to this.
    std::string key() const { return name.substr(0, name.find(',')); }

    std::string name;
    std::string description;
    ValidationPtr validation;

    template <class Kind = D>
    void addToUsage(net::MsgName const& message, MessageUsage& usage) const
    {
        usage.addParameter(message, name, description, detail::ParamTypeCode<D>::value, detail::KindFlags<Kind>::value);
        if (validation)
            usage.addValidation(message, name, validation);
    }
};

// A reference to the text inside the validated list, valid for the call.
template <>
struct ParameterDescriptor<std::string const&> : ParameterDescriptor<std::string> {
    using ParameterDescriptor<std::string>::ParameterDescriptor;
};

template <class T>
struct ParameterDescriptor<DefaultOptional<T>> : ParameterDescriptor<T> {
    ParameterDescriptor(std::string name_, std::string description_, ValidationPtr validation_ = nullptr)
        : ParameterDescriptor<T>(std::move(name_), std::move(description_), std::move(validation_))
    {
    }
};

template <class T>
struct ParameterDescriptor<std::optional<T>> : ParameterDescriptor<T> {
    ParameterDescriptor(std::string name_, std::string description_, ValidationPtr validation_ = nullptr)
        : ParameterDescriptor<T>(std::move(name_), std::move(description_), std::move(validation_))
    {
    }
};

template <class T>
struct ParameterDescriptor<Hidden<T>> : ParameterDescriptor<std::optional<T>> {
    ParameterDescriptor(std::string name_, std::string description_, ValidationPtr validation_ = nullptr)
        : ParameterDescriptor<std::optional<T>>(std::move(name_), std::move(description_), std::move(validation_))
    {
    }
};

// Marks where the channel goes; declares nothing.
template <>
struct ParameterDescriptor<PipeArgumentTag> {
    ValidationPtr validation;
};

// Refuses a path that leaves `root` (absolute elsewhere, or climbing out with ".."), and an empty one.
// Text parameters that become file paths must carry it, or a validation like it.
class ConfinedPathValidation : public Validation {
public:
    explicit ConfinedPathValidation(std::filesystem::path root);

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    std::filesystem::path _root;
};

namespace detail {

// Plain kinds, extracted in MessageBind.cpp.
std::string ExtractArg(StringParams const& params, ChannelNodePtr channel, ParameterDescriptor<std::string> const& d);
std::string const& ExtractArg(StringParams const& params, ChannelNodePtr channel,
                              ParameterDescriptor<std::string const&> const& d);
bool ExtractArg(StringParams const& params, ChannelNodePtr channel, ParameterDescriptor<bool> const& d);
boost::posix_time::ptime ExtractArg(StringParams const& params, ChannelNodePtr channel,
                                    ParameterDescriptor<boost::posix_time::ptime> const& d);
ByteSize ExtractArg(StringParams const& params, ChannelNodePtr channel, ParameterDescriptor<ByteSize> const& d);
ChannelNodePtr ExtractArg(StringParams const& params, ChannelNodePtr channel,
                          ParameterDescriptor<PipeArgumentTag> const& d);

// Decimal numbers; a value that does not convert is refused (code 111, module "StringParams").
template <class T>
    requires(std::is_same_v<T, unsigned int> || std::is_same_v<T, int> || std::is_same_v<T, unsigned long>)
T ExtractArg(StringParams const& params, ChannelNodePtr, ParameterDescriptor<T> const& d)
{
    T value = 0;
    params.get(d.key(), value);
    return value;
}

template <class T>
T ExtractArg(StringParams const& params, ChannelNodePtr channel, ParameterDescriptor<DefaultOptional<T>> const& d)
{
    if (!params.exists(d.key()))
        return T();
    return ExtractArg(params, std::move(channel), static_cast<ParameterDescriptor<T> const&>(d));
}

template <class T>
std::optional<T> ExtractArg(StringParams const& params, ChannelNodePtr channel,
                            ParameterDescriptor<std::optional<T>> const& d)
{
    if (!params.exists(d.key()))
        return std::nullopt;
    return ExtractArg(params, std::move(channel), static_cast<ParameterDescriptor<T> const&>(d));
}

template <class T>
std::optional<T> ExtractArg(StringParams const& params, ChannelNodePtr channel, ParameterDescriptor<Hidden<T>> const& d)
{
    return ExtractArg(params, std::move(channel), static_cast<ParameterDescriptor<std::optional<T>> const&>(d));
}

// The arguments in descriptor order; braces evaluate the extractions strictly left to right.
template <class... D>
auto ParamsToArgs(StringParams const& params, ChannelNodePtr channel, ParameterDescriptor<D> const&... d)
{
    return std::tuple<decltype(ExtractArg(params, channel, d))...>{ExtractArg(params, channel, d)...};
}

inline void AddParameter(net::MsgName const&, MessageUsage&) {}

template <class D, class... Rest>
void AddParameter(net::MsgName const& name, MessageUsage& usage, ParameterDescriptor<D> const& d,
                  ParameterDescriptor<Rest> const&... rest)
{
    if constexpr (!std::is_same_v<D, PipeArgumentTag>)
        d.template addToUsage<D>(name, usage);
    AddParameter(name, usage, rest...);
}

template <class Node, class Target, class Tuple>
decltype(auto) InvokeTarget(Node& node, Target const& target, Tuple&& args)
{
    // Elements go as lvalues, so a parameter may also be a (non-const) reference to the argument.
    return std::apply(
        [&](auto&... a) -> decltype(auto) {
            if constexpr (std::is_member_function_pointer_v<Target>)
                return (node.*target)(a...);
            else
                return target(a...);
        },
        args);
}

template <class R>
struct ResultPacker {
    template <class Node, class Target, class Tuple>
    static void pack(net::Message& response, Node& node, Target const& target, Tuple&& args)
    {
        if constexpr (std::is_void_v<R>) {
            InvokeTarget(node, target, std::forward<Tuple>(args));
            response.setResponseSuccess();
        } else if constexpr (std::is_convertible_v<R, std::string> && !std::is_same_v<std::decay_t<R>, MsgPack>) {
            response.setResponse(std::string(InvokeTarget(node, target, std::forward<Tuple>(args))),
                                 net::Flags::FLAG_STRING);
        } else {
            response.setResponse(InvokeTarget(node, target, std::forward<Tuple>(args)));
        }
    }
};

// A text that builds another type (a file path, say) is trusted only with a validation. The target's
// parameter types are known for member functions, function pointers and non-generic callables.
template <class F, class = void>
struct TargetArgs {
    using type = void;
};
template <class F>
struct TargetArgs<F, std::void_t<decltype(&F::operator())>> : TargetArgs<decltype(&F::operator())> {};
template <class R, class C, class... A>
struct TargetArgs<R (C::*)(A...), void> { using type = std::tuple<A...>; };
template <class R, class C, class... A>
struct TargetArgs<R (C::*)(A...) const, void> { using type = std::tuple<A...>; };
template <class R, class C, class... A>
struct TargetArgs<R (C::*)(A...) noexcept, void> { using type = std::tuple<A...>; };
template <class R, class C, class... A>
struct TargetArgs<R (C::*)(A...) const noexcept, void> { using type = std::tuple<A...>; };
template <class R, class... A>
struct TargetArgs<R (*)(A...), void> { using type = std::tuple<A...>; };

template <class D, class Parameter>
constexpr bool BuildsFromText = (std::is_same_v<D, std::string> || std::is_same_v<D, std::string const&>) &&
                                std::is_class_v<std::decay_t<Parameter>> &&
                                !std::is_same_v<std::decay_t<Parameter>, std::string> &&
                                !std::is_same_v<std::decay_t<Parameter>, std::string_view> &&
                                std::is_constructible_v<std::decay_t<Parameter>, std::string const&>;

[[noreturn]] void throwUnconfinedPath(net::MsgName const& message, std::string const& parameter);

template <class Target, class... D>
void RequireConfinedPaths(net::MsgName const& message, ParameterDescriptor<D> const&... d)
{
    using Args = typename TargetArgs<Target>::type;
    if constexpr (!std::is_void_v<Args>) {
        if constexpr (std::tuple_size_v<Args> == sizeof...(D)) {
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                auto check = [&](auto const& descriptor, auto built) {
                    if constexpr (decltype(built)::value) {
                        if (!descriptor.validation)
                            throwUnconfinedPath(message, descriptor.key());
                    }
                };
                (check(d, std::bool_constant<BuildsFromText<D, std::tuple_element_t<I, Args>>>()), ...);
                static_cast<void>(check);
            }(std::index_sequence_for<D...>());
        }
    }
}

} // namespace detail

class MsgBinder {
public:
    // Registers the message (strict parameter validation) and then declares its parameters. Node is a
    // ServerNode; Target a member function of it or a callable taking the arguments in descriptor
    // order. A parameter that becomes a file path must carry a validation.
    template <class Node, class Target, class... D>
    static void bind(Node& node, net::MsgName const& name, std::string const& roles, std::string const& description,
                     Target const& target, ParameterDescriptor<D> const&... descriptors)
    {
        detail::RequireConfinedPaths<Target>(name, descriptors...);
        auto handler = [&node, target, descriptors...](net::Message const& request, net::Message& response,
                                                        ChannelNodePtr channel) {
            StringParams params;
            node.getUsage().validate(request, params, MessageUsage::Converter());
            request.reply(response);
            auto args = detail::ParamsToArgs(params, channel, descriptors...);
            using Result = decltype(detail::InvokeTarget(node, target, args));
            detail::ResultPacker<Result>::pack(response, node, target, args);
            node.sendResponse(std::move(channel), response);
        };
        node.registerMessage(name, roles, description, std::move(handler), MessageUsage::StrictParameterValidation);
        detail::AddParameter(name, node.getUsage(), descriptors...);
    }
};

} // namespace zt
