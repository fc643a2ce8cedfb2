#include "ZtCore/AuditParams.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs fieldsOf(AuditParams const& params)
{
    return Pairs(params.fields().begin(), params.fields().end());
}

AuditParams sessionTemplate()
{
    AuditParams base;
    base.setLogUserHeader("alice", "10.0.0.1", 7);
    return base;
}

TEST(AuditParamsTest, SessionTemplateAndActionRecord)
{
    AuditParams const base = sessionTemplate();
    EXPECT_EQ(base.getHasValidate(), AuditParams::IDENTITY_BIT | AuditParams::SOURCE_ADDRESS_BIT);

    AuditParams const record(base, AuditLogType::Connection, "login", AuditOutcome::Success);
    EXPECT_EQ(fieldsOf(record), (Pairs{{"identity", "alice"}, {"sourceAddress", "10.0.0.1"}, {"sessionId", "7"},
                                       {"category", "CONNECTION"}, {"operation", "login"}, {"outcome", "success"}}));
    std::string message = "untouched";
    EXPECT_TRUE(record.validAuditLog(message));
    EXPECT_EQ(message, "untouched");
}

TEST(AuditParamsTest, EmptyTemplateHasNoFields)
{
    AuditParams params;
    params.setLogUserHeader("", "", 0);
    EXPECT_TRUE(params.fields().empty());
    EXPECT_EQ(params.getHasValidate(), 0);
}

TEST(AuditParamsTest, LongestConstructorOrder)
{
    AuditParams const record(AuditParams(), AuditLogType::Configuration, "set", "scope1", "p=1", "changed", "key1",
                             AuditOutcome::None);
    EXPECT_EQ(fieldsOf(record), (Pairs{{"category", "CONFIGURATION"}, {"operation", "set"}, {"scope", "scope1"},
                                       {"parameters", "p=1"}, {"text", "changed"}, {"key", "key1"}}));
    EXPECT_EQ(record.getRequired(), AuditParams::OPERATION_BIT | AuditParams::IDENTITY_BIT | AuditParams::KEY_BIT |
                                        AuditParams::USER_ROLE_BIT);
}

// Which message validAuditLog gives, checked in the order identity, source, operation, key, role.
TEST(AuditParamsTest, Validation)
{
    struct Case {
        AuditParams params;
        char const* message; // nullptr: valid
    };
    AuditParams roles = AuditParams(sessionTemplate(), AuditLogType::Configuration, "set", "", "", "", "k",
                                    AuditOutcome::Success);
    AuditParams rolesAdded = roles;
    rolesAdded.addRoles("admin");
    AuditParams const unknownType(AuditParams(), static_cast<AuditLogType>(42), "", AuditOutcome::None);
    Case const cases[] = {
        {AuditParams(), "No Category or Invalid category on audit log."},
        {AuditParams(AuditParams(), AuditLogType::Configuration, "op", AuditOutcome::Success),
         "Invalid CONFIGURATION audit log. Requires identity."},
        {AuditParams(AuditParams(), AuditLogType::Connection, "op", AuditOutcome::Success),
         "Invalid CONNECTION audit log. Requires source address."},
        {AuditParams(sessionTemplate(), AuditLogType::DataAccess, "", AuditOutcome::Success),
         "Invalid DATA_ACCESS audit log. Requires operation."},
        {AuditParams(sessionTemplate(), AuditLogType::Configuration, "set", AuditOutcome::Success),
         "Invalid CONFIGURATION audit log. Requires key."},
        {roles, "Invalid CONFIGURATION audit log. Requires user role."},
        {rolesAdded, nullptr},
        {unknownType, nullptr}, // counts as GENERIC, which requires nothing
    };
    for (auto const& c : cases) {
        std::string message = "prefix:";
        bool const valid = c.params.validAuditLog(message);
        if (!c.message) {
            EXPECT_TRUE(valid) << message;
            continue;
        }
        EXPECT_FALSE(valid);
        // A missing category replaces the text; a missing field appends to it.
        if (std::string(c.message).starts_with("No Category"))
            EXPECT_EQ(message, c.message);
        else
            EXPECT_EQ(message, std::string("prefix:") + c.message);
    }
    EXPECT_EQ(fieldsOf(unknownType), (Pairs{{"category", "GENERIC"}}));
}

