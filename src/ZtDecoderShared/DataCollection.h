#pragma once

// The least form of a data collection as the pipeline sees it: the assembler database of the
// collection and its meta-key language. The index engine completes it.

#include <string>

namespace zt {

class AssemblerDatabase;
class Language;

class DataCollection {
public:
    DataCollection(std::string name, AssemblerDatabase* database, Language* language)
        : _name(std::move(name)), _database(database), _language(language)
    {
    }
    virtual ~DataCollection() = default;

    std::string const& getName() const { return _name; }
    AssemblerDatabase* getDatabase() const { return _database; }
    Language* getLanguage() const { return _language; }

private:
    std::string _name;
    AssemblerDatabase* _database;
    Language* _language;
};

} // namespace zt
