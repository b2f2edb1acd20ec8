// The hand read of the typed forms in parts at once, against the same read
// of the file whole: over seeded generated files (lines skipped above the
// header, blank lines, rows of another length, values in no form of their
// type, integers a double cannot keep, CR LF ends, a last line without its
// end) split into parts at every kind of place, the answer must be the one
// the whole read gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "data/sources/csv/tests/opened_text.hpp"
#include "data/sources/csv/csv_scan.hpp"
#include "data/sources/csv/sniff.hpp"
#include "data/sources/csv/typed_forms.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data::csv {
namespace {

using testing::TempDir;
using testing::write_file;

std::string n(long long v) { return std::to_string(v); }

const std::vector<std::string> kTypes = {"BIGINT", "DOUBLE", "BOOLEAN", "DATE", "TIMESTAMP", "VARCHAR"};

// A value of `type` in its form, now and then one in none.
std::string value_of(const std::string& type, std::mt19937& rng, bool odd) {
	if (odd) {
		static const std::vector<std::string> odd_values = {"x", "+5", "007", "1e", "2024-13-01", "t r", "--1", "1.2.3"};
		return odd_values[rng() % odd_values.size()];
	}
	if (rng() % 30 == 0) return "";
	if (type == "BIGINT") return n(static_cast<long long>(rng() % 2000000) - 1000000);
	if (type == "DOUBLE") {
		// Now and then an integer past 2^53.
		if (rng() % 400 == 0) return n(9007199254740993LL + static_cast<long long>(rng() % 1000));
		return n(rng() % 1000) + "." + n(rng() % 100);
	}
	if (type == "BOOLEAN") {
		static const std::vector<std::string> truth = {"true", "false", "t", "f", "T", "F", "yes", "No"};
		// Mostly one letter alone, so that some columns spell no truth value.
		return rng() % 8 == 0 ? truth[rng() % truth.size()] : "F";
	}
	if (type == "DATE") return n(1990 + rng() % 30) + "-0" + n(1 + rng() % 9) + "-1" + n(rng() % 9);
	if (type == "TIMESTAMP") return n(2000 + rng() % 20) + "-1" + n(rng() % 3) + "-2" + n(rng() % 8) + " 1" + n(rng() % 10) + ":3" + n(rng() % 10) + ":00";
	return "w" + n(rng() % 97);
}

struct Generated {
	std::string text;
	Dialect dialect;
};

Generated generated_file(std::mt19937& rng, int rows) {
	Generated out;
	Dialect& d = out.dialect;
	d.delimiter = ",";
	const bool crlf = rng() % 4 == 0;
	d.new_line = crlf ? "\\r\\n" : "\\n";
	d.skip_rows = rng() % 3 == 0 ? rng() % 3 : 0;
	const std::size_t width = 1 + rng() % 6;
	for (std::size_t c = 0; c < width; ++c) d.columns.push_back({"c" + n(static_cast<long long>(c)), kTypes[rng() % kTypes.size()]});
	const std::string end = crlf ? "\r\n" : "\n";
	// Most files hold; the others fail at one place or another.
	const int odd_row = rng() % 3 == 0 ? static_cast<int>(rng() % rows) : -1;
	const int odd_kind = static_cast<int>(rng() % 4);
	for (std::uint64_t k = 0; k < d.skip_rows; ++k) out.text += "skipped line " + n(static_cast<long long>(k)) + end;
	for (std::size_t c = 0; c < width; ++c) out.text += (c ? "," : "") + d.columns[c].name;
	out.text += end;
	for (int row = 0; row < rows; ++row) {
		if (rng() % 200 == 0 && width > 1) {
			out.text += end; // a blank line, passed over
			continue;
		}
		std::size_t fields = width;
		if (row == odd_row && odd_kind == 1) fields = width + 1;
		if (row == odd_row && odd_kind == 2 && width > 1) fields = width - 1;
		for (std::size_t c = 0; c < fields; ++c) {
			const std::string& type = c < width ? d.columns[c].type : "VARCHAR";
			out.text += (c ? "," : "") + value_of(type, rng, row == odd_row && odd_kind == 0 && c == 0);
		}
		if (row == odd_row && odd_kind == 3) out.text += end; // a blank line among the rows
		if (row + 1 < rows || rng() % 3 != 0) out.text += end;
	}
	return out;
}

TEST(CsvTypedForms, PartsReadAsTheWholeFile) {
	TempDir dir;
	std::mt19937 rng(20261217);
	int held = 0, inexact = 0;
	for (int file = 0; file < 300; ++file) {
		const Generated g = generated_file(rng, 1 + static_cast<int>(rng() % 300));
		const auto path = (dir / ("f" + n(file) + ".csv")).string();
		write_file(path, g.text);
		const auto whole = typed_forms_if_they_hold(path, g.dialect, {}, 1);
		held += whole.has_value();
		if (whole) inexact += std::count(whole->inexact.begin(), whole->inexact.end(), true) > 0;
		for (std::size_t parts : {2, 3, 4, 5, 8, 13, 40}) {
			SCOPED_TRACE("file " + n(file) + ", " + n(static_cast<long long>(parts)) + " parts");
			EXPECT_EQ(typed_forms_if_they_hold(path, g.dialect, {}, parts), whole);
		}
	}
	// Enough of both answers for the comparison to mean something.
	EXPECT_GT(held, 100);
	EXPECT_LT(held, 280);
	EXPECT_GT(inexact, 10);
}

// Files larger than one read of a part, so that parts begin, end and carry
// their lines across the reads' blocks.
TEST(CsvTypedForms, LargeFilesInPartsReadAsWhole) {
	TempDir dir;
	std::mt19937 rng(20261218);
	for (int file = 0; file < 3; ++file) {
		Generated g = generated_file(rng, 600000 + static_cast<int>(rng() % 1000));
		while (g.text.size() < (9u << 20)) g = generated_file(rng, 600000 + static_cast<int>(rng() % 1000));
		const auto path = (dir / ("large" + n(file) + ".csv")).string();
		write_file(path, g.text);
		const auto whole = inexact_doubles_if_forms_hold(path, g.dialect, 1);
		for (std::size_t parts : {2, 3, 7}) {
			SCOPED_TRACE("large file " + n(file) + ", " + n(static_cast<long long>(parts)) + " parts");
			EXPECT_EQ(inexact_doubles_if_forms_hold(path, g.dialect, parts), whole);
		}
	}
}


// Columns of dates read by hand (their one form, and which readings leave a
// value unread) and truth values spelled, against the engine's scan of the
// same questions: over seeded files of dates in many forms and orders, with
// values no reading reads, no day of the calendar, hours past the day and
// forms near a column's own, wherever the read by hand answers, its answer
// must be the scan's, and the same in parts as whole.
std::string date_value(std::mt19937& rng, int style, bool odd) {
	const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
	const int y = 1950 + static_cast<int>(rng() % 100), m = 1 + static_cast<int>(rng() % 12);
	const int d = 1 + static_cast<int>(rng() % (rng() % 2 ? 12 : 28));
	const int h = static_cast<int>(rng() % 24), mi = static_cast<int>(rng() % 60), se = static_cast<int>(rng() % 60);
	const auto two = [](int v) { return (v < 10 ? "0" : "") + n(v); };
	const std::string yy = two(y % 100);
	switch (style) {
	case 0: return odd ? pick({"31/4/2001", "29/2/2023", "29/2/2024", "0/1/2001", "1/0/2001", "13/13/2001", "32/1/2001",
	                           "1/1/0999", "001/1/2001", "1/1/2001 10:00", " 1/1/2001", "1/1/20011"})
	                   : n(d) + "/" + n(m) + "/" + n(y);
	case 1: return odd ? pick({"2/29/2023", "2/29/2000", "2/29/1900", "4/31/2001", "13/1/2001", "00/01/2001"})
	                   : two(m) + "-" + two(d) + "-" + n(y);
	case 2: return odd ? pick({"1/1/2001 24:00:00", "1/1/2001 23:60:00", "1/1/2001 12:00:60", "1/1/2001 123:00:00",
	                           "1/1/2001 1:2:3", "31/31/2001 10:00:00"})
	                   : n(d) + "/" + n(m) + "/" + n(y) + " " + n(h) + ":" + two(mi) + ":" + two(se);
	case 3: return odd ? pick({"1/1/2001 0:00 AM", "1/1/2001 13:00 PM", "1/1/2001 10:00 pm", "1/1/2001 12:00 AM",
	                           "1/1/2001 10:00 Am", "13/1/2001 10:00 AM"})
	                   : n(m) + "/" + n(d) + "/" + n(y) + " " + n(1 + h % 12) + ":" + two(mi) + (h < 12 ? " AM" : " PM");
	case 4: return odd ? pick({"29/2/00", "29/2/01", "29/2/68", "29/2/69", "31/4/15", "1/1/1", "13/13/13"})
	                   : n(d) + "." + n(m) + "." + yy;
	case 5: return odd ? pick({"1/2/3", "00/1/1", "99/2/29", "96/2/29", "1/13/1"}) : yy + "/" + two(m) + "/" + two(d);
	case 6: return odd ? pick({"2001-02-29", "2001-13-01", "0999-01-01", "2001-1-1", "2024-02-29", "2001-01-32"})
	                   : n(y) + "-" + two(m) + "-" + two(d);
	case 7: return odd ? pick({"2001-01-01 24:00:00", "2001-01-01T10:00:00", "2001-01-01 10:00:00.1234567",
	                           "2001-01-01 10:00:00.5", "2001-1-1 1:2:3", "2001-01-01 10:00"})
	                   : n(y) + "-" + two(m) + "-" + two(d) + " " + two(h) + ":" + two(mi) + ":" + two(se);
	case 8: return odd ? pick({"2001/02/29", "2001/13/01", "2001/1/1"}) : n(y) + "/" + two(m) + "/" + two(d);
	default: return odd ? pick({"1/1/2001 10:00:00.1234567", "1/1/2001 10:00:00.", "1/1/2001 10:00:00.000001"})
	                    : n(m) + "/" + n(d) + "/" + n(y) + " " + two(h) + ":" + two(mi) + ":" + two(se) + "." +
	                          n(static_cast<long long>(rng() % 1000));
	}
}

TEST(CsvTypedForms, DatesAndTruthValuesReadByHandAsTheScanReadsThem) {
	TempDir dir;
	std::mt19937 rng(20261221);
	int answered = 0, with_unread = 0, unspelled = 0;
	for (int file = 0; file < 400; ++file) {
		const std::size_t count = 1 + rng() % 3;
		std::vector<int> styles;
		for (std::size_t c = 0; c < count; ++c) styles.push_back(static_cast<int>(rng() % 10));
		const bool letters = rng() % 2;
		const int rows = 5 + static_cast<int>(rng() % 60);
		std::string text = "id";
		for (std::size_t c = 0; c < count; ++c) text += ",d" + n(static_cast<long long>(c));
		if (letters) text += ",b";
		text += "\n";
		const int odd_rows = static_cast<int>(rng() % 3);
		std::vector<int> odd;
		for (int k = 0; k < odd_rows; ++k) odd.push_back(static_cast<int>(rng() % rows));
		for (int row = 0; row < rows; ++row) {
			text += n(row);
			for (std::size_t c = 0; c < count; ++c) {
				const bool is_odd = std::find(odd.begin(), odd.end(), row) != odd.end() && rng() % 2;
				text += "," + (rng() % 40 == 0 ? std::string() : date_value(rng, styles[c], is_odd));
			}
			if (letters) {
				// One letter alone (either case), both letters, or now and then a word.
				static const std::vector<std::string> truth = {"T", "F", "t", "f", "true", "no"};
				const std::string alone = file % 2 ? (rng() % 2 ? "F" : "f") : "t";
				text += "," + (file % 3 == 0 ? alone : rng() % 5 ? alone : truth[rng() % (file % 3 == 1 ? 4 : 6)]);
			}
			text += "\n";
		}
		const auto path = (dir / ("dates" + n(file) + ".csv")).string();
		write_file(path, text);
		SCOPED_TRACE("file " + n(file) + ":\n" + text);
		auto conn = testing::memory_connection();
		SniffHints hints;
		hints.sampled = true;
		auto dialect = sniff(*conn, path, false, hints);
		if (!dialect) continue;
		std::vector<CsvColumn> columns = dialect->columns;
		DateForms dates = DateForms::find(*conn, path, *dialect, columns);
		if (!dates.leave_sniffed_readings()) continue;
		const auto asks = dates.hand_asks();
		if (!asks) continue;
		const auto whole = typed_forms_if_they_hold(path, *dialect, *asks, 1);
		for (std::size_t parts : {3, 7}) EXPECT_EQ(typed_forms_if_they_hold(path, *dialect, *asks, parts), whole);
		if (!whole) continue;
		++answered;
		// The same questions of the engine.
		std::vector<std::string> items = dates.checks();
		std::vector<std::string> booleans;
		for (const auto& column : dialect->columns) {
			if (column.type != "BOOLEAN") continue;
			booleans.push_back(column.name);
			for (auto& item : boolean_spelling_checks(column.name)) items.push_back(std::move(item));
		}
		if (items.empty()) continue;
		std::vector<CsvColumn> as_text = dialect->columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		auto scan = aggregate_row(*conn, items, dates.scan_source(read_expression(path, *dialect, as_text)));
		ASSERT_TRUE(scan) << scan.error().text();
		const db::Row by_hand = dates.hand_flags(whole->unread);
		ASSERT_EQ(by_hand.size() + booleans.size() * kBooleanSpellingChecks, scan->size());
		for (std::size_t k = 0; k < by_hand.size(); ++k) {
			EXPECT_EQ(by_hand[k].as_text(), (*scan)[k].as_text()) << "check " << k << ": " << items[k];
			with_unread += by_hand[k].as_bool().value_or(false);
		}
		ASSERT_EQ(whole->booleans.size(), booleans.size());
		for (std::size_t k = 0; k < booleans.size(); ++k) {
			EXPECT_EQ(whole->booleans[k], boolean_spelling_from(*scan, by_hand.size() + k * kBooleanSpellingChecks));
			unspelled += !whole->booleans[k].spelled();
		}
	}
	// Enough answers, and of both kinds, for the comparison to mean something.
	EXPECT_GT(answered, 150) << answered;
	EXPECT_GT(with_unread, 60) << with_unread;
	EXPECT_GT(unspelled, 20) << unspelled;
}

} // namespace
} // namespace murvanto::data::csv

