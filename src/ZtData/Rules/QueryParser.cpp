#include "ZtData/Rules/QueryParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace zt {

QueryParseError::QueryParseError(std::string const& message, std::string const& query, int column)
    : Exception(message, "SDK-MSearch", column), _query(query)
{
    if (column >= 0 && static_cast<std::size_t>(column) < query.size())
        appendMessage(" near here: " + query.substr(static_cast<std::size_t>(column)));
}

std::ostream& operator<<(std::ostream& out, QueryParser::SelectField const& field)
{
    if (!field.function.empty())
        out << field.function << '(' << field.field << ") ";
    else
        out << field.field << ' ';
    return out;
}

std::string QueryParser::Query::getSelect() const
{
    std::ostringstream out;
    if (select) {
        bool first = true;
        for (SelectField const& item : *select) {
            if (!first)
                out << ',';
            out << item;
            first = false;
        }
    }
    return out.str();
}

namespace {

constexpr char const* LABEL_END = "where clause, group by clause, or order by clause";

struct SyntaxError {
    std::size_t where;
    char const* label;
};

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Whether text holds the lower-case word at pos, in any letter case (no boundary after it).
bool hasWordAt(std::string const& text, std::size_t pos, char const* word)
{
    std::size_t const n = std::strlen(word);
    if (pos > text.size() || text.size() - pos < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i])
            return false;
    return true;
}

class QueryTextParser {
public:
    explicit QueryTextParser(std::string const& text) : _t(text) {}

    // Columns from 1; a line break restarts at 1, a tab moves to the next stop of four.
    int column(std::size_t pos) const
    {
        int col = 1;
        for (std::size_t i = 0; i < pos && i < _t.size(); ++i) {
            char const c = _t[i];
            if (c == '\r') {
                if (i + 1 < pos && _t[i + 1] == '\n')
                    ++i;
                col = 1;
            } else if (c == '\n') {
                col = 1;
            } else if (c == '\t') {
                col = ((col - 1) / 4 + 1) * 4 + 1;
            } else {
                ++col;
            }
        }
        return col;
    }

    QueryParser::Query parse(bool whereOnly)
    {
        QueryParser::Query query;
        try {
            bool ok = whereOnly ? whereOnlyQuery(query) : fullQuery(query);
            skip();
            if (!ok || _p != _t.size()) {
                std::size_t const stop = ok ? _p : 0;
                int const col = column(stop);
                throw QueryParseError("Unexpected token found near column " + std::to_string(col), _t, col);
            }
        } catch (SyntaxError const& e) {
            int const col = column(e.where);
            throw QueryParseError("Syntax error found near column " + std::to_string(col) + ", expected " + e.label +
                                      ".",
                                  "", col);
        }
        return query;
    }

private:
    void skip()
    {
        while (_p < _t.size() && isSpace(_t[_p]))
            ++_p;
    }
    std::size_t skipped() const
    {
        std::size_t q = _p;
        while (q < _t.size() && isSpace(_t[q]))
            ++q;
        return q;
    }
    void expect(bool ok, char const* label)
    {
        if (!ok)
            throw SyntaxError{skipped(), label};
    }
    bool keyword(char const* word)
    {
        skip();
        if (!hasWordAt(_t, _p, word))
            return false;
        _p += std::strlen(word);
        return true;
    }
    bool ch(char c)
    {
        skip();
        if (_p < _t.size() && _t[_p] == c) {
            ++_p;
            return true;
        }
        return false;
    }

    bool fullQuery(QueryParser::Query& query)
    {
        if (!keyword("select"))
            return false;
        query.select.emplace();
        expect(selectList(*query.select), "selected meta key names or aggregate functions or '*'");
        whereClause(query);
        groupByClause(query);
        orderByClause(query);
        expect(skipped() == _t.size(), LABEL_END);
        return true;
    }

    bool whereOnlyQuery(QueryParser::Query& query)
    {
        query.select.emplace();
        expect(whereClause(query), "'where' clause");
        return true;
    }

    bool selectList(std::deque<QueryParser::SelectField>& items)
    {
        if (ch('*'))
            return true;
        do {
            QueryParser::SelectField item;
            expect(selectItem(item), "field name or function name");
            items.push_back(std::move(item));
        } while (ch(','));
        return true;
    }

