#include "data/sources/import.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "data/sources/csv/csv.hpp"
#include "data/sources/csv/structure.hpp"
#include "data/sources/csv/csv_line_ends.hpp"
#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/scratch_file.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sources/meta.hpp"
#include "data/sources/parquet_columns.hpp"
#include "data/sql/quote.hpp"
#include "data/sources/spss.hpp"
#include "data/sources/csv/text_encoding.hpp"
#include "data/store/view_chain.hpp"
#include "data/sources/workbook.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;
using plots::quote_literal;
using store::put_meta;

constexpr std::size_t kRefineColumnLimit = 256;
constexpr double kListShare = 0.9;
constexpr std::uint64_t kCategoricalDistinctLimit = 100;

Result<std::uint64_t> count_cell(const db::Value& value) {
	auto n = value.as_uint64();
	if (!n) return fail(Error::database("count returned no number"));
	return *n;
}

// DuckDB compares identifiers without regard to case, so a source column that
// differs from a reserved name only in case would collide with it as well.
bool is_reserved(const std::string& name, const ImportInput& input) {
	return ascii_iequals(name, input.row_id_column) ||
	       (input.extension == "parquet" && ascii_iequals(name, "file_row_number"));
}

// The names of the columns `source_expression` yields (DESCRIBE reads no rows).
Result<std::vector<std::string>> described_names(db::Connection& conn, std::string_view source_expression) {
	MV_ASSIGN_OR_RETURN(db::QueryResult described, conn.query("DESCRIBE SELECT * FROM " + std::string(source_expression)));
	std::vector<std::string> names;
	names.reserve(described.rows.size());
	for (const auto& row : described.rows) names.push_back(row.empty() ? "" : row[0].as_text().value_or(""));
	return names;
}

// The copy puts the row-id column beside the source's own columns, and DuckDB
// quietly renames a duplicate name instead of refusing it; so the names are
// checked before anything is copied. They are the copy's too.
Result<std::vector<std::string>> check_reserved_before_copy(db::Connection& conn, const std::string& source_expression,
                                                            const ImportInput& input) {
	const csv::TimedStep step("reserved names check");
	MV_ASSIGN_OR_RETURN(std::vector<std::string> names, described_names(conn, source_expression));
	for (const auto& name : names) {
		if (is_reserved(name, input)) return fail(kReservedRowIdentity);
	}
	return names;
}

// The name the user knows the source by, for sentences about it.
std::string file_name_of(const ImportInput& input) { return utf8_lossy(input.path.filename().native()); }

// DuckDB's refusal of a CSV line or of a whole file, as the sentence the
// user reads; `delimiter` is empty when the dialect is not known yet.
Error plain_refusal(Error error, const ImportInput& input, std::string_view delimiter = {}, std::string_view quote = {},
                    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& line_of_record = {}) {
	const std::string name = file_name_of(input);
	const char quote_char = quote.empty() ? '\0' : quote.front();
	if (auto line = csv_line_message(error.text(), name, delimiter, quote_char, line_of_record)) {
		return Error(error.kind, std::move(*line));
	}
	if (auto file = file_message(error.text(), name)) return Error(error.kind, std::move(*file));
	return Error(error.kind, naming_the_file(error.text(), name));
}

// A quoted value that is never closed takes every line after it into
// itself: the sniffer then finds no dialect, or one by which another line
// seems to hold too few or too many fields. The refusal of such a file names
// the line the value opens on instead; `text_path` is the file as UTF-8.
Error unless_quote_unclosed(Error refusal, const ImportInput& input, const std::string& text_path) {
	const std::string& text = refusal.text();
	if (!text.starts_with("Line ") && text.find(" cannot be split into columns: ") == std::string::npos) return refusal;
	const QuoteRule guess = guess_quote_rule(text_path);
	auto line = csv::unclosed_quote_line(text_path, guess.delimiters, '"');
	if (!line) return refusal;
	return Error(refusal.kind, unclosed_quote_message(*line, file_name_of(input)));
}

Result<std::vector<Column>> import_rows(const ImportInput& input);

constexpr std::string_view kOutgrewMemory = " needs more memory to import than a dataset may use (512 MB); ";

} // namespace

Result<std::vector<Column>> import_source(const ImportInput& input) {
	auto imported = import_rows(input);
	if (imported || !says_out_of_memory(imported.error().text())) return imported;
	// The copy or the staging outgrew the dataset's memory limit; DuckDB's
	// advice about threads and limits is nothing the user can act on.
	return fail("The file " + file_name_of(input) + std::string(kOutgrewMemory) +
	            "save a smaller part of it, or for a workbook save the sheet as CSV, and open that instead");
}

bool import_outgrew_memory(const Error& error) {
	return error.text().starts_with("The file ") && error.text().find(kOutgrewMemory) != std::string::npos;
}

