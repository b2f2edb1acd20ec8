/*
 * Opens CSV files by several routes and brings each result to text, so that tests can compare them
 * with plain strings. open_as_text and open_cells go through DataStore, read_as_text runs the
 * source expression of a read plan, and python_records has python's csv module read the files as
 * an independent reference. The expect_ functions report mismatches to gtest under the case's
 * label. Rows from a store are ordered by its row-id column, because SQL promises no order without
 * one.
 */
#include "data/sources/csv/tests/opened_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "data/sources/csv/csv.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"

namespace murvanto::data::testing {

Result<OpenedText> open_as_text(const TempDir& dir, std::string_view bytes) {
	write_file(dir / "data.csv", bytes);
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open((dir / "data.csv").string(), std::nullopt, dir / "storage"));
	OpenedText out;
	out.notice = store->info().notice;
	std::string cells;
	for (const auto& column : store->info().columns) {
		out.columns.push_back(column.id + ":" + column.data_type);
		// The cast makes the engine write each value out, so numbers and dates are compared in its
		// own spelling.
		cells += std::string(cells.empty() ? "" : ",") + "CAST(\"" + column.id + "\" AS VARCHAR)";
	}
	// A row of cells 1 and a comes back as "1|a|" and is kept as "1|a".
	out.rows = rows_as_text(*store, "SELECT " + cells + " FROM mv_data ORDER BY \"" + store->row_id_column() + "\"");
	// Each cell is followed by "|": the last one's is left out here.
	for (auto& row : out.rows) row.pop_back();
	return out;
}

void expect_opens_as(const OpenCase& c) {
	TempDir dir;
	auto opened = open_as_text(dir, c.text);
	// ASSERT_TRUE leaves only this function, so a caller goes on after a file that was refused. It
	// must stand before the lines that dereference `opened`.
	ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
	EXPECT_EQ(opened->columns, c.columns) << c.label;
	EXPECT_EQ(opened->rows, c.rows) << c.label;
}

std::optional<std::string> unhex_cell(std::string_view cell) {
	if (cell == "-") return std::nullopt;
	std::string out;
	// Starts at 1 to pass the "=", then takes two digits a byte: "=4162" gives "Ab". A lone "="
	// gives an empty string, which is not the nullopt of "-".
	for (std::size_t i = 1; i + 1 < cell.size(); i += 2) {
		out += static_cast<char>(std::stoi(std::string(cell.substr(i, 2)), nullptr, 16));
	}
	return out;
}

// Shared by Importer::open and open_cells, so both sides of differing_opening turn values into
// text in the same way. Column names are quoted, but `table` goes into the SQL as it is and must
// be a plain name.
Result<OpenedCells> read_cells(db::Connection& conn, const std::vector<Column>& columns, const std::string& table,
                               const std::string& row_id, std::optional<std::string> notice) {
	OpenedCells out;
	out.notice = std::move(notice);
	std::string cells;
	for (const auto& column : columns) {
		out.names.push_back(column.id);
		out.types.push_back(column.data_type);
		cells += std::string(cells.empty() ? "" : ",") + "CAST(" + plots::quote_identifier(column.id) + " AS VARCHAR)";
	}
	MV_ASSIGN_OR_RETURN(auto result,
	                    conn.query("SELECT " + cells + " FROM " + table + " ORDER BY " + plots::quote_identifier(row_id)));
	for (const auto& row : result.rows) {
		Cells read;
		for (const auto& cell : row) read.push_back(cell.as_text());
		out.rows.push_back(std::move(read));
	}
	return out;
}

Result<OpenedCells> open_cells(const std::filesystem::path& file, const std::filesystem::path& storage) {
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open(file.string(), std::nullopt, storage));
	// The cells are copied out as text, so the result does not depend on `store`, which is local
	// to this call.
	return read_cells(store->connection(), store->info().columns, "mv_data", store->row_id_column(),
	                  store->info().notice);
}

namespace {

// One line per record, each cell in hex after "=", or "-" for an empty one
// (the engine reads an empty field as NULL); "file" before each file.
constexpr std::string_view kPythonRecords = R"(
import csv

def cell(value):
    return '-' if value == '' else '=' + value.encode('utf-8').hex()

with open(OUT, 'w') as out:
    for path, delimiter, skipped in FILES:
        out.write('file\n')
        with open(path, newline='', encoding='utf-8-sig') as f:
            reader = csv.reader(f, delimiter=delimiter)
            place = 0
            while True:
                line = reader.line_num + 1
                try:
                    record = next(reader)
                except StopIteration:
                    break
                place += 1
                if not record or (line if BY_LINE else place) in skipped:
                    continue
                out.write(' '.join(cell(v) for v in record) + '\n')
)";

} // namespace

