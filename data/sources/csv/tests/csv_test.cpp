/*
 * Writes small CSV files byte by byte into temporary directories and checks what opening them
 * yields: column names, types and kinds, cell values, the revision, and the error when a file is
 * refused. Most tests go through open_csv, which opens a store over the file and reads the table
 * back as text, so cells of every type compare as strings. The plan and column-list tests call the
 * csv functions directly, without a store. The failure test opens the store itself, because it
 * needs the error and then looks at what the attempt left in the storage directory.
 */
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "data/sources/csv/csv.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

struct Opened {
	std::vector<Column> columns;
	// Rows in row id order; a NULL cell is nullopt, which keeps it apart from a cell holding empty
	// text.
	std::vector<std::vector<std::optional<std::string>>> rows;
	// Stays nullopt when mv_meta has no csv_exact_integers row, so its presence alone tells
	// whether the import kept integers as text.
	std::optional<std::string> exact;
	std::string revision;
	std::string digest;
};

// Opens a CSV with the given bytes and reads every cell of mv_data as text.
Opened open_csv(const TempDir& dir, const std::string& name, std::string_view bytes) {
	const auto source = dir / name;
	write_file(source, bytes);
	Opened out;
	auto store = open_ok(source, dir / "storage");
	// A failed open returns an Opened with no columns and no rows, so callers assert on sizes
	// before they index into either.
	if (!store) return out;
	out.columns = store->info().columns;
	out.revision = store->info().revision;
	out.digest = store->signature().digest();
	std::string sql = "SELECT ";
	for (size_t i = 0; i < out.columns.size(); ++i) {
		sql += std::string(i ? "," : "") + "CAST(" + plots::quote_identifier(out.columns[i].id) + " AS VARCHAR)";
	}
	// SQL promises no row order without ORDER BY, and the tests address rows by position.
	sql += " FROM mv_data ORDER BY \"" + store->row_id_column() + "\"";
	auto result = store->connection().query(sql);
	EXPECT_TRUE(result) << result.error().text();
	if (result) {
		for (const auto& row : result->rows) {
			std::vector<std::optional<std::string>> cells;
			for (const auto& v : row) cells.push_back(v.as_text());
			out.rows.push_back(std::move(cells));
		}
	}
	auto exact = store->connection().query("SELECT value FROM mv_meta WHERE key='csv_exact_integers'");
	if (exact && !exact->rows.empty()) out.exact = exact->scalar().as_text();
	return out;
}

// Joins id and type as "count:BIGINT", so one vector comparison checks names, types and column
// order together.
std::vector<std::string> names(const std::vector<Column>& columns) {
	std::vector<std::string> out;
	for (const auto& c : columns) out.push_back(c.id + ":" + c.data_type);
	return out;
}

TEST(CsvImport, Dialects) {
	struct Case {
		const char* label;
		std::string bytes;
		std::vector<std::string> columns;
		std::vector<std::string> first_row;
	};
	const std::vector<Case> cases = {
	    {"semicolon", "city;count;share\nLyon;3;0.5\nNice;4;1.25\n", {"city:VARCHAR", "count:BIGINT", "share:DOUBLE"},
	     {"Lyon", "3", "0.5"}},
	    {"tab", "a\tb\n1\tx y\n2\tz\n", {"a:BIGINT", "b:VARCHAR"}, {"1", "x y"}},
	    {"quoted header", "\"first name\",\"a,b\",\"say \"\"hi\"\"\"\nAna,1,\"x, y\"\nBo,2,z\n",
	     {"first name:VARCHAR", "a,b:BIGINT", "say \"hi\":VARCHAR"}, {"Ana", "1", "x, y"}},
	    {"crlf", "id,flag\r\n1,true\r\n2,false\r\n", {"id:BIGINT", "flag:BOOLEAN"}, {"1", "true"}},
	    {"bom", "\xEF\xBB\xBFid,day\n1,2024-02-29\n2,2024-03-01\n", {"id:BIGINT", "day:DATE"}, {"1", "2024-02-29"}},
	    {"single quote in a name", "it's,n\nA,1\n", {"it's:VARCHAR", "n:BIGINT"}, {"A", "1"}},
	    {"pipe and timestamps", "k|at\nx|2024-01-02 03:04:05\ny|2024-01-03 00:00:00\n", {"k:VARCHAR", "at:TIMESTAMP"},
	     {"x", "2024-01-02 03:04:05"}},
	};
	for (const auto& c : cases) {
		// Every case writes the same file name, so each gets its own directory and storage; no
		// case can meet a store left by the one before.
		TempDir dir;
		Opened opened = open_csv(dir, "d.csv", c.bytes);
		EXPECT_EQ(names(opened.columns), c.columns) << c.label;
		ASSERT_FALSE(opened.rows.empty()) << c.label;
		std::vector<std::string> first;
		for (const auto& cell : opened.rows.front()) first.push_back(cell.value_or("NULL"));
		EXPECT_EQ(first, c.first_row) << c.label;
		EXPECT_FALSE(opened.exact) << c.label;
		// With no integers kept as text, the revision is the source digest unchanged.
		EXPECT_EQ(opened.revision, opened.digest) << c.label;
	}
}

