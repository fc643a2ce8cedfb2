#pragma once

#include "ZtData/Language/LanguageKey.h"
#include "ZtUtils/Values/ZtVariant.h"

namespace zt {

// A key with the value format the language gives it.
struct LanguageKeyFormat {
    LanguageKey key;
    ZtVariantFormat format;

    LanguageKeyFormat() noexcept : format(ZtVariantFormat(0)) {}
    LanguageKeyFormat(uint64_t hi, uint64_t lo, ZtVariantFormat f) : key(hi, lo), format(f) {}
    LanguageKeyFormat(ztuint128 handle, ZtVariantFormat f) : key(handle), format(f) {}
    LanguageKeyFormat(LanguageKeyFormat const&) = default;
    LanguageKeyFormat& operator=(LanguageKeyFormat const&) = default;

    ZtVariantFormat getFormat() const noexcept { return format; }
};

} // namespace zt