    std::optional<std::string> fieldName()
    {
        skip();
        std::size_t q = _p;
        if (q >= _t.size() || !(std::isalpha(static_cast<unsigned char>(_t[q])) || _t[q] == '_'))
            return std::nullopt;
        ++q;
        while (q < _t.size() && q - _p < 16 &&
               (std::isalnum(static_cast<unsigned char>(_t[q])) || _t[q] == '.' || _t[q] == '_'))
            ++q;
        std::string name = _t.substr(_p, q - _p);
        _p = q;
        return name;
    }

    bool selectItem(QueryParser::SelectField& item)
    {
        std::size_t const save = _p;
        skip();
        std::size_t q = _p;
        while (q < _t.size() && std::isalpha(static_cast<unsigned char>(_t[q])) && (_t[q] & 0x80) == 0)
            ++q;
        if (q != _p) {
            std::string const name = _t.substr(_p, q - _p);
            std::size_t const afterName = _p;
            _p = q;
            if (ch('(')) {
                item.function = name;
                if (ch('*')) {
                    item.field.clear();
                } else {
                    std::optional<std::string> arg = fieldName();
                    expect(arg.has_value(), "function argument");
                    item.field = *arg;
                }
                expect(ch(')'), "')'");
                return true;
            }
            _p = afterName;
        }
        if (hasWordAt(_t, skipped(), "where")) {
            _p = save;
            return false;
        }
        std::optional<std::string> name = fieldName();
        if (!name) {
            _p = save;
            return false;
        }
        item.function.clear();
        item.field = *name;
        return true;
    }

    bool whereClause(QueryParser::Query& query)
    {
        std::size_t const save = _p;
        if (!keyword("where")) {
            _p = save;
            return false;
        }
        if (ch('*')) {
            query.where = std::string();
            return true;
        }
        skip();
        std::size_t const start = _p;
        _p = whereEnd(start);
        query.where = _t.substr(start, _p - start);
        return true;
    }

    // The where text runs to the first "group by" outside the rule's quoted strings ('...' or
    // "...", a backslash escaping the next character), or to the end.
    std::size_t whereEnd(std::size_t q) const
    {
        char quote = 0;
        for (; q < _t.size(); ++q) {
            char const c = _t[q];
            if (quote != 0) {
                if (c == '\\')
                    ++q;
                else if (c == quote)
                    quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (hasWordAt(_t, q, "group by")) {
                break;
            }
        }
        return std::min(q, _t.size());
    }

    void groupByClause(QueryParser::Query& query)
    {
        std::size_t const save = _p;
        if (!keyword("group")) {
            _p = save;
            return;
        }
        expect(keyword("by"), "'by'");
        std::vector<std::string> fields;
        std::optional<std::string> name = fieldName();
        expect(name.has_value(), "list of group by fields");
        fields.push_back(*name);
        while (ch(',')) {
            name = fieldName();
            expect(name.has_value(), "field name");
            fields.push_back(*name);
        }
        query.groupBy = std::move(fields);
    }

    bool orderItem(QueryParser::OrderField& item)
    {
        if (!selectItem(item.field))
            return false;
        std::size_t const save = _p;
        if (keyword("desc"))
            item.descending = true;
        else if (keyword("asc"))
            item.descending = false;
        else
            _p = save;
        return true;
    }

    void orderByClause(QueryParser::Query& query)
    {
        std::size_t const save = _p;
        if (!keyword("order")) {
            _p = save;
            return;
        }
        expect(keyword("by"), "'by'");
        std::vector<QueryParser::OrderField> items;
        QueryParser::OrderField item;
        expect(orderItem(item), "list of ordering selections");
        items.push_back(item);
        while (ch(',')) {
            QueryParser::OrderField next;
            expect(orderItem(next), "unnamed-rule");
            items.push_back(next);
        }
        query.orderBy = std::move(items);
    }

    std::string const& _t;
    std::size_t _p = 0;
};

std::string trimmed(std::string const& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

} // namespace

QueryParser::Query QueryParser::parseQuery(std::string const& text)
{
    std::string const t = trimmed(text);
    if (t.empty())
        return Query{};
    Query query;
    try {
        query = QueryTextParser(t).parse(hasWordAt(t, 0, "where"));
    } catch (QueryParseError const& e) {
        ThrowException(e, __PRETTY_FUNCTION__, __LINE__);
    }
    if (query.where)
        query.where = trimmed(*query.where);
    return query;
}

} // namespace zt