// A double holds every integer only up to 2^53 = 9007199254740992. Beside a decimal,
// 9007199254740993 would be rounded to ...992, so the whole column must become VARCHAR, while
// ...991 fits and leaves it DOUBLE. Only plain integer spellings trigger this: the same number
// written with an exponent or a decimal point stays DOUBLE.
TEST(CsvImport, ExactIntegerDetection) {
	struct Case {
		const char* label;
		std::string values;
		std::string type;
		bool exact;
	};
	const Case cases[] = {
	    {"2^53+1 beside a decimal", "1.5\n9007199254740993\n", "VARCHAR", true},
	    {"2^53-1 beside a decimal", "1.5\n9007199254740991\n", "DOUBLE", false},
	    {"negative beyond 2^53", "1.5\n-9007199254740993\n", "VARCHAR", true},
	    {"twenty digits", "2.5\n99999999999999999999\n", "VARCHAR", true},
	    {"leading space", "1.5\n 9007199254740993\n", "VARCHAR", true},
	    {"exponent form never counts", "1.5\n9.007199254740993e15\n", "DOUBLE", false},
	    {"decimal point never counts", "1.5\n9007199254740993.0\n", "DOUBLE", false},
	};
	for (const auto& c : cases) {
		TempDir dir;
		// Puts an id before both values by replacing the first line end: "1.5\n9007199254740993\n"
		// becomes the rows "1,1.5" and "2,9007199254740993". This works for exactly two values; a
		// third would get no id.
		Opened opened = open_csv(dir, "n.csv", "id,v\n1," + std::string(c.values).replace(c.values.find('\n'), 1, "\n2,"));
		ASSERT_EQ(opened.columns.size(), 2u) << c.label;
		EXPECT_EQ(opened.columns[1].data_type, c.type) << c.label;
		EXPECT_EQ(opened.exact.has_value(), c.exact) << c.label;
		if (c.exact) {
			// The revision is hashed from the digest plus a versioned suffix, so it differs from
			// the plain digest. Changing the suffix in the importer changes the revision of every
			// such file and must be matched here.
			EXPECT_EQ(opened.revision, sha256_hex(opened.digest + ":csv-exact-integers-v2")) << c.label;
		} else {
			EXPECT_EQ(opened.revision, opened.digest) << c.label;
		}
	}
	// Every digit survives the import.
	TempDir dir;
	Opened kept = open_csv(dir, "k.csv", "v\n1.5\n9007199254740993\n");
	ASSERT_EQ(kept.rows.size(), 2u);
	EXPECT_EQ(kept.rows[1][0], std::optional<std::string>("9007199254740993"));
}

TEST(CsvImport, PlanWithoutQuoteCharacterAndWithoutCandidates) {
	TempDir dir;
	const auto source = dir / "plain.csv";
	write_file(source, "a,b\n1,x\n2,y\n");
	auto conn = testing::memory_connection();
	auto plan = csv::plan_read(*conn, source.string());
	ASSERT_TRUE(plan) << plan.error().text();
	EXPECT_FALSE(plan->exact_integers);
	EXPECT_EQ(plan->source_expression.substr(0, 9), "read_csv(");
	EXPECT_NE(plan->source_expression.find(",auto_detect=false,header=true,delim=',',"), std::string::npos);
	EXPECT_NE(plan->source_expression.find(",columns={'a':'BIGINT','b':'VARCHAR'})"), std::string::npos);
	auto dialect = csv::sniff(*conn, source.string());
	ASSERT_TRUE(dialect);
	// A file without quotes: the sniffer's "(empty)" marker becomes the empty literal.
	EXPECT_EQ(dialect->quote, "");
	// The doubled backslash is one in the SQL text: new_line receives the two characters \n, not a
	// real line end.
	EXPECT_NE(plan->source_expression.find(",quote='',escape='',new_line='\\n',comment='',skip=0"), std::string::npos)
	    << plan->source_expression;
	// Runs the expression as a table source, which shows that DuckDB accepts it; the count of 2
	// also shows that the header was not read as a row.
	auto rows = conn->query("SELECT count(*) FROM " + plan->source_expression);
	ASSERT_TRUE(rows) << rows.error().text();
	EXPECT_EQ(rows->scalar().as_uint64(), std::optional<std::uint64_t>(2));
}

