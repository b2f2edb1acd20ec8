/*
 * Builds SQL text from filters, sort rules and column ids without running it. where_clause checks
 * each filter's column against the list, picks how its dates are read, and hands it to
 * filter_clause_reading, which writes one condition by filter type; filter_clause does the same
 * without a column list. Names go in through quote_identifier and text values through
 * text_literal, so quotes and NUL bytes do not end a value early. A filter that restricts nothing
 * yields an empty optional, and errors come back as failed Results.
 */
#include "data/sql/clauses.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <cmath>
#include <set>
#include <unordered_map>

#include "common/text.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;
using plots::quote_literal;


bool has_column(const std::vector<Column>& columns, const std::string& id) {
	for (const auto& c : columns) {
		if (c.id == id) return true;
	}
	return false;
}

const Column* find_column(const std::vector<Column>& columns, const std::string& id) {
	for (const auto& c : columns) {
		if (c.id == id) return &c;
	}
	return nullptr;
}


std::string join(const std::vector<std::string>& parts, std::string_view separator) {
	std::string out;
	for (size_t i = 0; i < parts.size(); ++i) {
		if (i) out += separator;
		out += parts[i];
	}
	return out;
}

// A filter value as SQL. The engine reads a statement only up to its first
// NUL byte, so a value holding NULs is spelled as literals joined by chr(0);
// it then still matches exactly the cells that hold it.
std::string text_literal(std::string_view text) {
	if (text.find('\0') == std::string_view::npos) return quote_literal(text);
	// The parentheses keep the joined pieces one operand inside IN lists and calls. A NUL at the
	// end leaves start equal to the size, where substr gives an empty piece, so an a followed by
	// NUL becomes ('a'||chr(0)||'').
	std::string out = "(";
	size_t start = 0;
	while (true) {
		const size_t nul = text.find('\0', start);
		out += quote_literal(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
		if (nul == std::string_view::npos) break;
		out += "||chr(0)||";
		start = nul + 1;
	}
	return out + ")";
}

std::string quoted_list(const std::vector<std::string>& values) {
	std::vector<std::string> quoted;
	quoted.reserve(values.size());
	for (const auto& v : values) quoted.push_back(text_literal(v));
	return join(quoted, ",");
}

// Lower-cases every letter by the Unicode simple case mapping (glibc's
// C.UTF-8 tables), as the database's lower() does for the searched column.
std::string unicode_lower(std::string_view text) {
	// Created once on first use and kept for the life of the process. It is null where the system
	// has no C.UTF-8 locale, and then only A to Z are lowered.
	static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
	std::string out;
	out.reserve(text.size());
	size_t pos = 0;
	while (pos < text.size()) {
		unsigned char b0 = static_cast<unsigned char>(text[pos]);
		// The lead byte gives the sequence length; a stray byte or a sequence cut off by the end
		// of the text counts as length 1. For É (C3 89) the mask 0x7F >> 2 leaves 3, and 3 << 6 |
		// 9 gives U+00C9, which lowers to U+00E9 and is written back as C3 A9.
		size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
		if (pos + len > text.size()) len = 1;
		char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
		bool valid = len > 1 || b0 < 0x80;
		for (size_t i = 1; i < len; ++i) {
			unsigned char b = static_cast<unsigned char>(text[pos + i]);
			if ((b & 0xC0) != 0x80) valid = false;
			cp = (cp << 6) | (b & 0x3F);
		}
		// A byte that does not start a whole sequence is copied as it is and reading resumes at
		// the next byte, so bad input neither stops the loop nor swallows valid letters after it.
		if (!valid) {
			out.push_back(text[pos]);
			++pos;
			continue;
		}
		char32_t lower = utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8))
		                      : (cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
		if (lower < 0x80) {
			out.push_back(static_cast<char>(lower));
		} else if (lower < 0x800) {
			out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
			out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
		} else if (lower < 0x10000) {
			out.push_back(static_cast<char>(0xE0 | (lower >> 12)));
			out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
			out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
		} else {
			out.push_back(static_cast<char>(0xF0 | (lower >> 18)));
			out.push_back(static_cast<char>(0x80 | ((lower >> 12) & 0x3F)));
			out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
			out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
		}
		pos += len;
	}
	return out;
}

