#pragma once

// The legacy content grammar: a pattern text into the ordered elements of a UDSMessage.

#include "ZtLogParse/UDSContent.h"

#include <boost/exception/error_info.hpp>

#include <string>
#include <string_view>

namespace zt::lumivane {

// The unread rest of a content text where an expected part was missing.
using ExpectationFailureStart = boost::error_info<struct expectation_failure_start_tag, std::string>;
// The whole message-id functor text that did not read.
using MessageIdInfo = boost::error_info<struct message_id_tag, std::string>;

enum class ContentEncoding {
    Utf8,
    Iso8859_1,
};

// Appends the elements of text to message. A text that does not read raises "Expected %1%" with the
// unread rest attached; in UTF-8 mode an invalid sequence raises a RangeError. Elements appended
// before an error stay.
void parseLegacyContent(std::string_view text, ContentEncoding encoding, UDSMessage& message);

} // namespace zt::lumivane
