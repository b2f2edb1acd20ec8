#include "data/sources/csv/sniff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_literal;

// The sniffer writes "(empty)" for a quote, escape or comment that the file
// does not use; read_csv wants the empty text for those.
std::string empty_marker_to_blank(const std::string& text) { return text == "(empty)" ? std::string() : text; }

Result<std::string> text_cell(const db::Value& value, const char* what) {
	auto text = value.as_text();
	if (!text) return fail(Error::database(std::string("sniff_csv returned no ") + what));
	return *text;
}

} // namespace

Status check_has_data(const std::string& path) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	std::string buffer(1 << 16, '\0');
	bool first = true;
	Status outcome = fail(kEmptyCsv);
	while (true) {
		const ssize_t got = ::read(fd, buffer.data(), buffer.size());
		if (got < 0) {
			if (errno == EINTR) continue;
			outcome = fail(Error::from_errno(errno));
			break;
		}
		if (got == 0) break;
		std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
		if (first && chunk.starts_with("\xEF\xBB\xBF")) chunk.remove_prefix(3);
		first = false;
		bool found = false;
		for (unsigned char c : chunk) found = found || !is_blank_byte(c);
		if (found) {
			outcome = {};
			break;
		}
	}
	::close(fd);
	return outcome;
}

// The strict sniff did not find the fields: it could not settle on a dialect
// at all, or it read each line as one field although the header plainly holds
// a delimiter. Rows of differing lengths do both.
bool worth_padding(const Result<Dialect>& strict) {
	if (!strict) return strict.error().text().find("not possible to automatically detect the CSV parsing dialect") !=
	                    std::string::npos;
	if (strict->columns.size() != 1) return false;
	return strict->columns.front().name.find_first_of(",;\t|") != std::string::npos;
}

Result<Dialect> sniff(db::Connection& conn, const std::string& path, bool null_padding, const SniffHints& hints) {
	std::string told;
	if (hints.delimiter) told += "delim=" + quote_literal(*hints.delimiter) + ", ";
	if (hints.quote) told += "quote=" + quote_literal(*hints.quote) + ", ";
	if (hints.skip_rows) told += "skip=" + std::to_string(*hints.skip_rows) + ", ";
	if (hints.comment) told += "comment=" + quote_literal(*hints.comment) + ", ";
	if (hints.new_line) told += "new_line=" + quote_literal(*hints.new_line) + ", ";
	if (!hints.sampled) told += "sample_size=-1, ";
	if (hints.sampled && hints.sample_rows) told += "sample_size=" + std::to_string(*hints.sample_rows) + ", ";
	const std::string sql =
	    "SELECT Delimiter,Quote,Escape,NewLineDelimiter,Comment,SkipRows,DateFormat,TimestampFormat,"
	    "CAST(to_json(Columns) AS VARCHAR) FROM sniff_csv(" +
	    quote_literal(path) + (hints.header ? ", header=true, " : ", header=false, ") + (null_padding ? "null_padding=true, " : "") + told +
	    "auto_type_candidates=['BOOLEAN','BIGINT','DOUBLE','DATE','TIMESTAMP','VARCHAR'])";
	const TimedStep step(hints.sampled ? "sniff (sample)" : "sniff (whole file)");
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql));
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
	// Blank lines before the header are passed over by the sniffer but not
	// always counted in its rows to skip (a padded sniff counts none); the
	// read, told to skip none, would take the first blank line for the
	// header and the header for a row, and every line number would be off.
	out.skip_rows = std::max(*skip, leading_blank_lines(path));
	out.date_format = row[6].as_text();
	out.timestamp_format = row[7].as_text();
	MV_ASSIGN_OR_RETURN(std::string columns, text_cell(row[8], "columns"));
	MV_ASSIGN_OR_RETURN(out.columns, columns_from_json(columns));
	out.null_padding = null_padding;
	return out;
}

// The strict sniff, or, where it did not find the fields (worth_padding, or
// with `below_title` any failure or a single column), the sniff with short
// rows padded when that finds them.
Result<Dialect> padded_if_needed(db::Connection& own, const std::string& path, Result<Dialect> strict,
                                 const SniffHints& hints, bool below_title) {
	if (!worth_padding(strict) && !(below_title && (!strict || strict->columns.size() < 2))) return strict;
	auto padded = sniff(own, path, true, hints);
	if (!padded || padded->columns.size() < 2) return strict;
	// Padding also names the extra fields of rows longer than the header
	// ("column2"...). Those rows are refused instead, by the read itself,
	// with a message naming their line: only the header's fields are read.
	if (auto fields = header_field_count(path, *padded); fields && *fields >= 1 && *fields < padded->columns.size()) {
		padded->columns.resize(*fields);
	}
	return padded;
}

} // namespace murvanto::data::csv