TEST(AuditParamsTest, AddCategoryText)
{
    AuditParams params;
    params.add(AuditField::Category, "security"); // case-sensitive: dropped
    EXPECT_TRUE(params.fields().empty());
    params.add(AuditField::Category, "SECURITY");
    EXPECT_EQ(fieldsOf(params), (Pairs{{"category", "SECURITY"}}));
    EXPECT_EQ(params.getRequired(), AuditParams::CATEGORY_BIT | AuditParams::IDENTITY_BIT);
    std::string message;
    EXPECT_FALSE(params.validAuditLog(message));
    EXPECT_EQ(message, "Invalid SECURITY audit log. Requires identity.");
    params.add(AuditField::Identity, "bob");
    EXPECT_TRUE(params.validAuditLog(message));
}

TEST(AuditParamsTest, FieldNamesAndPresentBits)
{
    struct Case {
        AuditField field;
        char const* name;
        unsigned short bit;
    } const cases[] = {
        {AuditField::Severity, "severity", 0},
        {AuditField::SourceAddress, "sourceAddress", AuditParams::SOURCE_ADDRESS_BIT},
        {AuditField::TransportProtocol, "transportProtocol", 0},
        {AuditField::SessionId, "sessionId", 0},
        {AuditField::Scope, "scope", 0},
        {AuditField::Operation, "operation", AuditParams::OPERATION_BIT},
        {AuditField::Parameters, "parameters", 0},
        {AuditField::Outcome, "outcome", 0},
        {AuditField::Key, "key", AuditParams::KEY_BIT},
        {AuditField::Value, "value", 0},
        {AuditField::Text, "text", 0},
        {AuditField::Identity, "identity", AuditParams::IDENTITY_BIT},
        {AuditField::UserRole, "userRole", AuditParams::USER_ROLE_BIT},
        {AuditField::UserGroup, "userGroup", 0},
        {AuditField::DestinationAddress, "destinationAddress", 0},
        {AuditField::UserAgent, "userAgent", 0},
        {AuditField::ReferrerUrl, "referrerURL", 0},
    };
    for (auto const& c : cases) {
        AuditParams params;
        params.add(c.field, "v");
        EXPECT_EQ(fieldsOf(params), (Pairs{{c.name, "v"}})) << c.name;
        EXPECT_EQ(params.getHasValidate(), c.bit) << c.name;
    }
    AuditParams params;
    params.add(static_cast<AuditField>(18), "v"); // outside the table: ignored
    EXPECT_TRUE(params.fields().empty());
}

TEST(AuditParamsTest, HeaderFieldsAndOutcomes)
{
    AuditParams params;
    params.add(AuditHeader::DeviceVendor, "");
    params.add(AuditHeader::DeviceProduct, "");
    params.add(AuditHeader::DeviceVersion, "1.2");
    params.add(AuditHeader::DeviceService, "decoder");
    params.addResult(AuditOutcome::Canceled);
    params.addResult(AuditOutcome::None);
    params.addScope("");
    EXPECT_EQ(fieldsOf(params), (Pairs{{"deviceVendor", "Ybn"}, {"deviceProduct", "Kestrovane"},
                                       {"deviceVersion", "1.2"}, {"deviceService", "decoder"},
                                       {"outcome", "canceled"}, {"scope", ""}}));
}

TEST(AuditParamsTest, HeaderVersionMustNotBeEmpty)
{
    AuditParams params;
    EXPECT_DEATH(params.add(AuditHeader::DeviceVersion, ""), "Assert\\(!value.empty\\(\\)\\) failed");
}

TEST(AuditParamsTest, EncodeParamsCutsToTheLimit)
{
    AuditParams params;
    params.add(AuditHeader::DeviceVendor, "Ybn");
    params.addCategory(AuditLogType::Security);
    AuditParams copy = params;
    std::string json;
    copy.encodeParams(json, 20); // 12 + 3 fits, + 6 leaves no room for the next name
    EXPECT_EQ(json, R"({"deviceVendor":"Ybn"})");

    AuditParams text;
    text.add(AuditField::Text, std::string(100, 'x'));
    text.add(AuditField::Key, "k");
    text.encodeParams(json, 50);
    EXPECT_EQ(json, R"({"text":")" + std::string(46, 'x') + R"("})");

    AuditParams digits;
    digits.add(AuditField::SessionId, "0042");
    digits.add(AuditField::Text, "a\"b");
    digits.encodeParams(json, 0);
    EXPECT_EQ(json, R"({"sessionId":42,"text":"a\"b"})");
}

TEST(AuditParamsTest, AddAndSetOther)
{
    AuditParams const other = sessionTemplate();
    AuditParams params;
    params.add(other);
    EXPECT_EQ(params.fields(), other.fields());
    EXPECT_EQ(params.getHasValidate(), 0);
    params.set(other);
    EXPECT_EQ(params, other);
}

} // namespace
} // namespace zt
