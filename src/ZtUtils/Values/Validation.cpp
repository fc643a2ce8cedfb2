#include "ZtUtils/Values/Validation.h"

#include "ZtCore/Splitter.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/FlattenToString.h"
#include "ZtUtils/Xml/MsgPackToXml.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace zt {

namespace {

char const VALIDATION_MODULE[] = "Validation";
constexpr int CODE = 122;

[[noreturn]] void refuseValidation(std::string const& message, char const* function, int line)
{
    ThrowException(ValidationError(message, VALIDATION_MODULE, CODE), function, line);
}

MsgPack describeWith(Validation const& validation, MsgPack verifyTest)
{
    MsgPack::object map;
    map.emplace(MsgPack(Validation::nameKeyword()), MsgPack(validation.name()));
    map.emplace(MsgPack(Validation::descriptionKeyword()), MsgPack(validation.description()));
    map.emplace(MsgPack(Validation::verifyKeyword()), std::move(verifyTest));
    return MsgPack(std::move(map));
}

template <class Items>
MsgPack stringArray(Items const& items)
{
    MsgPack::array array;
    array.reserve(items.size());
    for (auto const& item : items)
        array.emplace_back(std::string_view(item));
    return MsgPack(std::move(array));
}

std::vector<std::string> splitList(std::string const& list, char separator)
{
    Splitter const fields(list, separator);
    std::vector<std::string> items;
    items.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        items.push_back(fields[i]);
    return items;
}

// Items joined with "|", empty items kept (a,,b shows as a||b).
std::string displayText(std::vector<std::string> const& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            text += '|';
        text += items[i];
    }
    return text;
}

