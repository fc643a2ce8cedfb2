#include "ZtLogParse/StructuredEvent.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtProtoBuf/virello.pb.h"

namespace zt::lumivane {

namespace structs = com::ybn::kestrovane::tobren::structs;

structs::Variant const* findEntry(std::string const& name, structs::Dictionary const& dictionary)
{
    for (auto const& entry : dictionary.entry()) {
        if (entry.key() == name) {
            return &entry.value();
        }
    }
    return nullptr;
}

CharRange getStructuredMatchVariable(std::string const& name, com::ybn::kestrovane::tobren::virello::Event const& event)
{
    for (structs::Dictionary const* dictionary : {&event.content_meta(), &event.collection_meta()}) {
        structs::Variant const* const value = findEntry(name, *dictionary);
        if (value == nullptr) {
            continue;
        }
        if (value->format() != structs::Variant::Text) {
            ThrowException(LogicError(fi18n("The structured functor lookup must be of type StringParam"), "", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        std::string const& text = value->sval();
        return Ranges::trim(CharRange(text.data(), text.data() + text.size()));
    }
    return {};
}

} // namespace zt::lumivane
