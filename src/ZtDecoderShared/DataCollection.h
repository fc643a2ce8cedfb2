#pragma once

// The least form of a data collection as the pipeline sees it: the assembler database of the
// collection, its meta-key language, its correlation language and its index engine (none when
// the collection has no index). The index engine completes it.

#include <memory>
#include <string>
#include <utility>

namespace zt {

class AssemblerDatabase;
class CorrLang;
class Language;
class MetaIndexEngine;

class DataCollection {
public:
    /// The collection refers to a database that lives elsewhere.
    DataCollection(std::string name, AssemblerDatabase* database, Language* language)
        : _name(std::move(name)), _database(database, [](AssemblerDatabase*) {}), _language(language)
    {
    }
    /// The collection shares the ownership of its database and index.
    DataCollection(std::string name, std::shared_ptr<AssemblerDatabase> database, Language* language,
                   std::shared_ptr<MetaIndexEngine> index)
        : _name(std::move(name)), _database(std::move(database)), _language(language), _index(std::move(index))
    {
    }
    virtual ~DataCollection() = default;

    std::string const& getName() const { return _name; }
    AssemblerDatabase* getDatabase() const { return _database.get(); }
    std::shared_ptr<AssemblerDatabase> const& getDatabasePtr() const { return _database; }
    Language* getLanguage() const { return _language; }
    /// Empty until set; the correlation stage takes its meta-key language from it.
    std::shared_ptr<CorrLang> getCorrLang() const { return _corrLang; }
    void setCorrLang(std::shared_ptr<CorrLang> corrLang) { _corrLang = std::move(corrLang); }
    /// The collection's index engine; empty when the collection has no index.
    std::shared_ptr<MetaIndexEngine> const& getIndex() const { return _index; }
    void setIndex(std::shared_ptr<MetaIndexEngine> index) { _index = std::move(index); }

private:
    std::string _name;
    std::shared_ptr<AssemblerDatabase> _database;
    Language* _language;
    std::shared_ptr<CorrLang> _corrLang;
    std::shared_ptr<MetaIndexEngine> _index;
};

/// The collection's database, or none for a missing collection.
inline AssemblerDatabase* databaseOf(DataCollection const* collection)
{
    return collection != nullptr ? collection->getDatabase() : nullptr;
}

} // namespace zt
