/*
 * Turns a CSV path into a read_csv expression whose options are all fixed, so later reads do not
 * sniff again. plan_read drives it: sniff gets the dialect and column types, a second query looks
 * for integers that DOUBLE would round, and read_expression writes the final call with the
 * corrected types. The precision query reads through the same dialect with every column as text,
 * because the digits are lost once a value has become a double. Errors from either query end the
 * plan.
 */
#include "data/sources/csv.hpp"

#include "common/json/text.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

// The sniffer writes "(empty)" for a quote, escape or comment that the file
// does not use; read_csv wants the empty text for those.
std::string empty_marker_to_blank(const std::string& text) { return text == "(empty)" ? std::string() : text; }

// For the fields the dialect cannot do without: a value with no text becomes an error that names
// the field, while the two date formats are read directly and may be absent.
Result<std::string> text_cell(const db::Value& value, const char* what) {
	auto text = value.as_text();
	if (!text) return fail(Error::database(std::string("sniff_csv returned no ") + what));
	return *text;
}

// Builds a test that is true when some cell is a whole number outside plus or minus
// 9007199254740991. 9007199254740993 is caught by the range, and a number too long for BIGINT by
// its NULL cast. 3.5 fails the pattern and NULL cells are not counted, so neither affects the
// result.
std::string precision_candidate(const std::string& name) {
	const std::string q = quote_identifier(name);
	const std::string t = "trim(" + q + ")";
	return "count(*) FILTER (WHERE regexp_full_match(" + t + ", '[+-]?[0-9]+') AND (TRY_CAST(" + t +
	       " AS BIGINT) IS NULL OR TRY_CAST(" + t + " AS BIGINT) NOT BETWEEN -9007199254740991 AND 9007199254740991))>0";
}

} // namespace

// Takes each column as an object with name and type or as an array with the name first. One bad
// element fails the whole list, as a missing column would shift the rest.
Result<std::vector<CsvColumn>> columns_from_json(std::string_view text) {
	MV_ASSIGN_OR_RETURN(Json value, parse_json_strict(text));
	if (!value.is_array()) return fail(Error::json("invalid type: expected a sequence of CsvColumn"));
	std::vector<CsvColumn> out;
	out.reserve(value.size());
	for (const auto& element : value) {
		CsvColumn column;
		const Json* name = nullptr;
		const Json* type = nullptr;
		if (element.is_object()) {
			auto n = element.find("name");
			auto t = element.find("type");
			if (n == element.end()) return fail(Error::json("missing field `name`"));
			if (t == element.end()) return fail(Error::json("missing field `type`"));
			name = &*n;
			type = &*t;
		} else if (element.is_array() && element.size() >= 2) {
			// Elements past the second are ignored.
			name = &element[0];
			type = &element[1];
		} else {
			return fail(Error::json("invalid type: expected struct CsvColumn"));
		}
		if (!name->is_string() || !type->is_string()) return fail(Error::json("invalid type: expected a string"));
		column.name = name->get<std::string>();
		column.type = type->get<std::string>();
		out.push_back(std::move(column));
	}
	return out;
}

