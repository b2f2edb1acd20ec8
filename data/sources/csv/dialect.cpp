/*
 * Turns a sniffed CSV dialect into what a later read needs: columns decoded from JSON, plan fields
 * copied from the dialect, and the read_csv call as SQL text. The functions do not call one
 * another, so the caller carries the dialect and columns between them. Line end, skip count, date
 * formats and the one-thread flag are not copied to the plan and appear only in the call text.
 */
#include "data/sources/csv/dialect.hpp"

#include "common/json/record.hpp"
#include "common/json/text.hpp"
#include "data/records/types.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {

using plots::quote_literal;

Result<std::vector<CsvColumn>> columns_from_json(std::string_view text) {
	// The sniffer's column list, read as any stored record list is.
	// The codec refers to its record, which must live as long.
	static const auto record = json::Record<CsvColumn>("struct CsvColumn")
	                               .required("name", &CsvColumn::name, json::text())
	                               .required("type", &CsvColumn::type, json::text());
	static const auto columns = json::list_of(record.codec());
	// Text that does not parse returns its error here, before any column is decoded.
	MV_ASSIGN_OR_RETURN(Json value, parse_json_strict(text));
	return decode_value(value, columns);
}

void take_dialect(ReadPlan& plan, const Dialect& dialect) {
	plan.delimiter = dialect.delimiter;
	plan.quote = dialect.quote;
	plan.escape = dialect.escape;
	plan.comment = dialect.remark_lines.empty() ? dialect.comment : std::string("#");
	plan.title_lines = dialect.title_lines;
	plan.remark_lines = dialect.remark_lines;
	// Shares ownership, so the plan keeps the copy alive after the dialect is gone.
	plan.read_from = dialect.read_from;
	plan.made_names = dialect.made_names;
	plan.row_names = dialect.row_names;
	plan.null_padding = dialect.null_padding;
}

std::string read_expression(const std::string& path, const Dialect& dialect, const std::vector<CsvColumn>& columns) {
	// The expression holds only a path, so an owner of read_from must outlive the read.
	const std::string read_path = dialect.read_from ? dialect.read_from->engine_path() : path;
	std::string out = "read_csv(" + quote_literal(read_path) + ",auto_detect=false,header=true,delim=" +
	                  quote_literal(dialect.delimiter) + ",quote=" + quote_literal(dialect.quote) +
	                  ",escape=" + quote_literal(dialect.escape) + ",new_line=" + quote_literal(dialect.new_line) +
	                  ",comment=" + quote_literal(dialect.comment) + ",skip=" + std::to_string(dialect.skip_rows);
	if (dialect.date_format) out += ",dateformat=" + quote_literal(*dialect.date_format);
	if (dialect.timestamp_format) out += ",timestampformat=" + quote_literal(*dialect.timestamp_format);
	if (dialect.null_padding) out += ",null_padding=true";
	if (dialect.one_thread) out += ",parallel=false";
	// Types come from the parameter, not dialect.columns: a BIGINT and b VARCHAR give
	// columns={'a':'BIGINT','b':'VARCHAR'}.
	out += ",columns={";
	for (size_t i = 0; i < columns.size(); ++i) {
		if (i) out += ",";
		out += quote_literal(columns[i].name) + ":" + quote_literal(columns[i].type);
	}
	out += "})";
	return out;
}

} // namespace murvanto::data::csv