bool equalsIgnoringCase(std::string const& text, std::string_view word)
{
    return std::equal(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

class NotEmptyValidation : public Validation {
public:
    std::string_view name() const override { return "not-empty"; }
    std::string description() const override { return i18n("Value cannot be empty"); }
    void validate(std::string const& value) const override
    {
        if (value.empty())
            refuseValidation(description(), __PRETTY_FUNCTION__, __LINE__);
    }
    using Validation::validate;
};

class BoolValidation : public Validation {
public:
    std::string_view name() const override { return "bool"; }
    std::string description() const override
    {
        return fi18n("The value must be one of the following acceptable boolean values: %1%",
                     "0,1,yes,no,true,false,on,off");
    }
    MsgPack describe() const override
    {
        static char const* const words[] = {"0", "1", "yes", "no", "true", "false", "on", "off"};
        return describeWith(*this, stringArray(std::vector<std::string_view>(std::begin(words), std::end(words))));
    }
    using Validation::describe;

    void validate(std::string const& value) const override
    {
        if (value.empty())
            refuseValidation(i18n("An empty string is not an accepted boolean value"), __PRETTY_FUNCTION__, __LINE__);
        if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // Any number that fits 32 bits counts, not only 0 and 1.
            std::uint64_t number = 0;
            for (char const c : value) {
                number = number * 10 + std::uint64_t(c - '0');
                if (number > std::numeric_limits<std::uint32_t>::max())
                    refuseValidation(fi18n("Value '%1%' is not a valid unsigned integer", value), __PRETTY_FUNCTION__,
                           __LINE__);
            }
            return;
        }
        for (std::string_view word : {"on", "off", "yes", "no", "true", "false"}) {
            if (equalsIgnoringCase(value, word))
                return;
        }
        refuseValidation(fi18n("Value %1% is not an accepted boolean value", value), __PRETTY_FUNCTION__, __LINE__);
    }
    using Validation::validate;
};

class StaticEnumValidation : public Validation {
public:
    explicit StaticEnumValidation(std::initializer_list<char const*> literals)
        : _items(literals.begin(), literals.end())
    {
        std::sort(_items.begin(), _items.end());
        _display = flattenToString(_items.begin(), _items.end(), "|");
    }

    std::string_view name() const override { return "enum-one"; }
    std::string description() const override
    {
        return fi18n("The value must be one of the following: %1%", _display);
    }
    MsgPack describe() const override { return describeWith(*this, stringArray(_items)); }
    using Validation::describe;

    void validate(std::string const& value) const override
    {
        if (!std::binary_search(_items.begin(), _items.end(), std::string_view(value)))
            refuseValidation("The value '" + value + "' is invalid, must be one of the values '" + _display + "'",
                   __PRETTY_FUNCTION__, __LINE__);
    }
    using Validation::validate;

private:
    std::vector<std::string_view> _items;
    std::string _display;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Validation

Validation::~Validation() = default;

MsgPack Validation::describe() const
{
    MsgPack::object map;
    map.emplace(MsgPack(nameKeyword()), MsgPack(name()));
    map.emplace(MsgPack(descriptionKeyword()), MsgPack(description()));
    return MsgPack(std::move(map));
}

void Validation::describe(XmlDocument* doc) const
{
    msgpack::toXml(describe(), doc);
    // The element just made is the last child of the open element, or of the document.
    XmlNode* const parent = doc->stackSize() != 0 ? &doc->top() : static_cast<XmlNode*>(doc);
    XmlNode* const made = parent->getChildNode(parent->getChildCount() - 1);
    auto* const element = dynamic_cast<XmlElement*>(made);
    if (element == nullptr || element->getNodeNameRef() != "object")
        ThrowException(LogicError("The description of validator " + std::string(name()) + " is not a map", VALIDATION_MODULE, CODE),
                       __PRETTY_FUNCTION__, __LINE__);
    element->setNodeName("validator");
    element->createAttribute("type") = std::string(name());
    element->createAttribute("description") = description();
    for (XmlNode* child : element->getChildNodes()) {
        if (child->getNodeNameRef() != "string")
            continue;
        XmlAttribute const* const key = child->getAttribute("value");
        if (key == nullptr)
            continue;
        std::string const keyText = key->getValue();
        if (keyText == nameKeyword() || keyText == descriptionKeyword())
            element->removeChild(child);
    }
}

void Validation::validate(std::string const& value, bool) const { validate(value); }

std::shared_ptr<Validation> Validation::NotEmpty()
{
    static std::shared_ptr<Validation> const instance = std::make_shared<NotEmptyValidation>();
    return instance;
}

std::shared_ptr<Validation> Validation::Bool()
{
    static std::shared_ptr<Validation> const instance = std::make_shared<BoolValidation>();
    return instance;
}

// ---------------------------------------------------------------------------------------------------------------
// LengthValidation

LengthValidation::LengthValidation(std::uint64_t minimum, std::uint64_t maximum) : _minimum(minimum), _maximum(maximum)
{
}

std::string_view LengthValidation::name() const { return "length"; }

std::string LengthValidation::description() const
{
    return fi18n("The value length must be between %1% and %2%, inclusive", _minimum, _maximum);
}

MsgPack LengthValidation::describe() const
{
    MsgPack::object bounds;
    bounds.emplace(MsgPack("lower"), MsgPack(_minimum));
    bounds.emplace(MsgPack("upper"), MsgPack(_maximum));
    return describeWith(*this, MsgPack(std::move(bounds)));
}

void LengthValidation::validate(std::string const& value) const
{
    if (value.size() < _minimum)
        refuseValidation(fi18n("Value length does not reach the minimum acceptable size of %1%", _minimum), __PRETTY_FUNCTION__,
               __LINE__);
    if (value.size() > _maximum)
        refuseValidation(fi18n("Value length exceeds the maximum acceptable size of %1%", _maximum), __PRETTY_FUNCTION__,
               __LINE__);
}

// ---------------------------------------------------------------------------------------------------------------
// ValidCharsValidation

ValidCharsValidation::ValidCharsValidation(std::string allowed) : _allowed(std::move(allowed)) {}

std::string_view ValidCharsValidation::name() const { return "chars"; }

std::string ValidCharsValidation::description() const
{
    return fi18n("The value can only contain the characters: %1%", _allowed);
}

MsgPack ValidCharsValidation::describe() const
{
    MsgPack::object chars;
    chars.emplace(MsgPack("chars"), MsgPack(_allowed));
    return describeWith(*this, MsgPack(std::move(chars)));
}

void ValidCharsValidation::validate(std::string const& value) const
{
    if (value.find_first_not_of(_allowed) != std::string::npos)
        refuseValidation(fi18n("The value '%1%' can only contain the characters '%2%'", value, _allowed), __PRETTY_FUNCTION__,
               __LINE__);
}

// ---------------------------------------------------------------------------------------------------------------
// FileValidation

FileValidation::FileValidation(bool createDirectories, bool allowEmpty, std::string forbidden)
    : _createDirectories(createDirectories), _allowEmpty(allowEmpty), _forbidden(std::move(forbidden))
{
}

std::string_view FileValidation::name() const { return "file"; }

std::string FileValidation::description() const
{
    return i18n("The file or directory must exist or be creatable on the system");
}

void FileValidation::validate(std::string const& value) const
{
    // Characters are checked before anything touches the file system.
    auto const bad = value.find_first_of(_forbidden);
    if (bad != std::string::npos)
        refuseValidation(fi18n("File path '%1%' has invalid character '%2%'", value, value[bad]), __PRETTY_FUNCTION__, __LINE__);
    if (value.empty() && _allowEmpty)
        return;
    // The file system would see only the text before a NUL byte: a shorter path than the one stored.
    if (value.find('\0') != std::string::npos)
        refuseValidation(fi18n("File path '%1%' is not a valid path", value), __PRETTY_FUNCTION__, __LINE__);
    if (_createDirectories) {
        try {
            File(value, File::NO_SIZE).createDirectories();
        } catch (std::exception const&) {
            refuseValidation(fi18n("File path '%1%' is not a valid path", value), __PRETTY_FUNCTION__, __LINE__);
        }
    }
    if (!File(value, File::NO_SIZE).exists())
        refuseValidation(fi18n("File path '%1%' does not exist", value), __PRETTY_FUNCTION__, __LINE__);
}

// ---------------------------------------------------------------------------------------------------------------
// StringListValidation

StringListValidation::StringListValidation(std::string const& list, char separator)
    : _items(splitList(list, separator)), _display(displayText(_items))
{
}

MsgPack StringListValidation::describe() const { return describeWith(*this, stringArray(_items)); }

bool StringListValidation::isItem(std::string const& value) const
{
    return std::find(_items.begin(), _items.end(), value) != _items.end();
}

// ---------------------------------------------------------------------------------------------------------------
// StringEnumValidation

StringEnumValidation::StringEnumValidation(std::string const& list, char separator)
    : StringListValidation(list, separator)
{
}

std::string_view StringEnumValidation::name() const { return "enum-one"; }

std::string StringEnumValidation::description() const
{
    return fi18n("The value must be one of the following: %1%", _display);
}

void StringEnumValidation::validate(std::string const& value) const
{
    if (!isItem(value))
        refuseValidation(fi18n("The value '%1%' is invalid, must be one of the values '%2%'", value, _display),
               __PRETTY_FUNCTION__, __LINE__);
}

// ---------------------------------------------------------------------------------------------------------------
// StringEnumBitmaskValidation

StringEnumBitmaskValidation::StringEnumBitmaskValidation(std::string const& list, char separator)
    : StringListValidation(list, separator), _separator(separator)
{
}

std::string_view StringEnumBitmaskValidation::name() const { return "enum-any"; }

std::string StringEnumBitmaskValidation::description() const
{
    return fi18n("The value must be one or more of the following: %1%", _display);
}

void StringEnumBitmaskValidation::validate(std::string const& value) const
{
    for (std::string const& part : splitList(value, _separator)) {
        if (!isItem(part))
            refuseValidation(fi18n("The value '%1%' is invalid, it may only contain these values '%2%'", value, _display),
                   __PRETTY_FUNCTION__, __LINE__);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// NewStaticEnumValidation

std::shared_ptr<Validation> NewStaticEnumValidation(std::initializer_list<char const*> literals)
{
    return std::make_shared<StaticEnumValidation>(literals);
}

// ---------------------------------------------------------------------------------------------------------------
// FunctionValidation

FunctionValidation::FunctionValidation(Callback callback) : FunctionValidation(std::move(callback), std::string()) {}

FunctionValidation::FunctionValidation(Callback callback, std::string description, std::string name)
    : _callback(std::move(callback)), _description(std::move(description)), _name(std::move(name))
{
}

std::string_view FunctionValidation::name() const { return _name; }

std::string FunctionValidation::description() const { return _description; }

void FunctionValidation::validate(std::string const& value) const
{
    if (_callback)
        _callback(value);
}

} // namespace zt
