#pragma once

// The data-collection facade as the parse stage sees it: a collection's meta key language.
// The index engine fills in the rest.

#include "ZtUtils/IndexedMap.h"

#include <memory>
#include <string>
#include <utility>

namespace zt {

class Language;

class DataCollection {
public:
    explicit DataCollection(std::shared_ptr<Language> language = {}) : _language(std::move(language)) {}
    virtual ~DataCollection() = default;

    std::shared_ptr<Language> getLanguage() const { return _language; }

private:
    std::shared_ptr<Language> _language;
};

/// The collections by name, the default collection at index 0.
using DataCollectionMap = IndexedMap<std::string, DataCollection*, unsigned char>;

} // namespace zt
