#pragma once

// The fields of one audit record: an ordered list of named audit fields, which fields the record's
// category requires, and which of those key fields were added. Records travel inside log entries
// of level Audit; the log checks them with validAuditLog before writing.

#include "ZtCore/StringParams.h"

#include <cstdint>
#include <string>

namespace zt {

// Audit category; the values are those of the schema's Category enum.
enum class AuditLogType : int {
    Generic = 0,
    Security = 1,
    Management = 2,
    Configuration = 3,
    DataAccess = 4,
    Connection = 5,
    Authentication = 6,
    Crypto = 7,
    System = 8,
};

enum class AuditOutcome : int {
    Success = 0,
    Failure = 1,
    Pending = 2,
    Canceled = 3,
    Undecided = 4,
    None = 5, // no outcome field is written
};

// Selects a Record field; the values do not follow the schema's field numbers.
enum class AuditField : int {
    Category = 0,
    Severity = 1,
    SourceAddress = 2,
    TransportProtocol = 3,
    SessionId = 4,
    Scope = 5,
    Operation = 6,
    Parameters = 7,
    Outcome = 8,
    Key = 9,
    Value = 10,
    Text = 11,
    Identity = 12,
    UserRole = 13,
    UserGroup = 14,
    DestinationAddress = 15,
    UserAgent = 16,
    ReferrerUrl = 17,
};

enum class AuditHeader : int {
    DeviceVendor = 0,
    DeviceProduct = 1,
    DeviceVersion = 2,
    DeviceService = 3,
};

class AuditParams {
public:
    // Bits of the required and present words.
    enum : std::uint16_t {
        CATEGORY_BIT = 0x01,
        SOURCE_ADDRESS_BIT = 0x02,
        OPERATION_BIT = 0x04,
        IDENTITY_BIT = 0x08,
        KEY_BIT = 0x10,
        USER_ROLE_BIT = 0x20,
    };

    AuditParams() = default;

    // A record for one action, built on a per-session template (see setLogUserHeader).
    AuditParams(AuditParams const& base, AuditLogType type, std::string const& operation, AuditOutcome outcome);
    AuditParams(AuditParams const& base, AuditLogType type, std::string const& operation,
                std::string const& parameters, std::string const& text, AuditOutcome outcome);
    AuditParams(AuditParams const& base, AuditLogType type, std::string const& operation, std::string const& scope,
                std::string const& parameters, std::string const& text, std::string const& key,
                AuditOutcome outcome);

    void clear();

    // Appends a field. A category must be exactly a category name, else nothing is added.
    void add(AuditField field, std::string const& value);
    // Appends a header field; an empty vendor or product takes the schema default.
    void add(AuditHeader header, std::string const& value);
    // Appends all of the other's fields; the required and present words are unchanged.
    void add(AuditParams const& other);
    void set(AuditParams const& other);

    // The per-session template: identity, source address and session id (each only when set).
    void setLogUserHeader(std::string const& identity, std::string const& sourceAddress, unsigned int sessionId);

    void addCategory(AuditLogType type);
    void addResult(AuditOutcome outcome);
    void addScope(std::string const& scope);
    void addKey(std::string const& key);
    void addRoles(std::string const& roles);
    void setValidate(AuditLogType type);

    unsigned short getHasValidate() const { return _present; }
    unsigned short getRequired() const { return _required; }
    StringParams const& fields() const { return _fields; }

    // False, with the reason in `message`, when the category or a field it requires is missing.
    bool validAuditLog(std::string& message) const;

    // Cuts the field list to about maxSize bytes (0: no limit) and writes it as a compact JSON
    // object. Changes this object: encode a copy.
    void encodeParams(std::string& output, unsigned int maxSize);

    static std::string const& categoryText(AuditLogType type);
    static std::uint16_t requiredFields(AuditLogType type);
    static char const* outcomeText(AuditOutcome outcome);

    friend bool operator==(AuditParams const&, AuditParams const&) = default;

private:
    void append(AuditField field, std::string const& value);

    StringParams _fields;
    std::uint16_t _required = CATEGORY_BIT;
    std::uint16_t _present = 0;
};

} // namespace zt
