#pragma once

// The least form of a data collection as the pipeline sees it: the assembler database of the
// collection, its meta-key language and its correlation language. The index engine completes it.

#include <memory>
#include <string>

namespace zt {

class AssemblerDatabase;
class CorrLang;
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
    /// Empty until set; the correlation stage takes its meta-key language from it.
    std::shared_ptr<CorrLang> getCorrLang() const { return _corrLang; }
    void setCorrLang(std::shared_ptr<CorrLang> corrLang) { _corrLang = std::move(corrLang); }

private:
    std::string _name;
    AssemblerDatabase* _database;
    Language* _language;
    std::shared_ptr<CorrLang> _corrLang;
};

} // namespace zt
