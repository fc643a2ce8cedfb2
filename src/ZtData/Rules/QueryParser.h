#pragma once

// Splits a query text into its select items, where text, group-by keys and order-by items. The
// where text is kept as written (trimmed) for the rule parser; keys and functions are not checked.

#include "ZtCore/Exception.h"

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zt {

// Module "SDK-MSearch"; the code is the column of the error.
class QueryParseError : public Exception {
public:
    // With a column inside the query text, " near here: " and the text from that index are appended.
    QueryParseError(std::string const& message, std::string const& query, int column);

    std::string const& query() const { return _query; }

private:
    std::string _query;
};

class QueryParser {
public:
    struct SelectField {
        std::string function;
        std::string field;
        bool operator==(SelectField const& other) const = default;
    };

    struct OrderField {
        SelectField field;
        bool descending = false;
        bool operator==(OrderField const& other) const = default;
    };

    struct Query {
        std::optional<std::deque<SelectField>> select;
        std::optional<std::string> where;
        std::optional<std::vector<std::string>> groupBy;
        std::optional<std::vector<OrderField>> orderBy;

        bool hasSelect() const { return select && !select->empty(); }
        std::string getSelect() const;
        std::string getWhere() const { return where ? *where : std::string(); }
    };

    static Query parseQuery(std::string const& text);
};

std::ostream& operator<<(std::ostream& out, QueryParser::SelectField const& field);

} // namespace zt
