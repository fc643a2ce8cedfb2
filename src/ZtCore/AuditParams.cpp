#include "ZtCore/AuditParams.h"

#include "ZtCore/Assert.h"
#include "ZtCore/AuditSchema.h"

#include <array>

namespace zt {

namespace {

// Schema field number and present bit of each AuditField value.
struct FieldEntry {
    int number;
    std::uint16_t presentBit;
};

std::array<FieldEntry, 18> const g_fields{{
    {1, AuditParams::CATEGORY_BIT},
    {2, 0},
    {3, AuditParams::SOURCE_ADDRESS_BIT},
    {4, 0},
    {6, 0},
    {7, 0},
    {8, AuditParams::OPERATION_BIT},
    {9, 0},
    {10, 0},
    {11, AuditParams::KEY_BIT},
    {12, 0},
    {13, 0},
    {14, AuditParams::IDENTITY_BIT},
    {15, AuditParams::USER_ROLE_BIT},
    {16, 0},
    {5, 0},
    {30, 0},
    {31, 0},
}};

bool isKnown(AuditField field)
{
    int const value = static_cast<int>(field);
    return value >= 0 && value < static_cast<int>(g_fields.size());
}

std::string const& fieldName(AuditField field)
{
    return audit::recordFieldName(g_fields[static_cast<std::size_t>(field)].number);
}

int categoryNumber(AuditLogType type)
{
    int const value = static_cast<int>(type);
    return value >= 1 && value <= 8 ? value : 0;
}

} // namespace

std::string const& AuditParams::categoryText(AuditLogType type)
{
    return audit::categoryName(categoryNumber(type));
}

std::uint16_t AuditParams::requiredFields(AuditLogType type)
{
    switch (static_cast<AuditLogType>(categoryNumber(type))) {
    case AuditLogType::Security: return IDENTITY_BIT;
    case AuditLogType::Management: return OPERATION_BIT;
    case AuditLogType::Configuration: return OPERATION_BIT | IDENTITY_BIT | KEY_BIT | USER_ROLE_BIT;
    case AuditLogType::DataAccess: return OPERATION_BIT | IDENTITY_BIT;
    case AuditLogType::Connection: return SOURCE_ADDRESS_BIT;
    case AuditLogType::Authentication: return OPERATION_BIT | IDENTITY_BIT;
    default: return 0;
    }
}

char const* AuditParams::outcomeText(AuditOutcome outcome)
{
    switch (outcome) {
    case AuditOutcome::Success: return "success";
    case AuditOutcome::Failure: return "failure";
    case AuditOutcome::Pending: return "pending";
    case AuditOutcome::Canceled: return "canceled";
    case AuditOutcome::Undecided: return "undecided";
    default: return nullptr;
    }
}

AuditParams::AuditParams(AuditParams const& base, AuditLogType type, std::string const& operation,
                         AuditOutcome outcome)
    : AuditParams(base, type, operation, std::string(), std::string(), std::string(), std::string(), outcome)
{
}

AuditParams::AuditParams(AuditParams const& base, AuditLogType type, std::string const& operation,
                         std::string const& parameters, std::string const& text, AuditOutcome outcome)
    : AuditParams(base, type, operation, std::string(), parameters, text, std::string(), outcome)
{
}

AuditParams::AuditParams(AuditParams const& base, AuditLogType type, std::string const& operation,
                         std::string const& scope, std::string const& parameters, std::string const& text,
                         std::string const& key, AuditOutcome outcome)
    : _fields(base._fields), _required(0), _present(base._present | CATEGORY_BIT)
{
    append(AuditField::Category, categoryText(type));
    _required |= requiredFields(type);
    if (!operation.empty()) {
        append(AuditField::Operation, operation);
        _present |= OPERATION_BIT;
    }
    if (!scope.empty())
        append(AuditField::Scope, scope);
    if (!parameters.empty())
        append(AuditField::Parameters, parameters);
    if (!text.empty())
        append(AuditField::Text, text);
    if (!key.empty()) {
        append(AuditField::Key, key);
        _present |= KEY_BIT;
    }
    addResult(outcome);
}

void AuditParams::append(AuditField field, std::string const& value)
{
    _fields.add(fieldName(field), value);
}

void AuditParams::clear()
{
    _fields.clear();
    _required = CATEGORY_BIT;
    _present = 0;
}

void AuditParams::add(AuditField field, std::string const& value)
{
    if (!isKnown(field))
        return;
    if (field == AuditField::Category) {
        std::optional<int> const category = audit::categoryValue(value);
        if (!category)
            return;
        _required |= requiredFields(static_cast<AuditLogType>(*category));
    }
    append(field, value);
    _present |= g_fields[static_cast<std::size_t>(field)].presentBit;
}

void AuditParams::add(AuditHeader header, std::string const& value)
{
    int const number = static_cast<int>(header) + 1;
    std::string const& name = audit::headerFieldName(number);
    if (name.empty())
        return;
    if (value.empty() && (header == AuditHeader::DeviceVendor || header == AuditHeader::DeviceProduct)) {
        _fields.add(name, audit::headerFieldDefault(number));
        return;
    }
    ZtAssert(!value.empty());
    _fields.add(name, value);
}

void AuditParams::add(AuditParams const& other)
{
    _fields.add(other._fields);
}

void AuditParams::set(AuditParams const& other)
{
    *this = other;
}

void AuditParams::setLogUserHeader(std::string const& identity, std::string const& sourceAddress,
                                   unsigned int sessionId)
{
    clear();
    if (!identity.empty()) {
        append(AuditField::Identity, identity);
        _present |= IDENTITY_BIT;
    }
    if (!sourceAddress.empty()) {
        append(AuditField::SourceAddress, sourceAddress);
        _present |= SOURCE_ADDRESS_BIT;
    }
    if (sessionId != 0)
        append(AuditField::SessionId, StringParams::IToS(std::uint64_t(sessionId)));
}

void AuditParams::addCategory(AuditLogType type)
{
    append(AuditField::Category, categoryText(type));
    _present |= CATEGORY_BIT;
    _required |= requiredFields(type);
}

void AuditParams::addResult(AuditOutcome outcome)
{
    if (char const* text = outcomeText(outcome))
        append(AuditField::Outcome, text);
}

void AuditParams::addScope(std::string const& scope)
{
    append(AuditField::Scope, scope);
}

void AuditParams::addKey(std::string const& key)
{
    append(AuditField::Key, key);
    _present |= KEY_BIT;
}

void AuditParams::addRoles(std::string const& roles)
{
    append(AuditField::UserRole, roles);
    _present |= USER_ROLE_BIT;
}

void AuditParams::setValidate(AuditLogType type)
{
    _required |= requiredFields(type);
}

bool AuditParams::validAuditLog(std::string& message) const
{
    if (!(_present & CATEGORY_BIT)) {
        message = "No Category or Invalid category on audit log.";
        return false;
    }
    static std::array<std::pair<std::uint16_t, char const*>, 5> const checks{{
        {IDENTITY_BIT, " audit log. Requires identity."},
        {SOURCE_ADDRESS_BIT, " audit log. Requires source address."},
        {OPERATION_BIT, " audit log. Requires operation."},
        {KEY_BIT, " audit log. Requires key."},
        {USER_ROLE_BIT, " audit log. Requires user role."},
    }};
    for (auto const& [bit, text] : checks) {
        if ((_required & bit) && !(_present & bit)) {
            message += "Invalid ";
            message += _fields[fieldName(AuditField::Category)];
            message += text;
            return false;
        }
    }
    return true;
}

void AuditParams::encodeParams(std::string& output, unsigned int maxSize)
{
    if (maxSize != 0) {
        StringParams kept;
        std::size_t total = 0;
        for (auto const& [name, value] : _fields) {
            total += name.size();
            if (total > maxSize)
                break;
            total += value.size();
            if (total > maxSize) {
                total -= value.size();
                kept.add(name, value.substr(0, maxSize - total));
                break;
            }
            total += 6; // four quotes, the colon and the comma of one JSON member
            kept.add(name, value);
        }
        _fields.swap(kept);
    }
    _fields.encodeJson(output, false);
}

} // namespace zt
