#include "ZtData/Language/CorrLang.h"

#include "ZtCore/Assert.h"

namespace zt {

std::vector<LanguageKey> InstanceKey::keys() const
{
    if (auto const* pair = std::get_if<1>(&_keys)) {
        return {pair->first, pair->second};
    }
    return {std::get<0>(_keys)};
}

CorrRules::CorrRules(std::shared_ptr<CorrLang> corlang) : _corlang(std::move(corlang))
{
    ZtAssert(_corlang != nullptr);
}

} // namespace zt