std::vector<std::vector<Cells>> python_records(const std::filesystem::path& dir, const std::vector<PythonFile>& files,
                                               SkippedBy by) {
	const std::filesystem::path out = dir / "python.txt";
	// Builds the python assignments that kPythonRecords relies on: FILES, OUT and BY_LINE must
	// come before it in the program. The trailing commas are valid in python lists.
	std::string list = "FILES = [";
	for (const auto& file : files) {
		std::string skipped = "[";
		for (int n : file.skipped) skipped += std::to_string(n) + ",";
		// A tab is spelled as a backslash and a t, for python to read as an escape; another
		// delimiter stands as itself.
		list += "(" + py_path(file.path) + ", '" + (file.delimiter == '\t' ? std::string("\\t") : std::string(1, file.delimiter)) +
		        "', " + skipped + "]),";
	}
	list += "]\nOUT = " + py_path(out) + "\nBY_LINE = " + (by == SkippedBy::Line ? "True" : "False") + "\n";
	std::string log;
	// EXPECT and not ASSERT, since gtest's ASSERT macros need a function returning void.
	EXPECT_TRUE(run_python(list + std::string(kPythonRecords), &log)) << log;
	std::ifstream in(out);
	std::vector<std::vector<Cells>> reads;
	std::string line;
	while (std::getline(in, line)) {
		// Cannot be mistaken for a record, whose cells are "-" or begin with "=". The line comes
		// before a file's records, so reads.back() below has an entry, and a file without records
		// still keeps its place in the list.
		if (line == "file") {
			reads.emplace_back();
			continue;
		}
		std::istringstream cells(line);
		Cells record;
		// Splitting at spaces loses nothing: hex digits hold none, and an empty value is written
		// as "-".
		for (std::string cell; cells >> cell;) record.push_back(unhex_cell(cell));
		reads.back().push_back(std::move(record));
	}
	return reads;
}

namespace {

// The columns and rows a plan's read gives, as open_as_text gives them.
OpenedText read_as_text(db::Connection& conn, const std::string& source) {
	OpenedText out;
	auto described = conn.query("DESCRIBE SELECT * FROM " + source);
	EXPECT_TRUE(described) << described.error().text();
	if (!described) return out;
	std::string cells;
	for (const auto& row : described->rows) {
		const std::string name = row[0].as_text().value_or("");
		out.columns.push_back(name + ":" + row[1].as_text().value_or(""));
		// In SQL a NULL joined with || makes the whole result NULL, so each cell is replaced by
		// '<null>' before the joining.
		cells += std::string(cells.empty() ? "" : " || '|' || ") + "coalesce(CAST(\"" + name + "\" AS VARCHAR), '<null>')";
	}
	// Without ORDER BY the rows come as the read yields them, so their order is tested too.
	auto rows = conn.query("SELECT " + cells + " FROM " + source);
	EXPECT_TRUE(rows) << rows.error().text();
	if (!rows) return out;
	for (const auto& row : rows->rows) out.rows.push_back(row[0].as_text().value_or(""));
	return out;
}

} // namespace

void expect_plans_read_as(const OpenCase& c) {
	// Goes through the store first; the plans below are then read on a separate in-memory
	// connection, so a mismatch shows whether the plan or the rest of the opening is at fault.
	expect_opens_as(c);
	TempDir dir;
	const std::string path = (dir / "plans.csv").string();
	write_file(path, c.text);
	auto conn = memory_connection();
	// Set by plan_read and used in the labels: asking for a sample does not mean that the plan was
	// a sampled one.
	bool sampled = false;
	auto fast = csv::plan_read(*conn, path, &sampled, 1);
	ASSERT_TRUE(fast) << c.label << ": " << fast.error().text();
	const OpenedText fast_read = read_as_text(*conn, fast->source_expression);
	EXPECT_EQ(fast_read.columns, c.columns) << c.label << (sampled ? " (sampled plan)" : " (whole-file plan)");
	EXPECT_EQ(fast_read.rows, c.rows) << c.label << (sampled ? " (sampled plan)" : " (whole-file plan)");
	auto whole = csv::plan_read_whole(*conn, path);
	ASSERT_TRUE(whole) << c.label << ": " << whole.error().text();
	const OpenedText whole_read = read_as_text(*conn, whole->source_expression);
	EXPECT_EQ(whole_read.columns, c.columns) << c.label << " (whole-file plan)";
	EXPECT_EQ(whole_read.rows, c.rows) << c.label << " (whole-file plan)";
}

} // namespace murvanto::data::testing