namespace murvanto::data {
namespace {

// `rows` lines of `value` under the header "id,SEX", numbered from 1, then
// the `last` lines.
testing::OpenCase letters(const char* label, const std::string& value, int rows, const std::vector<std::string>& last,
                          const std::string& type) {
	testing::OpenCase c{label, "id,SEX\n", {"id:BIGINT", "SEX:" + type}, {}};
	const auto add = [&](const std::string& v) {
		const std::string id = std::to_string(c.rows.size() + 1);
		c.text += id + "," + v + "\n";
		std::string shown = v;
		if (type == "BOOLEAN") shown = (v == "T" || v == "t" || v == "true" || v == "yes") ? "true" : "false";
		c.rows.push_back(id + "|" + shown);
	};
	for (int i = 0; i < rows; ++i) add(value);
	for (const auto& v : last) add(v);
	return c;
}

// A column is BOOLEAN only where its values spell true and false as words
// or where both one-letter forms occur: a column of F alone is the letter F
// (a sex, a grade), not false. Each file is read by both plans, the
// one-letter forms also past the sniffer's least sample.
TEST(CsvTypes, OneLetterBooleansNeedBothForms) {
	const std::vector<testing::OpenCase> cases = {
	    {"F alone", "id,SEX\n1,F\n2,F\n", {"id:BIGINT", "SEX:VARCHAR"}, {"1|F", "2|F"}},
	    {"T alone", "id,SEX\n1,T\n2,T\n", {"id:BIGINT", "SEX:VARCHAR"}, {"1|T", "2|T"}},
	    {"F and f", "id,SEX\n1,F\n2,f\n", {"id:BIGINT", "SEX:VARCHAR"}, {"1|F", "2|f"}},
	    {"t alone with empty cells", "id,SEX\n1,t\n2,\n3,t\n", {"id:BIGINT", "SEX:VARCHAR"}, {"1|t", "2|<null>", "3|t"}},
	    {"F and T", "id,SEX\n1,F\n2,T\n", {"id:BIGINT", "SEX:BOOLEAN"}, {"1|false", "2|true"}},
	    {"f and T", "id,SEX\n1,f\n2,T\n", {"id:BIGINT", "SEX:BOOLEAN"}, {"1|false", "2|true"}},
	    {"false alone", "id,SEX\n1,false\n2,false\n", {"id:BIGINT", "SEX:BOOLEAN"}, {"1|false", "2|false"}},
	    {"yes alone", "id,SEX\n1,yes\n2,yes\n", {"id:BIGINT", "SEX:BOOLEAN"}, {"1|true", "2|true"}},
	    {"a word beside F", "id,SEX\n1,F\n2,true\n", {"id:BIGINT", "SEX:BOOLEAN"}, {"1|false", "2|true"}},
	    {"F in a file with quotes", "id,SEX,note\n1,F,\"a, b\"\n2,F,c\n", {"id:BIGINT", "SEX:VARCHAR", "note:VARCHAR"},
	     {"1|F|a, b", "2|F|c"}},
	    letters("F, then a T past the sample", "F", 2100, {"T"}, "BOOLEAN"),
	    letters("F, then a word past the sample", "F", 2100, {"no"}, "BOOLEAN"),
	    letters("F throughout a long file", "F", 2100, {"F"}, "VARCHAR"),
	    letters("T throughout a long file", "T", 2100, {}, "VARCHAR"),
	};
	for (const auto& c : cases) testing::expect_plans_read_as(c);
}

} // namespace
} // namespace murvanto::data