TEST(CsvImport, ColumnsTextMustBeAnArrayOfColumns) {
	auto fine = csv::columns_from_json(R"([{"name":"a","type":"BIGINT","extra":1}])");
	ASSERT_TRUE(fine);
	EXPECT_EQ(fine->front(), (csv::CsvColumn{"a", "BIGINT"}));
	// In turn: an object instead of an array, a column without a type, an element that is no
	// object, and a repeated "name" key. An unknown key, as "extra" above, is tolerated.
	for (const char* bad : {"{}", "[{\"name\":\"a\"}]", "[1]", "[{\"name\":\"a\",\"name\":\"b\",\"type\":\"X\"}]"}) {
		auto parsed = csv::columns_from_json(bad);
		ASSERT_FALSE(parsed) << bad;
		EXPECT_EQ(parsed.error().kind, ErrorKind::Json) << bad;
	}
}

TEST(CsvImport, HeaderOnlyEmptyAndInvalidFiles) {
	TempDir dir;
	// A header without rows is an empty dataset.
	Opened header_only = open_csv(dir, "h.csv", "a,b\n");
	ASSERT_EQ(header_only.columns.size(), 2u);
	EXPECT_TRUE(header_only.rows.empty());

	struct Case {
		const char* name;
		std::string bytes;
		ErrorKind kind;
	};
	// An empty file is refused before DuckDB reads it; a file that is not
	// UTF-8, nor in an encoding rewritten to it, is DuckDB's refusal, worded
	// for the user.
	const Case failing[] = {{"empty.csv", "", ErrorKind::Message},
	                        {"cp1251.csv", "name,city\nIvan,\xCC\xEE\xF1\xEA\xE2\xE0\n", ErrorKind::Database}};
	for (const auto& c : failing) {
		const auto source = dir / c.name;
		write_file(source, c.bytes);
		// The second attempt runs against the storage directory the first one used, so nothing
		// left by a failed open may turn the next into a success or another kind of error.
		for (int attempt = 0; attempt < 2; ++attempt) {
			auto store = DataStore::open(source.string(), std::nullopt, dir / "s");
			ASSERT_FALSE(store) << c.name;
			EXPECT_EQ(store.error().kind, c.kind) << c.name << ": " << store.error().text();
			EXPECT_FALSE(store.error().text().empty());
			auto signature = SourceSignature::from_file(fs::canonical(source), std::nullopt);
			ASSERT_TRUE(signature);
			const auto database = dir / "s" / (dataset_id_for(signature->digest()) + ".duckdb");
			// A refused file must leave neither column metadata nor a source table in the database
			// named after its signature.
			EXPECT_FALSE(testing::stored_meta(database, "source_columns")) << c.name;
			EXPECT_FALSE(testing::stored_table_exists(database, "mv_source")) << c.name;
		}
	}
}

TEST(CsvImport, TextColumnRefinement) {
	// Builds a one-column file from cell(i). Cells containing a comma must come already quoted, or
	// the row would split into two fields.
	auto rows = [](int count, auto cell) {
		std::string out = "v\n";
		for (int i = 0; i < count; ++i) out += cell(i) + "\n";
		return out;
	};
	struct Case {
		const char* label;
		std::string bytes;
		VariableKind kind;
	};
	// The cases sit on both sides of two limits: 100 distinct values are still categorical and 101
	// are text; 9 bracketed lists in 10 cells make the column multivalued, while 8 in 10 leave it
	// categorical, its 10 distinct values being under the first limit.
	const Case cases[] = {
	    {"100 distinct", rows(300, [](int i) { return "k" + std::to_string(i % 100); }), VariableKind::Categorical},
	    {"101 distinct", rows(300, [](int i) { return "k" + std::to_string(i % 101); }), VariableKind::Text},
	    {"9 of 10 lists",
	     rows(10, [](int i) { return i == 0 ? std::string("plain") : "\"[a, b" + std::to_string(i) + "]\""; }),
	     VariableKind::Multivalued},
	    {"8 of 10 lists",
	     rows(10, [](int i) { return i < 2 ? "plain" + std::to_string(i) : "\"[a, b" + std::to_string(i) + "]\""; }),
	     VariableKind::Categorical},
	};
	for (const auto& c : cases) {
		TempDir dir;
		Opened opened = open_csv(dir, "t.csv", c.bytes);
		ASSERT_EQ(opened.columns.size(), 1u) << c.label;
		EXPECT_EQ(opened.columns[0].data_type, "VARCHAR") << c.label;
		EXPECT_EQ(opened.columns[0].kind, c.kind) << c.label;
	}
	// Wider than 256 columns: no refinement, text stays categorical.
	TempDir dir;
	std::string header, line;
	// Columns c0 to c256 make 257, one past the limit. Every cell is a bracketed list, so the kind
	// checked below comes from the width and not from a lack of lists.
	for (int i = 0; i < 257; ++i) {
		header += (i ? ",c" : "c") + std::to_string(i);
		line += (i ? ",\"[a]\"" : "\"[a]\"");
	}
	Opened wide = open_csv(dir, "w.csv", header + "\n" + line + "\n" + line + "\n");
	ASSERT_EQ(wide.columns.size(), 257u);
	for (const auto& column : wide.columns) EXPECT_EQ(column.kind, VariableKind::Categorical) << column.id;
}

} // namespace
} // namespace murvanto::data
