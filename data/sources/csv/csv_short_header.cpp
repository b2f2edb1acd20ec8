#include "data/sources/csv/csv_short_header.hpp"

#include <algorithm>

#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/meta.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_literal;

std::string trimmed(std::string_view text) {
	const std::size_t first = text.find_first_not_of(" \t");
	if (first == std::string_view::npos) return {};
	const std::size_t last = text.find_last_not_of(" \t");
	return std::string(text.substr(first, last - first + 1));
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The name the engine gives the blank header field at `place`.
std::string generated_name(std::size_t place) { return "column" + std::to_string(place); }

// A year of the form a header names its columns by ("1990", "2024").
bool year_like(std::string_view value) {
	return value.size() == 4 && (value.front() == '1' || value.front() == '2') &&
	       value.find_first_not_of("0123456789") == std::string_view::npos;
}

// True when every value of `row` in a column of a type other than text
// reads as that type, as the dialect reads it, and at least one such value
// is there: the line is a row of the table, not its names. The sniffer's
// casts decide, on the plan's own connection. Names that are years
// ("Country,2019,2020") read as numbers too: two or more such values, and
// nothing else in the number columns, are a header. With `no_text`, a
// value in a text column makes it no row either (a title without the
// delimiter above a header of words and years is far more common than a
// header of one word over rows of text).
bool reads_as_row(db::Connection& conn, const std::vector<std::string>& row, const Dialect& dialect, bool no_text) {
	std::string conditions;
	std::size_t typed = 0, years = 0;
	for (std::size_t i = 0; i < row.size() && i < dialect.columns.size(); ++i) {
		const std::string& type = dialect.columns[i].type;
		if (row[i].empty()) continue;
		if (type == "VARCHAR") {
			if (no_text) return false;
			continue;
		}
		++typed;
		years += (type == "BIGINT" || type == "DOUBLE") && year_like(row[i]);
		const std::string value = quote_literal(row[i]);
		const std::optional<std::string>& format =
		    type == "DATE" ? dialect.date_format : type == "TIMESTAMP" ? dialect.timestamp_format : std::nullopt;
		const std::string condition = format ? "try_strptime(" + value + ", " + quote_literal(*format) + ") IS NOT NULL"
		                                     : "TRY_CAST(" + value + " AS " + type + ") IS NOT NULL";
		conditions += (conditions.empty() ? "" : " AND ") + condition;
	}
	if (conditions.empty() || (years >= 2 && years == typed)) return false;
	auto answer = conn.query("SELECT " + conditions);
	return answer && !answer->rows.empty() && !answer->rows.front().empty() &&
	       answer->rows.front().front().as_bool().value_or(false);
}

// `name`, or with "_1" added as often as another name already taken needs,
// as the engine tells equal header names apart.
std::string unique_name(std::string name, const std::vector<std::string>& taken) {
	while (std::find(taken.begin(), taken.end(), name) != taken.end()) name += "_1";
	return name;
}

} // namespace

std::vector<std::string> header_fields(std::string_view line, std::string_view delimiter, char quote) {
	std::vector<std::string> out;
	std::string field;
	bool quoted = false;
	const auto finish = [&] {
		std::string value = trimmed(field);
		if (quote != '\0' && value.size() >= 2 && value.front() == quote && value.back() == quote) {
			std::string inner;
			for (std::size_t i = 1; i + 1 < value.size(); ++i) {
				inner += value[i];
				if (value[i] == quote && i + 2 < value.size() && value[i + 1] == quote) ++i;
			}
			value = std::move(inner);
		}
		out.push_back(std::move(value));
		field.clear();
	};
	for (std::size_t i = 0; i < line.size(); ++i) {
		if (quote != '\0' && line[i] == quote) {
			quoted = !quoted;
			field += line[i];
		} else if (!quoted && line.substr(i).starts_with(delimiter)) {
			finish();
			i += delimiter.size() - 1;
		} else {
			field += line[i];
		}
	}
	finish();
	return out;
}

std::optional<Dialect> short_header_kept(db::Connection& conn, const std::string& path, const Dialect& sniffed) {
	if (sniffed.skip_rows == 0 || !sniffed.comment.empty() || sniffed.delimiter.empty() || sniffed.null_padding ||
	    sniffed.read_from || sniffed.columns.size() < 2) {
		return std::nullopt;
	}
	Dialect top = sniffed;
	top.skip_rows = 0;
	const auto lines = first_lines(path, top, sniffed.skip_rows + 1);
	if (!lines || lines->size() <= sniffed.skip_rows) return std::nullopt;
	const std::size_t at = sniffed.skip_rows;
	const std::string& above = (*lines)[at - 1];
	// A comment line above the header is the comment reading's to decide.
	const std::size_t first = above.find_first_not_of(" \t");
	if (blank(above) || above[first] == kTitleComment.front()) return std::nullopt;
	// The names are read as the sniffer reads a header, in double quotes
	// where the rows hold none.
	const char quote = sniffed.quote.empty() ? '\0' : sniffed.quote.front();
	const std::vector<std::string> names_above = header_fields(above, sniffed.delimiter, quote ? quote : '"');
	const std::vector<std::string> row = header_fields((*lines)[at], sniffed.delimiter, quote);
	const std::size_t width = sniffed.columns.size();
	if (names_above.size() >= width || row.size() != width ||
	    !reads_as_row(conn, row, sniffed, names_above.size() == 1)) {
		return std::nullopt;
	}

	// The rows' names stand first when every row is one field longer: the
	// sniffer's strict reading found every row as wide as the one it took
	// for the header.
	Dialect kept = sniffed;
	kept.skip_rows = at - 1;
	kept.row_names = names_above.size() + 1 == width;
	const std::size_t offset = kept.row_names ? 1 : 0;
	std::vector<std::string> names;
	std::vector<std::size_t> made;
	for (std::size_t i = 0; i < width; ++i) {
		if (i < offset || i - offset >= names_above.size()) {
			names.emplace_back();
			made.push_back(i);
		} else {
			const std::string& given = names_above[i - offset];
			names.push_back(unique_name(given.empty() ? generated_name(i) : given, names));
		}
	}
	// Made names give way to those of the header.
	for (std::size_t i : made) {
		names[i] = unique_name(generated_name(i), names);
		kept.made_names.push_back(names[i]);
	}
	for (std::size_t i = 0; i < width; ++i) kept.columns[i].name = names[i];
	return kept;
}

std::string made_names_notice(const std::vector<std::string>& names, bool row_names) {
	if (names.empty()) return {};
	static constexpr store::CountedSentence kRowNames{
	    "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó "
	    "{name}.",
	    "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó "
	    "{name}."};
	static constexpr store::CountedSentence kMissingNames{
	    "La cabecera tiene {count} campo menos que las filas: la última columna se llamó {name}.",
	    "La cabecera tiene {count} campos menos que las filas: las últimas columnas se llamaron {name}."};
	std::string listed;
	for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;
	return store::counted_sentence(row_names ? kRowNames : kMissingNames, names.size(), listed);
}

} // namespace murvanto::data::csv
