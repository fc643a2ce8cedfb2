#pragma once

// Typed variables and meta selectors. A typed variable is an ordered list of value formats: a value
// fits when one of them matches, and the matching format files the parts of the value as captures.
// A meta selector moves the text of one capture (its source) into the meta variable chosen by which
// of its formats matches another capture (its target). Built while a device loads, then shared
// read-only by every parse thread; all per-parse state lives in the caller's TypeCaptures.

#include "ZtLogParse/TypedCaptures.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt::lumivane {

// The base of every value format.
class AbstractTypedVariable : public CaptureRecoder {
public:
    explicit AbstractTypedVariable(unsigned handles);
    AbstractTypedVariable(AbstractTypedVariable const&) = default;
    AbstractTypedVariable& operator=(AbstractTypedVariable const&) = delete;
    ~AbstractTypedVariable() override;

    // Whether the text has this format; a match records the format's captures.
    virtual bool match(CharRange const& value, TypeCaptures& captures) const = 0;
    // A one-line description of the format.
    virtual std::ostream& stream(std::ostream& os) const = 0;
    // A copy; null for formats that are only ever shared.
    virtual std::shared_ptr<AbstractTypedVariable> duplicate() const { return nullptr; }

    std::uint16_t order() const { return m_order; }
    void setOrder(std::uint16_t order) { m_order = order; }
    bool requiresMatch() const { return m_requireMatch; }
    void setRequireMatch(bool require) { m_requireMatch = require; }
    // A copy of an overridable format, else null.
    std::shared_ptr<AbstractTypedVariable> clone() const;
    // Precedence: an ordered format comes before an unordered one, a smaller order before a larger.
    bool operator<(AbstractTypedVariable const& other) const;

    // Precedence of two orders, 0 meaning none.
    static bool precedes(std::uint16_t a, std::uint16_t b) { return a != 0 && (b == 0 || a < b); }

private:
    std::uint16_t m_order = 0;
    bool m_requireMatch = true;
};

std::ostream& operator<<(std::ostream& os, AbstractTypedVariable const& format);

// A format that records at most one value, at capture index 0.
class SingleCaptureType : public AbstractTypedVariable {
public:
    SingleCaptureType() : AbstractTypedVariable(1) {}
};

// The named list of formats of a typed variable, a data type or a selector, in precedence order.
class FormatTypeCollection {
public:
    struct Entry {
        std::shared_ptr<AbstractTypedVariable> m_format;
        bool m_requireMatch = true;
        std::uint32_t m_captureIndex = 0;
        // The order this collection gave the format: a format shared by several collections keeps
        // each collection's list independent of the others.
        std::uint16_t m_order = 0;
    };

    explicit FormatTypeCollection(std::string name);
    FormatTypeCollection(FormatTypeCollection const&) = default;
    FormatTypeCollection(FormatTypeCollection&&) = default;
    FormatTypeCollection& operator=(FormatTypeCollection&&) = default;
    virtual ~FormatTypeCollection();

    std::string const& name() const { return m_name; }
    std::vector<Entry> const& formats() const { return m_formats; }
    // Appends the format; a non-zero order also becomes the format's own and re-sorts the list
    // (stably: equal orders keep the order they were added in).
    void addFormatType(std::shared_ptr<AbstractTypedVariable> const& format, std::uint16_t order,
                       std::uint32_t captureIndex);

protected:
    std::string m_name;
    std::vector<Entry> m_formats;
};

// One typed variable of one device.
class TypedVariable : public FormatTypeCollection {
public:
    TypedVariable(std::string device, std::string name);
    TypedVariable(TypedVariable&&) = default;
    TypedVariable& operator=(TypedVariable&&) = default;

    std::string const& device() const { return m_device; }
    // Trims the value in place, then tries the formats in order. A format that does not match leaves
    // no captures behind; one that matches but ends on a scan request lets the next format try too.
    // An empty list never matches.
    bool match(CharRange& value, TypeCaptures& captures) const;

private:
    std::string m_device;
};

// The typed variables of one device file, by variable name.
class DeviceTypedVariables {
public:
    using Map = std::map<std::string, TypedVariable, std::less<>>;

    explicit DeviceTypedVariables(std::string device = {});

    std::string const& deviceName() const { return m_device; }
    // Variables already created keep the name they were made with.
    void setDeviceName(std::string const& name) { m_device = name; }
    // Adds a format to the variable (created on first use); an empty name does nothing.
    void addVarType(std::string const& name, std::shared_ptr<AbstractTypedVariable> const& format,
                    std::uint16_t order);
    bool isTyped(std::string_view name) const { return m_variables.find(name) != m_variables.end(); }
    TypedVariable const* find(std::string_view name) const;
    // True for a name without typed variable (nothing recorded).
    bool match(std::string_view name, CharRange& value, TypeCaptures& captures) const;
    std::size_t count() const { return m_variables.size(); }
    bool empty() const { return m_variables.empty(); }
    Map const& variables() const { return m_variables; }

private:
    Map m_variables;
    std::string m_device;
};

class MetaSelector;

// One side of a selector. The loader registers the target side on one capture index of a data type
// and the source side on another; whichever arrives second completes the pairing.
class SelectorSide : public AbstractTypedVariable, public TypeCapture {
public:
    explicit SelectorSide(MetaSelector const& selector);
    ~SelectorSide() override;

    // Runs parseCapture on the value.
    bool match(CharRange const& value, TypeCaptures& captures) const override;
    std::ostream& stream(std::ostream& os) const override;
    char const* getTypeName() const override;
    // Null (the pairing still lacks a side) succeeds; a complete pairing is the selector's result.
    bool resolveSelection(SelectionCapture const* selection, TypeCaptures& captures) const;
    MetaSelector const& selector() const { return m_selector; }

protected:
    MetaSelector const& m_selector;
};

// A selector: its name is the collection's name; each format's capture index names the meta
// variable the source text goes to when that format matches the target text.
class MetaSelector : public CaptureRecoder, public FormatTypeCollection {
public:
    MetaSelector(std::uint16_t id, std::string const& name);
    MetaSelector(MetaSelector const&) = delete;
    MetaSelector& operator=(MetaSelector const&) = delete;
    ~MetaSelector() override;

    std::uint16_t id() const { return m_id; }
    std::string const& selectorName() const { return name(); }
    std::shared_ptr<SelectorSide> const& target() const { return m_target; }
    std::shared_ptr<SelectorSide> const& source() const { return m_source; }
    // Whether a target no format matches fails its parse.
    void setRequireMatch(bool require);
    // Records the source text under the capture index of the first format matching the target text.
    bool completeSelection(SelectionCapture const& selection, TypeCaptures& captures) const;

private:
    std::uint16_t m_id;
    std::shared_ptr<SelectorSide> m_target;
    std::shared_ptr<SelectorSide> m_source;
};

// The selectors of one device file, by name.
class MetaSelectorMap : public std::map<std::string, std::shared_ptr<MetaSelector>> {
public:
    std::shared_ptr<MetaSelector> findSelector(std::string const& name) const;
    // The selector of that name, made with id `nextId` (then raised by one) when new. Ids are unique
    // per map: a map that has used every 16-bit id refuses another selector (ContentException).
    std::shared_ptr<MetaSelector> reserveSelector(std::string const& name, std::uint16_t& nextId);
};

} // namespace zt::lumivane
