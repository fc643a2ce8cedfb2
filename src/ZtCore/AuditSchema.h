#pragma once

// The vocabulary of audit records: field names, category names and header defaults of the audit
// schema (package com.ybn.kestrovane.tobren.logging.audit, messages Header and Record, enum
// Category). Audit records leave the service as JSON, so only these names are needed here.

#include <optional>
#include <string>

namespace zt::audit {

// The name of the Record field with this number ("category", "sourceAddress", ...); empty when
// the schema has no such field.
std::string const& recordFieldName(int number);

// The name of the Header field with this number ("deviceVendor" ... "deviceService"); empty when none.
std::string const& headerFieldName(int number);

// The default of a Header field ("Ybn", "Kestrovane", or empty).
std::string const& headerFieldDefault(int number);

// The name of a Category value (GENERIC, SECURITY, ...); empty outside 0 to 8.
std::string const& categoryName(int value);

// The Category value of an exact (case-sensitive) name.
std::optional<int> categoryValue(std::string const& name);

} // namespace zt::audit