// `moment` turns the quoted column into the TIMESTAMP a date filter compares.
Result<std::optional<std::string>> filter_clause_reading(const Filter& filter,
                                                         std::string (*moment)(const std::string& quoted)) {
	using Out = std::optional<std::string>;
	return std::visit(
	    [moment](const auto& f) -> Result<Out> {
		    using T = std::decay_t<decltype(f)>;
		    const std::string q = quote_identifier(f.column);
		    if constexpr (std::is_same_v<T, NumericFilter>) {
			    if ((f.min && !std::isfinite(*f.min)) || (f.max && !std::isfinite(*f.max))) {
				    return fail("Non-finite filter bound");
			    }
			    // TRY_CAST turns an unreadable cell into NULL, the comparison is then NULL, and
			    // WHERE drops the row. Both bounds are inclusive.
			    const std::string v = "TRY_CAST(" + q + " AS DOUBLE)";
			    if (f.min && f.max) return Out(v + " BETWEEN " + format_plain_double(*f.min) + " AND " + format_plain_double(*f.max));
			    if (f.min) return Out(v + " >= " + format_plain_double(*f.min));
			    if (f.max) return Out(v + " <= " + format_plain_double(*f.max));
			    return Out();
		    } else if constexpr (std::is_same_v<T, DateFilter>) {
			    std::vector<std::string> parts;
			    auto bound = [&](const std::optional<std::string>& text, const char* op) {
				    if (!text) return;
				    // Turns 2024-03-01T10:00 into 2024-03-01 10:00 before it is quoted.
				    std::string spaced = *text;
				    for (char& c : spaced) {
					    if (c == 'T') c = ' ';
				    }
				    parts.push_back(moment(q) + " " + op + " CAST(" + text_literal(spaced) + " AS TIMESTAMP)");
			    };
			    bound(f.start, ">=");
			    bound(f.end, "<=");
			    if (parts.empty()) return Out();
			    return Out(join(parts, " AND "));
		    } else if constexpr (std::is_same_v<T, CategoricalFilter>) {
			    // No selected value means no restriction, not a condition that matches nothing.
			    if (f.selected.empty()) return Out();
			    return Out("CAST(" + q + " AS VARCHAR) IN (" + quoted_list(f.selected) + ")");
		    } else if constexpr (std::is_same_v<T, MultivaluedFilter>) {
			    if (f.selected.empty()) return Out();
			    // Text such as '[ z ]' is parsed into a list and its items trimmed, so that z
			    // matches; text that is no list becomes NULL and the row drops out.
			    const std::string list = f.list_encoded
			                                 ? "list_transform(TRY_CAST(CAST(" + q + " AS VARCHAR) AS VARCHAR[]), x -> TRIM(x))"
			                                 : "CAST(" + q + " AS VARCHAR[])";
			    return Out("list_has_any(" + list + ", [" + quoted_list(f.selected) + "])");
		    } else {
			    const std::string searched = f.case_sensitive ? "CAST(" + q + " AS VARCHAR)" : "lower(CAST(" + q + " AS VARCHAR))";
			    std::vector<std::string> parts;
			    for (const auto& term : f.terms) {
				    std::string_view trimmed = trim_white_space(term);
				    // contains() with an empty needle is true for any text, so one blank term
				    // joined by OR would let every non-NULL row through.
				    if (trimmed.empty()) continue;
				    std::string needle = f.case_sensitive ? std::string(trimmed) : unicode_lower(trimmed);
				    parts.push_back("contains(" + searched + ", " + text_literal(needle) + ")");
			    }
			    if (parts.empty()) return Out();
			    return Out("(" + join(parts, f.mode == TextMode::All ? " AND " : " OR ") + ")");
		    }
	    },
	    filter);
}

