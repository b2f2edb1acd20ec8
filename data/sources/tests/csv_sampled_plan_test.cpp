// The sampled read plan against the whole-file one: over files that differ
// from their first rows only late, in dialect or in types, both must plan
// the same read, and the rows copied with their ids must be the same.
#include <gtest/gtest.h>

#include "data/sources/csv.hpp"
#include "data/sources/import.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// More rows than the sniffer's default sample, so that the last ones are
// seen only by the whole-file sniff.
constexpr int kRows = 24000;

// `row(i)` for every row, then `tail` as the last lines.
template <class Row>
std::string rows_of(const std::string& header, Row row, const std::string& tail = "",
                    const std::string& line_end = "\n") {
	std::string out = header + line_end;
	// Each row gets its line end here, but the tail is added as it is and must bring its own,
	// which is why the tails below end in \n.
	for (int i = 0; i < kRows; ++i) out += row(i) + line_end;
	return out + tail;
}

std::string n(long long v) { return std::to_string(v); }

// The rows of a copy with their ids, as one text.
std::string copied(db::Connection& conn, const std::string& table, const std::string& expression) {
	// Creates `table`, so each call on a connection needs a new name. A failed copy is recorded
	// and the function goes on; the queries below then fail as well.
	EXPECT_TRUE(copy_with_row_ids(conn, table, "rid", expression));
	// hash(t) covers the whole row, its id included. The sum does not depend on the order of the
	// rows, but the same values under other ids give other hashes, so two copies agree only if
	// each row also has the same id.
	auto digest = conn.query("SELECT count(*), sum(hash(t)) FROM (SELECT * FROM " + table + " ORDER BY rid) t");
	EXPECT_TRUE(digest) << digest.error().text();
	// Two failed copies would both return "" and compare equal, but the expectation above has
	// already failed the test.
	if (!digest || digest->rows.empty()) return "";
	std::string out;
	// The sum over no rows is NULL, so an empty copy reads "0;NULL;" here.
	for (const auto& cell : digest->rows.front()) out += cell.as_text().value_or("NULL") + ";";
	// Gives the ids in plain numbers too, so that a shifted range or a repeated id can be told
	// from a changed value in the failure text.
	auto ids = conn.query("SELECT min(rid), max(rid), count(DISTINCT rid) FROM " + table);
	if (ids && !ids->rows.empty()) {
		for (const auto& cell : ids->rows.front()) out += cell.as_text().value_or("NULL") + ";";
	}
	return out;
}