Status copy_with_row_ids(db::Connection& conn, std::string_view table, std::string_view row_id_column,
                         std::string_view source_expression, const std::vector<std::string>& source_columns,
                         std::size_t staged_from) {
	const csv::TimedStep step("import copy");
	// Equivalent to numbering with row_number() OVER (), which runs on one
	// thread: the copy itself runs parallel, and the table's own row numbers
	// (contiguous within the creating transaction, in insertion order because
	// insertion order is preserved) become the ids. A test on a file of many row
	// groups guards that the two agree.
	const std::string rid = quote_identifier(row_id_column);
	const std::string name = quote_identifier(table);
	std::string rows(source_expression);
	// A statement that adds a column to what it reads holds a vector of every
	// column per thread besides the read's own: past some 5,000 columns the
	// two outgrow the dataset's memory where the read alone fits. The rows
	// of so wide a source are read into a table of their own first, in the
	// order they are read, and numbered from there.
	const bool staged = source_columns.size() >= staged_from;
	const std::string staging = quote_identifier(std::string(table) + "_rows");
	if (staged) {
		MV_RETURN_IF_ERROR(conn.execute("CREATE TABLE " + staging + " AS SELECT * FROM " + rows));
		rows = staging;
	}
	// A source column named rowid hides the table's own row numbers from the
	// UPDATE below, which would then number the rows by that column's values.
	const bool named_rowid = std::any_of(source_columns.begin(), source_columns.end(),
	                                     [](const std::string& column) { return ascii_iequals(column, "rowid"); });
	if (named_rowid) {
		MV_RETURN_IF_ERROR(conn.execute("CREATE TABLE " + name + " AS SELECT (row_number() OVER () - 1)::UBIGINT AS " +
		                                rid + ", * FROM " + rows));
	} else {
		MV_RETURN_IF_ERROR(conn.execute("CREATE TABLE " + name + " AS SELECT NULL::UBIGINT AS " + rid + ", * FROM " + rows));
		MV_RETURN_IF_ERROR(conn.execute("UPDATE " + name + " SET " + rid + " = (rowid - (SELECT min(rowid) FROM " + name +
		                                "))::UBIGINT"));
	}
	if (staged) MV_RETURN_IF_ERROR(conn.execute("DROP TABLE " + staging));
	return {};
}

Status copy_with_row_ids(db::Connection& conn, std::string_view table, std::string_view row_id_column,
                         std::string_view source_expression) {
	MV_ASSIGN_OR_RETURN(const std::vector<std::string> names, described_names(conn, source_expression));
	return copy_with_row_ids(conn, table, row_id_column, source_expression, names);
}

Status check_parquet_width(const std::vector<Column>& columns) {
	// The dataset's views over a file of about 4000 columns or more take DuckDB
	// minutes to bind (3500 columns bound in under two seconds), so the opening
	// would seem to hang; a wider file is refused at once, saying why.
	constexpr std::size_t kMaxParquetColumns = 3072;
	if (columns.size() <= kMaxParquetColumns) return {};
	return fail("Parquet file has " + std::to_string(columns.size()) + " columns; files of up to " +
	            std::to_string(kMaxParquetColumns) + " columns can be opened");
}

Result<std::vector<Column>> describe_columns(db::Connection& conn, std::string_view probe_source) {
	const csv::TimedStep step("column probe");
	MV_ASSIGN_OR_RETURN(db::QueryResult described, conn.query("DESCRIBE SELECT * FROM " + std::string(probe_source)));
	std::vector<Column> columns;
	columns.reserve(described.rows.size());
	for (const auto& row : described.rows) {
		if (row.size() < 2) return fail(Error::database("DESCRIBE returned no column type"));
		Column column;
		column.id = row[0].as_text().value_or("");
		column.name = column.id;
		column.data_type = row[1].as_text().value_or("");
		column.kind = kind_for_duckdb_type(column.data_type);
		columns.push_back(std::move(column));
	}
	if (columns.size() > kRefineColumnLimit) return columns;
	for (auto& column : columns) {
		if (column.data_type != "VARCHAR") continue;
		const std::string q = quote_identifier(column.id);
		const std::string sql = "SELECT count(" + q + "), count(DISTINCT " + q + "), count(*) FILTER (WHERE TRY_CAST(" +
		                        q + " AS VARCHAR[]) IS NOT NULL AND starts_with(trim(" + q + "), '[') AND ends_with(trim(" +
		                        q + "), ']')) FROM (SELECT " + q + " FROM " + std::string(probe_source) + " LIMIT 10000)";
		MV_ASSIGN_OR_RETURN(db::QueryResult counted, conn.query(sql));
		if (counted.rows.empty() || counted.rows.front().size() < 3) {
			return fail(Error::database("text column probe returned no counts"));
		}
		MV_ASSIGN_OR_RETURN(std::uint64_t non_null, count_cell(counted.rows.front()[0]));
		MV_ASSIGN_OR_RETURN(std::uint64_t distinct, count_cell(counted.rows.front()[1]));
		MV_ASSIGN_OR_RETURN(std::uint64_t lists, count_cell(counted.rows.front()[2]));
		if (non_null > 0 && static_cast<double>(lists) / static_cast<double>(non_null) >= kListShare) {
			column.kind = VariableKind::Multivalued;
		} else if (distinct > kCategoricalDistinctLimit) {
			column.kind = VariableKind::Text;
		}
	}
	return columns;
}

