#pragma once

// Validators of configuration values and message parameters: each decides whether a new text is
// acceptable and describes what it allows (as a MessagePack map or inside an XML document) so that a
// client can check values itself. Validators are shared between many values and threads, so a check
// never changes its validator.

#include "ZtCore/Exception.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

class MsgPack;
class XmlDocument;

// A value refused by a validator.
class ValidationError : public Exception {
public:
    ValidationError(std::string const& message, std::string const& module, int code) : Exception(message, module, code)
    {
    }
};

class Validation {
public:
    virtual ~Validation();

    // The machine name, e.g. "length".
    virtual std::string_view name() const = 0;
    // The translated description of what is allowed.
    virtual std::string description() const = 0;
    // A map of "type" and "description", plus "verifyTest" for validators with test data.
    virtual MsgPack describe() const;
    // The description as one "validator" element with the attributes "type" and "description",
    // appended below the document's open element (or made the document element).
    virtual void describe(XmlDocument* doc) const;
    // Returns when the text is acceptable; throws ValidationError otherwise.
    virtual void validate(std::string const& value) const = 0;
    // The flag relaxes validators that check against live state; the base form ignores it.
    virtual void validate(std::string const& value, bool flag) const;

    static std::string_view nameKeyword() { return "type"; }
    static std::string_view descriptionKeyword() { return "description"; }
    static std::string_view verifyKeyword() { return "verifyTest"; }

    // Process-wide shared validators: the text must not be empty; the text must be a boolean.
    static std::shared_ptr<Validation> NotEmpty();
    static std::shared_ptr<Validation> Bool();
};

using ValidationPtr = std::shared_ptr<Validation>;
using Validations = std::vector<ValidationPtr>;

// The length in bytes lies between a minimum and a maximum, both inclusive.
class LengthValidation : public Validation {
public:
    LengthValidation(std::uint64_t minimum, std::uint64_t maximum);

    std::string_view name() const override;
    std::string description() const override;
    MsgPack describe() const override;
    using Validation::describe;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    std::uint64_t _minimum;
    std::uint64_t _maximum;
};

// Every byte is one of the allowed characters; the empty text is accepted.
class ValidCharsValidation : public Validation {
public:
    explicit ValidCharsValidation(std::string allowed);

    std::string_view name() const override;
    std::string description() const override;
    MsgPack describe() const override;
    using Validation::describe;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    std::string _allowed;
};

// A file or directory path free of the forbidden characters that exists, or is created as a directory
// when createDirectories is set.
class FileValidation : public Validation {
public:
    FileValidation(bool createDirectories, bool allowEmpty, std::string forbidden);

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    bool _createDirectories;
    bool _allowEmpty;
    std::string _forbidden;
};

// The items of a separated list (empty items kept), shown joined by "|" and described as an array.
class StringListValidation : public Validation {
public:
    MsgPack describe() const override;
    using Validation::describe;

protected:
    StringListValidation(std::string const& list, char separator);
    bool isItem(std::string const& value) const;

    std::vector<std::string> _items;
    std::string _display;
};

// Exactly one of the items of a separated list (empty items kept), compared case-sensitively.
class StringEnumValidation : public StringListValidation {
public:
    StringEnumValidation(std::string const& list, char separator);

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;
};

// One or more items of a separated list, joined by the same separator, in any order and repeated.
class StringEnumBitmaskValidation : public StringListValidation {
public:
    StringEnumBitmaskValidation(std::string const& list, char separator);

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    char _separator;
};

// Exactly one of a fixed set of literals; the validator keeps views of them, so they must outlive it
// (string literals do).
std::shared_ptr<Validation> NewStaticEnumValidation(std::initializer_list<char const*> literals);

// A caller-supplied check that refuses by throwing; its exception passes through unchanged. An empty
// callback accepts every text.
class FunctionValidation : public Validation {
public:
    using Callback = std::function<void(std::string const&)>;

    explicit FunctionValidation(Callback callback);
    FunctionValidation(Callback callback, std::string description, std::string name = "function");

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    Callback _callback;
    std::string _description;
    std::string _name;
};

} // namespace zt