std::string timestamp_of(const std::string& quoted) { return "TRY_CAST(" + quoted + " AS TIMESTAMP)"; }

} // namespace

Result<std::optional<std::string>> filter_clause(const Filter& filter) {
	return filter_clause_reading(filter, timestamp_of);
}

// The TIMESTAMP types also begin with TIME and must be kept out, since they cast to a timestamp
// directly.
bool holds_times_of_day(const Column& column) {
	return column.kind == VariableKind::Date && column.data_type.starts_with("TIME") &&
	       !column.data_type.starts_with("TIMESTAMP");
}

// A DATE plus a TIME is a TIMESTAMP in DuckDB, so 09:30 reads as 1970-01-01 09:30 and can be
// compared with the bounds.
std::string time_of_day_instant(const std::string& quoted) {
	return "(DATE '1970-01-01' + TRY_CAST(" + quoted + " AS TIME))";
}

Result<std::string> where_clause(const std::vector<Column>& columns, const std::vector<Filter>& filters) {
	std::vector<std::string> conditions;
	for (const auto& filter : filters) {
		const Column* column = find_column(columns, filter_column(filter));
		if (!column) return fail("Unknown column: " + filter_column(filter));
		Filter effective = filter;
		// A list held as text must be parsed whatever the request says.
		if (auto* multi = std::get_if<MultivaluedFilter>(&effective); multi && column->data_type == "VARCHAR") {
			multi->list_encoded = true;
		}
		MV_ASSIGN_OR_RETURN(auto condition,
		                    filter_clause_reading(effective, holds_times_of_day(*column) ? time_of_day_instant : timestamp_of));
		// The parentheses keep an AND or OR inside one condition from mixing with the AND between
		// conditions.
		if (condition) conditions.push_back("(" + *condition + ")");
	}
	if (conditions.empty()) return std::string("TRUE");
	return join(conditions, " AND ");
}

Result<std::string> order_by_clause(const std::vector<Column>& columns, const std::vector<SortRule>& sorting,
                                    std::string_view row_id_column) {
	std::vector<std::string> items;
	for (const auto& rule : sorting) {
		if (!has_column(columns, rule.id)) return fail("Unknown column: " + rule.id);
		// NULLS LAST is spelled for both directions, so rows without a value come at the end
		// whichever way the column is sorted.
		items.push_back(quote_identifier(rule.id) + (rule.desc ? " DESC" : " ASC") + " NULLS LAST");
	}
	items.push_back(quote_identifier(row_id_column) + " ASC");
	return join(items, ",");
}


Result<std::vector<Column>> resolve_columns(const std::vector<Column>& columns, const std::vector<std::string>& ids) {
	std::vector<Column> out;
	out.reserve(ids.size());
	std::set<std::string> seen;
	// A page of a wide file names thousands of columns: each is looked up by
	// its id instead of a search through all of them (the first of equal ids,
	// as the search finds).
	std::unordered_map<std::string_view, const Column*> by_id;
	// Up to 16 ids the map stays empty and the loop searches the vector. The keys are views into
	// the ids held by columns, which outlive the map, and emplace keeps the first of equal ids.
	if (ids.size() > 16) {
		by_id.reserve(columns.size());
		for (const auto& c : columns) by_id.emplace(c.id, &c);
	}
	for (const auto& id : ids) {
		if (!seen.insert(id).second) return fail("Duplicate column: " + id);
		const Column* column = nullptr;
		if (by_id.empty()) {
			column = find_column(columns, id);
		} else if (auto found = by_id.find(id); found != by_id.end()) {
			column = found->second;
		}
		if (!column) return fail("Unknown column: " + id);
		out.push_back(*column);
	}
	return out;
}

} // namespace murvanto::data
