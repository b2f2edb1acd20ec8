#include "data/sources/csv/layout.hpp"

#include <algorithm>

#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/sniff.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

// The delimiter and quote of a sniffed dialect, as the structure is read by
// them (python reads a double quote where the file quotes nothing).
// A quote the file does not hold (the sniffer may report one from a sample
// that quotes nothing) is no quote: the double quote is read instead.
std::optional<RecordRules> rules_of(const std::string& path, const Result<Dialect>& dialect) {
	if (!dialect || dialect->delimiter.size() != 1) return std::nullopt;
	const auto bytes = file_bytes(path);
	const bool held = !dialect->quote.empty() && (!bytes || kAskedBytes.find(dialect->quote.front()) == std::string_view::npos ||
	                                              bytes->holds(dialect->quote.front()));
	return RecordRules{dialect->delimiter.front(), held ? dialect->quote.front() : '"', held};
}

// A sniff told to start at the first full row typed its columns without
// the narrower rows above it: a column that one of their values does not
// read as is text, as the sniffer would have made it.
void widen_for_narrow_rows(db::Connection& own, const std::vector<std::vector<std::string>>& rows, Dialect& dialect) {
	for (std::size_t column = 0; column < dialect.columns.size(); ++column) {
		std::string& type = dialect.columns[column].type;
		if (type == "VARCHAR") continue;
		std::string checks;
		for (const auto& row : rows) {
			if (column >= row.size() || row[column].empty()) continue;
			const std::string value = plots::quote_literal(row[column]);
			std::string read = "TRY_CAST(" + value + " AS " + type + ")";
			if (type == "DATE" && dialect.date_format) {
				read = "TRY_STRPTIME(" + value + "," + plots::quote_literal(*dialect.date_format) + ")";
			} else if (type == "TIMESTAMP" && dialect.timestamp_format) {
				read = "TRY_STRPTIME(" + value + "," + plots::quote_literal(*dialect.timestamp_format) + ")";
			}
			checks += (checks.empty() ? "" : " AND ") + read + " IS NOT NULL";
		}
		if (checks.empty()) continue;
		auto result = own.query("SELECT " + checks);
		if (!result || result->rows.empty() || !result->rows.front()[0].as_bool().value_or(false)) type = "VARCHAR";
	}
}

} // namespace

Result<Layout> find_layout(db::Connection& own, const std::string& path, const std::optional<std::string>& new_line,
                           std::optional<std::uint64_t> sample_rows) {
	Layout out;
	SniffHints hints;
	hints.new_line = new_line;
	hints.sampled = true;
	hints.sample_rows = sample_rows;
	const auto separator = separator_line(path);
	if (separator) {
		hints.delimiter = separator;
		hints.skip_rows = 1;
	}
	out.sample = sniff(own, path, false, hints);
	// The delimiter a "sep=" line names, else the sniffer's or the one
	// that splits the head best.
	std::optional<RecordRules> rules = rules_of(path, out.sample);
	if (separator && separator->size() == 1) {
		rules = RecordRules{separator->front(), rules ? rules->quote : '"', rules ? rules->engine_quotes : true};
	} else {
		rules = head_rules(path, rules);
	}
	if (rules) {
		MV_ASSIGN_OR_RETURN(out.structure, read_structure(path, *rules, separator.has_value()));
	}
	// A quote that never closes may leave python one record of the whole
	// file where the sniffer splits columns: the sniffer's reading stands.
	if (out.structure && out.structure->width < 2 && out.sample && out.sample->columns.size() >= 2) {
		out.structure.reset();
	}
	if (out.structure) {
		MV_ASSIGN_OR_RETURN(out.copy, blanked_copy(path, *out.structure));
	}
	return out;
}