Result<Dialect> sniff(db::Connection& conn, const std::string& path) {
	const std::string sql =
	    "SELECT Delimiter,Quote,Escape,NewLineDelimiter,Comment,SkipRows,DateFormat,TimestampFormat,"
	    "CAST(to_json(Columns) AS VARCHAR) FROM sniff_csv(" +
	    quote_literal(path) +
	    ", header=true, sample_size=-1, auto_type_candidates=['BOOLEAN','BIGINT','DOUBLE','DATE','TIMESTAMP','VARCHAR'])";
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql));
	// The reads below go up to row[8], so a shorter row must be refused here.
	if (result.rows.empty() || result.rows.front().size() < 9) {
		return fail(Error::database("sniff_csv returned no dialect"));
	}
	const db::Row& row = result.rows.front();
	Dialect out;
	MV_ASSIGN_OR_RETURN(out.delimiter, text_cell(row[0], "delimiter"));
	MV_ASSIGN_OR_RETURN(std::string quote, text_cell(row[1], "quote"));
	MV_ASSIGN_OR_RETURN(std::string escape, text_cell(row[2], "escape"));
	MV_ASSIGN_OR_RETURN(out.new_line, text_cell(row[3], "new-line delimiter"));
	MV_ASSIGN_OR_RETURN(std::string comment, text_cell(row[4], "comment"));
	out.quote = empty_marker_to_blank(quote);
	out.escape = empty_marker_to_blank(escape);
	out.comment = empty_marker_to_blank(comment);
	auto skip = row[5].as_uint64();
	if (!skip) return fail(Error::database("sniff_csv returned no row count to skip"));
	out.skip_rows = *skip;
	out.date_format = row[6].as_text();
	out.timestamp_format = row[7].as_text();
	MV_ASSIGN_OR_RETURN(std::string columns, text_cell(row[8], "columns"));
	MV_ASSIGN_OR_RETURN(out.columns, columns_from_json(columns));
	return out;
}

// Every text goes through quote_literal, since paths, delimiters and column names may contain
// quotes. A date format is written just when the sniffer gave one.
std::string read_expression(const std::string& path, const Dialect& dialect, const std::vector<CsvColumn>& columns) {
	std::string out = "read_csv(" + quote_literal(path) + ",auto_detect=false,header=true,delim=" +
	                  quote_literal(dialect.delimiter) + ",quote=" + quote_literal(dialect.quote) +
	                  ",escape=" + quote_literal(dialect.escape) + ",new_line=" + quote_literal(dialect.new_line) +
	                  ",comment=" + quote_literal(dialect.comment) + ",skip=" + std::to_string(dialect.skip_rows);
	if (dialect.date_format) out += ",dateformat=" + quote_literal(*dialect.date_format);
	if (dialect.timestamp_format) out += ",timestampformat=" + quote_literal(*dialect.timestamp_format);
	out += ",columns={";
	for (size_t i = 0; i < columns.size(); ++i) {
		if (i) out += ",";
		out += quote_literal(columns[i].name) + ":" + quote_literal(columns[i].type);
	}
	out += "})";
	return out;
}

Result<ReadPlan> plan_read(db::Connection& conn, const std::string& path) {
	MV_ASSIGN_OR_RETURN(Dialect dialect, sniff(conn, path));
	ReadPlan plan;
	plan.columns = dialect.columns;

	// Positions rather than names, so that flag i of the scan leads back to column candidates[i].
	std::vector<size_t> candidates;
	for (size_t column_idx = 0; column_idx < plan.columns.size(); ++column_idx) {
		if (plan.columns[column_idx].type == "DOUBLE") candidates.push_back(column_idx);
	}
	if (!candidates.empty()) {
		// A copy, so that plan.columns keeps the sniffed types for the columns that are not
		// switched.
		std::vector<CsvColumn> as_text = plan.columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		std::string sql = "SELECT ";
		for (size_t i = 0; i < candidates.size(); ++i) {
			if (i) sql += ",";
			sql += precision_candidate(plan.columns[candidates[i]].name);
		}
		sql += " FROM " + read_expression(path, dialect, as_text);
		MV_ASSIGN_OR_RETURN(db::QueryResult scan, conn.query(sql));
		if (scan.rows.empty()) return fail("CSV precision scan returned no aggregate");
		const db::Row& flags = scan.rows.front();
		for (size_t i = 0; i < candidates.size() && i < flags.size(); ++i) {
			// A flag without an answer leaves the column as DOUBLE.
			if (flags[i].as_bool().value_or(false)) {
				plan.columns[candidates[i]].type = "VARCHAR";
				plan.exact_integers = true;
			}
		}
	}
	// Has to come after the loop, or the expression would still carry the old types.
	plan.source_expression = read_expression(path, dialect, plan.columns);
	return plan;
}

} // namespace murvanto::data::csv