namespace {

Result<std::vector<Column>> import_rows(const ImportInput& input) {
	db::Connection& conn = *input.connection;
	// Every reader opens the descriptor's name, never the file's own name.
	const std::string& path_text = input.engine_path;
	const std::string rid = quote_identifier(input.row_id_column);

	std::string source_expression;
	std::string staging_table;
	std::string csv_delimiter;
	std::string csv_quote_text;
	std::string csv_escape;
	// A CSV in UTF-16 or the Windows code page is read from a UTF-8 copy, and
	// one whose lines end in more than one way from a copy of that with one
	// kind, kept until the rows are copied; messages about them name the
	// source file.
	std::optional<Utf8Copy> utf8_copy;
	std::optional<Utf8Copy> even_copy;
	// The copy with comment lines blanked that the plan reads, if any.
	std::shared_ptr<const csv::ScratchCopy> blanked_copy;
	const auto named_as_source = [&](const Error& error) {
		std::string text = error.text();
		for (const auto* copy : {&even_copy, &utf8_copy}) {
			if (*copy) text = source_message(text, (*copy)->engine_path(), utf8_lossy(input.path.native()));
		}
		return even_copy || utf8_copy ? Error(error.kind, std::move(text)) : error;
	};
	// The name the engine reads the file by: the copy, once there is one.
	const auto text_path = [&] { return utf8_copy ? utf8_copy->engine_path() : path_text; };
	const auto engine_path = [&] { return even_copy ? even_copy->engine_path() : text_path(); };
	// The reader's questions about a CSV's bytes read each file once.
	const csv::ReadOnce read_once;
	// Their copies go where the dataset's own files do.
	std::optional<csv::ScratchFolder> scratch;
	if (!input.scratch_folder.empty()) scratch.emplace(input.scratch_folder);
	if (input.extension == "csv") {
		const bool rewrite = !input.scratch_folder.empty();
		// Lines ended in more than one way (CR LF, LF, a lone CR) are read
		// from a copy that ends them all with LF: DuckDB's reader takes one
		// kind per file, so on both plans. Refusals name the source file.
		const auto plan_file = [&] {
			return plan_evening_line_ends(conn, text_path(), input.scratch_folder, even_copy,
			                              !utf8_copy && rewrite, [&](const Error& error) {
				                              return unless_quote_unclosed(plain_refusal(named_as_source(error), input),
				                                                           input, text_path());
			                              });
		};
		// Whether bytes that are not UTF-8 read as the Windows code page is
		// judged once, by the rewrite.
		bool code_page_judged = false;
		if (rewrite && starts_as_utf16(path_text)) {
			MV_ASSIGN_OR_RETURN(Utf8Copy copy, rewrite_as_utf8(path_text, input.scratch_folder));
			utf8_copy.emplace(std::move(copy));
		} else if (const auto bytes = csv::file_bytes(path_text); rewrite && bytes && !bytes->utf8) {
			// Judged before the first plan, which the engine would refuse
			// for the same bytes only after reading up to them.
			code_page_judged = true;
			auto copy = rewrite_as_utf8(path_text, input.scratch_folder);
			if (copy) {
				utf8_copy.emplace(std::move(*copy));
			} else if (!says_not_utf8(copy.error().text())) {
				return fail(copy.error());
			}
		}
		auto planned = plan_file();
		if (!planned && !utf8_copy && rewrite && !code_page_judged && says_not_utf8(planned.error().text())) {
			// Bytes of no encoding told apart safely keep DuckDB's refusal.
			auto copy = rewrite_as_utf8(path_text, input.scratch_folder);
			if (!copy && says_not_utf8(copy.error().text())) return fail(planned.error());
			if (!copy) return fail(copy.error());
			utf8_copy.emplace(std::move(*copy));
			planned = plan_file();
		}
		if (!planned) return fail(planned.error());
		csv::ReadPlan plan = std::move(*planned);
		csv_delimiter = plan.delimiter;
		csv_quote_text = plan.quote;
		csv_escape = plan.escape;
		if (plan.exact_integers) {
			MV_RETURN_IF_ERROR(conn.execute("INSERT OR REPLACE INTO mv_meta VALUES ('csv_exact_integers','1')"));
		}
		const std::string notice =
		    csv::structure_notice({plan.title_lines, plan.remark_lines, plan.made_names, plan.row_names, plan.padded_rows});
		if (!notice.empty()) MV_RETURN_IF_ERROR(put_meta(conn, store::kImportNoticeKey, notice));
		blanked_copy = std::move(plan.read_from);
		source_expression = std::move(plan.source_expression);
	} else if (input.extension == "sav") {
		MV_RETURN_IF_ERROR(sav::stage_sav(conn, input.engine_path));
		staging_table = "mv_sav";
		source_expression = staging_table;
	} else if (input.extension == "parquet") {
		MV_ASSIGN_OR_RETURN(const std::string parquet_file,
		                    parquet_engine_file(*input.database, path_text, file_name_of(input)));
		auto text_columns = parquet_text_columns(conn, parquet_file);
		if (!text_columns) return fail(plain_refusal(std::move(text_columns).error(), input));
		MV_RETURN_IF_ERROR(check_parquet_codecs(conn, parquet_file, file_name_of(input)));
		MV_ASSIGN_OR_RETURN(const std::vector<ValuesPastRange> past_range, int96_past_range(path_text));
		MV_RETURN_IF_ERROR(keep_values_past_range(conn, past_range));
		source_expression = parquet_probe_relation(parquet_file, *text_columns);
	} else {
		MV_RETURN_IF_ERROR(stage_workbook(conn, input.engine_path, input.sheet.value_or("")));
		staging_table = "mv_xlsx";
		source_expression = staging_table;
	}

	std::string probe_source = source_expression;
	if (input.extension != "parquet") {
		MV_ASSIGN_OR_RETURN(const std::vector<std::string> names, check_reserved_before_copy(conn, source_expression, input));
		if (input.replace_existing) MV_RETURN_IF_ERROR(conn.execute("DROP TABLE IF EXISTS mv_source"));
		if (auto copied = copy_with_row_ids(conn, "mv_source", input.row_id_column, source_expression, names); !copied) {
			// The file read is still open here, to count its lines.
			const std::string read_path = engine_path();
			std::function<std::optional<std::uint64_t>(std::uint64_t)> line_of;
			if (input.extension == "csv") {
				line_of = [&](std::uint64_t record) {
					return csv::line_of_record(read_path, csv_quote_text, csv_escape, record);
				};
			}
			Error refusal = plain_refusal(named_as_source(copied.error()), input, csv_delimiter, csv_quote_text, line_of);
			if (input.extension == "csv") refusal = unless_quote_unclosed(std::move(refusal), input, text_path());
			return fail(std::move(refusal));
		}
		even_copy.reset();
		utf8_copy.reset();
		blanked_copy.reset();
		if (!staging_table.empty()) MV_RETURN_IF_ERROR(conn.execute("DROP TABLE " + staging_table));
		probe_source = "(SELECT * EXCLUDE (" + rid + ") FROM mv_source)";
	}

	auto described = describe_columns(conn, probe_source);
	if (!described && input.extension == "parquet" && described.error().kind == ErrorKind::Database &&
	    !file_message(described.error().text(), file_name_of(input))) {
		// The probe reads only the footer: whatever DuckDB says about it
		// (a thrift field of an unknown type, a length past the file's end),
		// the file's metadata cannot be read.
		return fail(Error::database(parquet_metadata_damaged(file_name_of(input))));
	}
	if (!described) return fail(plain_refusal(std::move(described).error(), input, csv_delimiter, csv_quote_text));
	std::vector<Column> columns = std::move(*described);
	if (input.extension == "parquet") MV_RETURN_IF_ERROR(check_parquet_width(columns));
	if (input.extension == "sav") MV_RETURN_IF_ERROR(sav::attach_metadata(conn, columns));

	for (const auto& column : columns) {
		if (is_reserved(column.id, input)) return fail(kReservedRowIdentity);
	}

	MV_ASSIGN_OR_RETURN(SourceSignature again, SourceSignature::from_file(input.path, input.sheet));
	if (again != input.signature) return fail(Error::source_changed());

	const csv::TimedStep step("source columns written");
	if (input.previous_source_columns) {
		MV_RETURN_IF_ERROR(put_meta(conn, "previous_source_columns", *input.previous_source_columns));
	}
	MV_RETURN_IF_ERROR(put_meta(conn, "source_columns", to_json(columns)));
	if (input.extension == "csv") MV_RETURN_IF_ERROR(put_meta(conn, "csv_import_version", "3"));
	return columns;
}

} // namespace

} // namespace murvanto::data
