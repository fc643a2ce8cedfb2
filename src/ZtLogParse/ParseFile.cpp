#include "ZtLogParse/ParseFile.h"

#include "ZtCore/ProcessUtils.h"
#include "ZtUtils/Values/Validation.h"

#include <charconv>

namespace zt::lumivane {

ParseFile::ParseFile(std::string type, std::string category, std::string friendly, VariableMapBase* variables,
                     bool legacy, std::filesystem::path file, LuaState* lua)
    : _file(std::move(file)),
      _type(std::move(type)),
      _category(std::move(category)),
      _friendly(std::move(friendly)),
      _legacy(legacy),
      _variables(variables),
      _lua(lua)
{
}

ParseFile::~ParseFile() = default;

VariableType const* ParseFile::variable(std::string const& name) const
{
    return _variables ? _variables->find(name) : nullptr;
}

VariableType const* ParseFile::variable(std::size_t index) const
{
    return _variables->find(index);
}

FileDefinitions::FileDefinitions(LookupPtr lookup, VariableMapBase* variables)
    : _lookup(std::move(lookup)), _variables(variables)
{
}

FileDefinitions::~FileDefinitions() = default;

MessageDefinition const* FileDefinitions::message(std::string const& id) const
{
    if (auto const found = _replaceMap.find(id); found != _replaceMap.end())
        return found->second;
    if (auto const found = _messageMap.find(id); found != _messageMap.end())
        return found->second;
    return nullptr;
}

ParseFile const* FileDefinitions::getFileFromDeviceType(std::string const& type) const
{
    if (type.empty())
        return nullptr;
    auto const found = _deviceTypes.find(type);
    return found == _deviceTypes.end() ? nullptr : found->second;
}

bool orderParseFile(ParseFile const* a, ParseFile const* b)
{
    return a->type() < b->type();
}

bool convertToBool(std::string const& text, bool& output)
{
    try {
        Validation::Bool()->validate(text);
        output = convertBool(text);
        return true;
    } catch (...) {
        return false;
    }
}

bool convertToUInt(std::string const& text, std::uint16_t& output)
{
    std::uint16_t value = 0;
    auto const result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return false;
    output = value;
    return true;
}

} // namespace zt::lumivane