Result<Dialect> sniff_structured(db::Connection& own, const std::string& path, const Layout& layout,
                                 const std::optional<std::string>& new_line, bool sampled,
                                 std::optional<std::uint64_t> sample_rows) {
	SniffHints hints;
	hints.new_line = new_line;
	hints.sampled = sampled;
	hints.sample_rows = sample_rows;
	if (!layout.structure) {
		// No record of the head can be the header: as the sniffer finds it.
		if (const auto separator = separator_line(path)) {
			hints.delimiter = separator;
			hints.skip_rows = 1;
		}
		hints.comment = std::string();
		return padded_if_needed(own, path, sniff(own, path, false, hints), hints);
	}
	const Structure& structure = *layout.structure;
	// The sample's sniff stands where it took the same header by the same
	// delimiter and quote, every row as wide: its names and types are
	// those of the rows the read takes (and the sampled plan confirms every
	// value of them, as read from the copy, before it is used).
	if (sampled && layout.sample && !structure.short_header() && !layout.sample->null_padding &&
	    layout.sample->delimiter == std::string(1, structure.rules.delimiter) &&
	    (layout.sample->quote.empty() ? !structure.rules.engine_quotes
	                                  : layout.sample->quote == std::string(1, structure.rules.quote)) &&
	    layout.sample->columns.size() == structure.header.size() &&
	    std::equal(structure.header.begin(), structure.header.end(), layout.sample->columns.begin(),
	               [](const std::string& name, const CsvColumn& column) { return name == column.name; })) {
		Dialect found = *layout.sample;
		found.skip_rows = structure.header_line;
		found.comment.clear();
		found.title_lines = structure.title_lines;
		found.remark_lines = structure.remark_lines;
		found.read_from = layout.copy;
		return found;
	}
	const std::string read_path = layout.copy ? layout.copy->engine_path() : path;
	hints.delimiter = std::string(1, structure.rules.delimiter);
	hints.comment = std::string();
	if (structure.rules.engine_quotes) hints.quote = std::string(1, structure.rules.quote);
	// A header shorter than the rows is read past: the sniffer types every
	// row, and the columns are named here.
	hints.header = !structure.short_header();
	hints.skip_rows = structure.short_header() ? structure.rows_line : structure.header_line;
	auto sniffed = padded_if_needed(own, read_path, sniff(own, read_path, false, hints), hints, true);
	// Short rows padded may let the sniffer read a quote that never closes
	// as text, splitting the value python reads whole: told the quote, the
	// read refuses the file at that value's line instead.
	if (sniffed && sniffed->null_padding && sniffed->quote.empty() && structure.quoted_rows && !hints.quote) {
		hints.quote = std::string(1, structure.rules.quote);
		sniffed = padded_if_needed(own, read_path, sniff(own, read_path, false, hints), hints, true);
	}
	// Rows narrower than the table above its first full one leave the
	// sniffer no dialect: it is told to start at that row, and the read pads
	// the narrower ones.
	// The same where the sniffer, misled by them, found fewer columns than the
	// table has.
	const bool narrow = sniffed && sniffed->columns.size() < structure.width;
	if ((!sniffed || narrow) && structure.short_header() && structure.first_full_row &&
	    *structure.first_full_row > structure.rows_line) {
		SniffHints from_full = hints;
		from_full.skip_rows = *structure.first_full_row;
		auto from_row = padded_if_needed(own, read_path, sniff(own, read_path, false, from_full), from_full, true);
		if (from_row && (!sniffed || from_row->columns.size() > sniffed->columns.size())) {
			sniffed = std::move(from_row);
			sniffed->null_padding = true;
			widen_for_narrow_rows(own, structure.narrow_rows, *sniffed);
		}
	}
	if (!sniffed && structure.longer_row) {
		// Rows longer than the header leave the sniffer no dialect: the
		// read would refuse the first of them anyway.
		return fail(row_width_message(structure.longer_row->first, "", structure.longer_row->second, true,
		                              structure.width));
	}
	MV_ASSIGN_OR_RETURN(Dialect found, std::move(sniffed));
	// The read skips the lines above the header and takes the header as such.
	found.skip_rows = structure.header_line;
	if (structure.short_header()) {
		ColumnNames names = short_header_names(structure);
		if (found.columns.size() > names.names.size()) found.columns.resize(names.names.size());
		for (std::size_t i = 0; i < found.columns.size(); ++i) found.columns[i].name = names.names[i];
		found.made_names = std::move(names.made);
		found.row_names = structure.row_names;
	}
	found.comment.clear();
	if (found.null_padding && !found.quote.empty()) {
		const auto bytes = file_bytes(read_path);
		found.one_thread = !bytes || bytes->holds(found.quote.front()) || found.quote.front() != '"';
	}
	found.title_lines = structure.title_lines;
	found.remark_lines = structure.remark_lines;
	found.read_from = layout.copy;
	return found;
}

} // namespace murvanto::data::csv