// For each file, plans the read from the sample and from the whole file, requires the same outcome
// from both, and then copies the rows through each plan to compare them with their ids.
TEST(CsvSampledPlan, SameReadAsTheWholeFileSniff) {
	struct Case {
		const char* label;
		std::string text;
		// Whether the sample is expected to be confirmed; nullopt when either
		// form may plan it.
		std::optional<bool> sampled;
	};
	// One column for each type: integers, reals, text, dates, booleans and timestamps. The added
	// zero keeps two digits: for i = 8 the day is 09, for i = 9 it is 10, and the days stay within
	// 01 to 28.
	const auto plain = [](int i) {
		return n(i) + "," + n(i * 7) + "," + n(i) + ".25,cat_" + n(i % 5) + ",2024-01-" + (i % 28 < 9 ? "0" : "") +
		       n(i % 28 + 1) + "," + (i % 2 ? "true" : "false") + ",2020-01-01 10:00:" + (i % 60 < 10 ? "0" : "") +
		       n(i % 60);
	};
	const std::string header = "id,a,b,c,d,e,f";
	// Row 4 is "4,x1,4.5": an integer, a text and a real. The tails used with it are chosen
	// against these three types, as "1.5,x,2" puts a real under the integers.
	const auto simple = [](int i) { return n(i) + ",x" + n(i % 3) + "," + n(i) + ".5"; };
	// A tail that breaks a type found in the first rows must make the sampled plan give way, so
	// those cases expect false. The numbers sit at limits: 9007199254740993 is 2^53 + 1, which a
	// double cannot hold, and 9223372036854775808 is 2^63, one past the largest 64-bit integer. In
	// the day and month case 01/02/2024 can be read both ways, and only 13/01/2024 at the end
	// settles it.
	const Case cases[] = {
	    {"plain", rows_of(header, plain), true},
	    {"semicolons", rows_of("a;b;c", [](int i) { return n(i) + ";y" + n(i) + ";" + n(i) + ".5"; }), true},
	    {"decimal commas", rows_of("a;b;c", [](int i) { return n(i) + ";y" + n(i) + ";" + n(i) + ",5"; }), std::nullopt},
	    {"tabs", rows_of("a\tb\tc", [](int i) { return n(i) + "\tk" + n(i) + "\t" + n(i); }), true},
	    {"pipes", rows_of("a|b", [](int i) { return n(i) + "|k" + n(i); }), true},
	    {"crlf", rows_of("a,b,c", simple, "", "\r\n"), std::nullopt},
	    {"double quotes with doubled escape",
	     rows_of("a,b", [](int i) { return n(i) + ",\"q, \"\"" + n(i) + "\"\"\""; }), std::nullopt},
	    {"single quotes", rows_of("a,b", [](int i) { return n(i) + ",'s, " + n(i) + "'"; }), std::nullopt},
	    {"backslash escape", rows_of("a,b", [](int i) { return n(i) + ",\"say \\\"" + n(i) + "\\\", ok\""; }),
	     std::nullopt},
	    {"quoted newlines", rows_of("a,b", [](int i) { return n(i) + ",\"line\n" + n(i) + "\""; }), std::nullopt},
	    {"quotes only late", rows_of("a,b,c", simple, "9,\"late, quoted\",1.5\n"), std::nullopt},
	    {"quote characters only late", rows_of("a,b,c", simple, "9,\"late\",1.5\n"), std::nullopt},
	    {"backslash only late", rows_of("a,b,c", simple, "9,x\\y,1.5\n"), std::nullopt},
	    {"integer turns real in the last row", rows_of("a,b,c", simple, "1.5,x,2\n"), false},
	    {"real turns text in the last row", rows_of("a,b,c", simple, "1,x,abc\n"), false},
	    {"integer turns text in the last row", rows_of("a,b,c", simple, "oops,x,2\n"), false},
	    {"boolean turns number in the last row",
	     rows_of("a,b", [](int i) { return std::string(i % 2 ? "true" : "false") + ",z" + n(i); }, "2,z\n"), false},
	    {"date turns text in the last row",
	     rows_of("a,b", [](int i) { return "2024-02-0" + n(i % 9 + 1) + ",z" + n(i); }, "soon,z\n"), false},
	    {"empty column filled late", rows_of("a,b,c", [](int i) { return n(i) + ",,w"; }, "1,42,w\n"), false},
	    {"empty column throughout", rows_of("a,b,c", [](int i) { return n(i) + ",,w"; }), false},
	    {"text column of numbers and text late",
	     rows_of("a,b", [](int i) { return n(i) + "," + (i < 20 ? "" : n(i)); }), std::nullopt},
	    {"exact integers in a real column late",
	     rows_of("a,b,c", simple, "1,x,9007199254740993\n"), std::nullopt},
	    {"2^53 edges", rows_of("a,b", [](int i) { return n(i) + "," + n(i) + ".5"; },
	                           "1,9007199254740991\n2,-9007199254740991\n3,9007199254740992\n"),
	     std::nullopt},
	    {"integer past the 64-bit range late", rows_of("a,b", [](int i) { return n(i) + ",k"; },
	                                                  "9223372036854775808,k\n"),
	     false},
	    {"exact integers early",
	     rows_of("a,b", [](int i) { return n(i) + "," + (i == 3 ? "9007199254740993" : n(i) + ".5"); }), true},
	    {"mixed date formats", rows_of("a,b", [](int i) { return "2024-03-0" + n(i % 9 + 1) + ",m" + n(i); },
	                                   "03/04/2024,m\n"),
	     false},
	    {"day and month told apart late",
	     rows_of("a,b", [](int i) { return "0" + n(i % 9 + 1) + "/0" + n(i % 3 + 1) + "/2024,d" + n(i); },
	             "13/01/2024,d\n"),
	     std::nullopt},
	    {"two date formats in two columns",
	     rows_of("a,b", [](int i) { return "2024-01-0" + n(i % 9 + 1) + ",2024/02/0" + n(i % 9 + 1); }),
	     std::nullopt},
	    {"no header", rows_of("1,2.5,abc", [](int i) { return n(i) + "," + n(i) + ".5,w" + n(i); }), std::nullopt},
	    {"byte-order mark", "\xEF\xBB\xBF" + rows_of("a,b", [](int i) { return n(i) + ",b" + n(i); }), true},
	    {"short row late", rows_of("a,b,c", simple, "1,x\n"), false},
	    {"long row late", rows_of("a,b,c", simple, "1,x,2,3\n"), std::nullopt},
	    {"sep line", "sep=;\n" + rows_of("a;b", [](int i) { return n(i) + ";s" + n(i); }), false},
	    {"small file", "a,b\n1,x\n2,y\n", true},
	};
	TempDir dir;
	auto conn = testing::memory_connection();
	int index = 0;
	bool any_sampled = false;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		// The cases share one folder and one connection, so files and tables are numbered. The
		// index moves on here: the first case is case0.csv with tables named from t1.
		const auto path = dir / ("case" + std::to_string(index++) + ".csv");
		write_file(path, c.text);
		bool sampled = false;
		auto fast = csv::plan_read(*conn, path.string(), &sampled);
		auto whole = csv::plan_read_whole(*conn, path.string());
		// Past this point both plans succeeded or both failed, so checking `whole` alone is enough
		// to use either one's value or error.
		ASSERT_EQ(fast.has_value(), whole.has_value());
		// Asks whether an expectation was given, not whether it is true: an expected false is
		// compared as well.
		if (c.sampled) {
			EXPECT_EQ(sampled, *c.sampled);
		}
		any_sampled = any_sampled || sampled;
		if (!whole) {
			EXPECT_EQ(fast.error().text(), whole.error().text());
			continue;
		}
		EXPECT_EQ(fast->source_expression, whole->source_expression);
		EXPECT_EQ(fast->columns, whole->columns);
		EXPECT_EQ(fast->exact_integers, whole->exact_integers);
		// The difference has been reported above; copying from two unlike expressions would only
		// add noise.
		if (fast->source_expression != whole->source_expression) continue;
		const std::string table = "t" + std::to_string(index);
		// A plan can succeed for a file whose rows then fail to read, so the rows are tried before
		// two copies are made.
		auto read = conn->query("SELECT count(*) FROM " + whole->source_expression);
		if (!read) continue; // The import refuses it alike.
		EXPECT_EQ(copied(*conn, table + "_fast", fast->source_expression),
		          copied(*conn, table + "_whole", whole->source_expression));
	}
	// Without this, a planner that always fell back to the whole file could agree with itself
	// throughout the cases that leave `sampled` open.
	EXPECT_TRUE(any_sampled);
}

} // namespace
} // namespace murvanto::data
