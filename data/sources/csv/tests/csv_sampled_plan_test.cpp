// The sampled read plan against the whole-file one: over files that differ
// from their first rows only late, in dialect or in types, both must plan
// the same read, and the rows copied with their ids must be the same.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "data/sources/csv/csv.hpp"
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
	for (int i = 0; i < kRows; ++i) out += row(i) + line_end;
	return out + tail;
}

std::string n(long long v) { return std::to_string(v); }

// The rows of a copy with their ids, as one text.
std::string copied(db::Connection& conn, const std::string& table, const std::string& expression) {
	EXPECT_TRUE(copy_with_row_ids(conn, table, "rid", expression));
	auto digest = conn.query("SELECT count(*), sum(hash(t)) FROM (SELECT * FROM " + table + " ORDER BY rid) t");
	EXPECT_TRUE(digest) << digest.error().text();
	if (!digest || digest->rows.empty()) return "";
	std::string out;
	for (const auto& cell : digest->rows.front()) out += cell.as_text().value_or("NULL") + ";";
	auto types = conn.query("SELECT string_agg(column_type, ',') FROM (DESCRIBE " + table + ")");
	if (types && !types->rows.empty()) out += types->scalar().as_text().value_or("") + ";";
	auto ids = conn.query("SELECT min(rid), max(rid), count(DISTINCT rid) FROM " + table);
	if (ids && !ids->rows.empty()) {
		for (const auto& cell : ids->rows.front()) out += cell.as_text().value_or("NULL") + ";";
	}
	return out;
}

// A read expression with the names of the copies it reads left out.
std::string without_copy_names(std::string expression) {
	static const std::regex copy_name("/proc/self/fd/[0-9]+");
	return std::regex_replace(expression, copy_name, "<copy>");
}

struct Case {
	std::string label;
	std::string text;
	// Whether the sample is expected to be confirmed; nullopt when either
	// form may plan it.
	std::optional<bool> sampled;
};

// Plans every case both ways and expects the same plan and the same rows
// read with it; `sample_rows` as plan_read takes it. A case the sample does
// not plan was planned by plan_read_whole itself: with `compare_fallbacks`
// false it is not planned a second time. The cases run on a few threads,
// each with a database of its own. Returns how many cases the sample planned.
int expect_same_reads(const std::vector<Case>& cases, std::optional<std::uint64_t> sample_rows = std::nullopt,
                      bool compare_fallbacks = true) {
	TempDir dir;
	std::atomic<std::size_t> next{0};
	std::atomic<int> sampled_count{0};
	const auto work = [&] {
		auto conn = testing::memory_connection();
		for (std::size_t index = next++; index < cases.size(); index = next++) {
			const Case& c = cases[index];
			SCOPED_TRACE(c.label);
			const auto path = dir / ("case" + std::to_string(index) + ".csv");
			write_file(path, c.text);
			bool sampled = false;
			auto fast = csv::plan_read(*conn, path.string(), &sampled, sample_rows);
			if (c.sampled) {
				EXPECT_EQ(sampled, *c.sampled);
			}
			sampled_count += sampled;
			if (!sampled && !compare_fallbacks) continue;
			auto whole = csv::plan_read_whole(*conn, path.string());
			EXPECT_EQ(fast.has_value(), whole.has_value());
			if (!fast || !whole) {
				if (!fast && !whole) {
					EXPECT_EQ(fast.error().text(), whole.error().text());
				}
				continue;
			}
			// Each plan reads a blanked copy of its own, if any.
			EXPECT_EQ(without_copy_names(fast->source_expression), without_copy_names(whole->source_expression));
			EXPECT_EQ(fast->title_lines, whole->title_lines);
			EXPECT_EQ(fast->remark_lines, whole->remark_lines);
			EXPECT_EQ(fast->comment, whole->comment);
			EXPECT_EQ(fast->columns, whole->columns);
			EXPECT_EQ(fast->exact_integers, whole->exact_integers);
			EXPECT_EQ(fast->delimiter, whole->delimiter);
			EXPECT_EQ(fast->quote, whole->quote);
			const std::string table = "t" + std::to_string(index);
			auto read = conn->query("SELECT count(*) FROM " + whole->source_expression);
			auto read_fast = conn->query("SELECT count(*) FROM " + fast->source_expression);
			EXPECT_EQ(read.has_value(), read_fast.has_value());
			if (!read || !read_fast) continue; // The import refuses it alike.
			EXPECT_EQ(copied(*conn, table + "_fast", fast->source_expression),
			          copied(*conn, table + "_whole", whole->source_expression));
		}
	};
	std::vector<std::thread> workers;
	for (int i = 0; i < 4; ++i) workers.emplace_back(work);
	for (auto& worker : workers) worker.join();
	return sampled_count;
}

TEST(CsvSampledPlan, SameReadAsTheWholeFileSniff) {
	const auto plain = [](int i) {
		return n(i) + "," + n(i * 7) + "," + n(i) + ".25,cat_" + n(i % 5) + ",2024-01-" + (i % 28 < 9 ? "0" : "") +
		       n(i % 28 + 1) + "," + (i % 2 ? "true" : "false") + ",2020-01-01 10:00:" + (i % 60 < 10 ? "0" : "") +
		       n(i % 60);
	};
	const std::string header = "id,a,b,c,d,e,f";
	const auto simple = [](int i) { return n(i) + ",x" + n(i % 3) + "," + n(i) + ".5"; };
	const std::vector<Case> cases = {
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
	    {"sep line", "sep=;\n" + rows_of("a;b", [](int i) { return n(i) + ";s" + n(i); }), true},
	    {"small file", "a,b\n1,x\n2,y\n", true},
	    // A two-digit year read first may be read in another order, which
	    // the whole file settles.
	    {"two-digit years every order reads",
	     rows_of("a,b", [](int i) { return "0" + n(i % 9 + 1) + "/0" + n(i % 9 + 1) + "/09,y" + n(i); }), false},
	    {"two-digit years only the year first reads late",
	     rows_of("a,b", [](int i) { return "0" + n(i % 9 + 1) + "/0" + n(i % 9 + 1) + "/09,y" + n(i); }, "99/12/31,y\n"),
	     false},
	    {"two-digit years in timestamps",
	     rows_of("a,b", [](int i) { return "0" + n(i % 9 + 1) + "/0" + n(i % 9 + 1) + "/09 10:00:00,y" + n(i); }), false},
	    {"a title marked as a comment over a short row", "# title\n" + rows_of("a,b,c", simple, "1,x\n"), false},
	};
	EXPECT_GT(expect_same_reads(cases), 0);
}

// With the sample lowered to its least (DuckDB still reads the first 2,048
// lines), files of a little more than that have rows only the whole-file
// sniff sees, and stay small.
constexpr std::uint64_t kLeastSample = 1;
constexpr int kSmallRows = 2100;

// A file of one typed column beside a text column: `value(i)` for every
// row, then `late` as the last row's typed value.
template <class Value>
std::string late_form_file(Value value, const std::string& late) {
	std::string out = "v,k\n";
	for (int i = 0; i < kSmallRows; ++i) out += value(i) + ",k" + n(i % 7) + "\n";
	return out + late + ",k\n";
}

std::string two_digits(int v) { return (v < 10 ? "0" : "") + n(v); }

// A column type as the sniffer picks it: its values in the forms of a
// sample, and forms that DuckDB's casts read as that type while its sniffer
// may not (or reads otherwise).
struct Kind {
	const char* name;
	std::function<std::string(int)> value;
	std::vector<std::string> late;
	// Late forms the sniffer reads as the type: the sample is confirmed.
	std::vector<std::string> confirmed;
};

const std::vector<Kind>& kinds() {
	static const std::vector<Kind> all = {
	    {"boolean", [](int i) { return std::string(i % 3 ? "true" : "false"); },
	     {"1", "0", "y", "n", "Y", "N", "on", "off", " true", "true ", "-1", "1.0"},
	     {"t", "f", "yes", "no", "TRUE", "False", "No"}},
	    {"integer", [](int i) { return n(i * 3 - 100); },
	     {"+5", "007", "00", "+0", "1e3", "1E3", "1.0", "1.5", "1_000", "0x10", "0b1", "- 5", "--5",
	      "9223372036854775808", "-9223372036854775809", " "},
	     {" 5", "5 ", "-0", "9223372036854775807", "-9223372036854775808"}},
	    {"real", [](int i) { return n(i) + ".25"; },
	     {"+1.5", "1.5 ", "007.5", "-007.5", "00.5", "+.5", "1_000.5", "0x10", "1e400", "1.5e", "+inf", "1.5f"},
	     {" 1.5", "1e3", "1E-3", ".5", "5.", "-.5", "inf", "-Infinity", "nan", "NaN", "9007199254740993"}},
	    {"ISO date", [](int i) { return "2024-01-" + two_digits(i % 28 + 1); },
	     {"2024/01/02", "24-01-02", "02024-01-02", "12024-01-02", "-2024-01-02", "2024-01-02 (BC)", "2024-01-02 BC",
	      "infinity", "-infinity", "epoch", "2024-02-30", "0000-01-01", "2024-01-02 10:00", "2024-01-02T00:00", "0999-12-31",
	      " 2024-01-02", "2024-01-02 ", "20240102", "2024-01-02Z"},
	     {"2024-1-2", "2024-01-2", "2024-1-02"}},
	    {"day-first date", [](int i) { return two_digits(i % 28 + 1) + "/" + two_digits(i % 12 + 1) + "/2024"; },
	     {"01/02/24", "001/02/2024", "01/02/02024", "31/04/2024", "29/02/2023", "13/13/2024", "01-02-2024",
	      "infinity", " 01/02/2024", "01/02/2024 10:00"},
	     {"1/2/2024", "01/2/2024", "1/02/2024"}},
	    {"ISO timestamp", [](int i) { return "2020-01-01 10:" + two_digits(i % 60) + ":" + two_digits(i % 59); },
	     {"2020-01-01 10:00:00+02", "2020-01-01 10:00:00Z", "2020-01-01 10:00:00+02:00", "2020-01-01 10:00:00-0530",
	      "2020-01-01 10:00:00 UTC", "2020-01-01 10:00:00 Europe/Madrid", "2020-01-01 24:00:00",
	      "2020-01-01T24:00:00", "2020-01-01 24:30:00", "2020-01-01 23:59:60", "2020-01-01 25:00:00",
	      "2020-01-01 10:00:00.1234567", "2020-01-01 10:00:00.", "2020-01-01 10", "2020-01-01t10:00:00",
	      "infinity", "epoch", "02020-01-01 10:00:00", "0000-01-01 00:00:00", "2020-02-30 10:00:00",
	      " 2020-01-01 10:00:00", "2020-01-01  10:00:00"},
	     {"2020-1-1 1:2:3", "2020-01-01T10:00:00", "2020-01-01 10:00:00.5", "2020-01-01 10:00:00.123456",
	      "2020-01-01", "2020-01-01 10:00"}},
	    {"day-first timestamp",
	     [](int i) { return two_digits(i % 28 + 1) + "/" + two_digits(i % 12 + 1) + "/2020 10:00:" + two_digits(i % 60); },
	     {"01/02/2020 10:00:00.5", "01/02/2020 24:00:00", "01/02/20 10:00:00", "01/02/02020 10:00:00",
	      "31/04/2020 10:00:00", "01/13/2020 10:00:00", "01/02/2020 10:00:00+02", "2020-02-01 10:00:00"},
	     {"1/2/2020 10:00:00", "01/02/2020 1:00:00", "01/02/2020 10:0:00", "01/02/2020 10:00:0"}},
	    {"12-hour timestamp",
	     [](int i) { return two_digits(i % 12 + 1) + "/" + two_digits(i % 28 + 1) + "/2020 " + two_digits(i % 12 + 1) + ":00:" +
	                        two_digits(i % 60) + (i % 2 ? " PM" : " AM"); },
	     {"01/02/2020 13:00:00 PM", "01/02/2020 00:00:00 AM", "01/02/2020 10:00:00", "01/02/2020 10:00:00.5 PM",
	      "01/02/2020 10:00:00 pm"},
	     {"1/2/2020 1:00:00 PM", "01/02/2020 1:0:0 AM", "01/02/2020 12:00:00 AM"}},
	    // The sniffer has no TIME candidate: times stay text, whatever the hour.
	    {"time of day", [](int i) { return "10:" + two_digits(i % 60) + ":00"; },
	     {"24:00:00", "25:61:00", "10:00:00.5", "10:00", "10:00:00+02", "abc"}, {}},
	};
	return all;
}

// Each late form written into a column the sample typed: both plans must
// read the same values.
TEST(CsvSampledPlan, LateFormsOfEveryTypeReadAlike) {
	std::vector<Case> cases;
	for (const auto& kind : kinds()) {
		for (const auto& late : kind.late) {
			cases.push_back({std::string(kind.name) + " then [" + late + "]", late_form_file(kind.value, late),
			                 std::nullopt});
		}
		for (const auto& late : kind.confirmed) {
			cases.push_back({std::string(kind.name) + " then [" + late + "]", late_form_file(kind.value, late), true});
		}
	}
	EXPECT_GT(expect_same_reads(cases, kLeastSample, false), 0);
}

// Changes of a typed value into a form near it: a sign, a leading zero, a
// space, a digit fewer, a zone, a fraction, another separator or case.
std::string edge_form(const std::string& value, std::mt19937& rng) {
	std::string out = value;
	switch (rng() % 12) {
	case 0: return "+" + out;
	case 1: return "0" + out;
	case 2: return " " + out;
	case 3: return out + " ";
	case 4: { // one-digit fields
		for (std::size_t at = out.find("0"); at != std::string::npos; at = out.find("0", at + 1)) {
			if (at + 1 < out.size() && std::isdigit(static_cast<unsigned char>(out[at + 1])) &&
			    (at == 0 || !std::isdigit(static_cast<unsigned char>(out[at - 1])))) {
				out.erase(at, 1);
			}
		}
		return out;
	}
	case 5: return out + (rng() % 2 ? "Z" : "+02");
	case 6: return out + (rng() % 2 ? ".5" : ".1234567");
	case 7: {
		for (char& c : out) {
			if (c == '-') c = '/';
		}
		return out;
	}
	case 8: {
		for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		return out;
	}
	case 9: return out + "e3";
	case 10: return out + " UTC";
	default: return std::string(1, "10yn"[rng() % 4]);
	}
}

// Files of a few columns of the sniffer's types (and text), a little longer
// than the lowered sample, whose one late row holds an edge form in one
// column; `typed_late` counts those written into a typed column.
std::vector<Case> generated_cases(std::uint32_t seed, int files, int& typed_late) {
	std::mt19937 rng(seed);
	const auto& all = kinds();
	// Kinds by index: 0 boolean, 1 integer, 2 real, 3 ISO date, 4 day-first
	// date, 5 ISO timestamp, 6 day-first timestamp, 7 12-hour timestamp,
	// 8 time of day; then text and a column empty throughout the sample.
	const std::size_t text = all.size(), empty = all.size() + 1;
	std::vector<Case> cases;
	for (int file = 0; file < files; ++file) {
		const bool day_first = rng() % 2;
		std::vector<std::size_t> columns(2 + rng() % 2);
		for (auto& kind : columns) {
			kind = rng() % (all.size() + 2);
			// One date style for the file (the sniffer reports one format),
			// now and then both.
			if (rng() % 8 != 0 && (kind == 3 || kind == 4)) kind = day_first ? 4 : 3;
			if (rng() % 8 != 0 && (kind == 5 || kind == 6)) kind = day_first ? 6 : 5;
		}
		const int rows = 2060 + static_cast<int>(rng() % 60);
		const int late_row = 2050 + static_cast<int>(rng() % (rows - 2050));
		const std::size_t late_column = rng() % columns.size();
		const int offset = static_cast<int>(rng() % 1000);
		std::string late_value;
		std::string out;
		for (std::size_t c = 0; c < columns.size(); ++c) out += (c ? "," : "") + ("c" + n(c));
		out += "\n";
		for (int row = 0; row < rows; ++row) {
			for (std::size_t c = 0; c < columns.size(); ++c) {
				const std::size_t kind = columns[c];
				std::string value;
				if (kind == text) {
					value = "w" + n((row + offset) % 97);
				} else if (kind == empty) {
					value = row < late_row ? "" : all[(offset + c) % all.size()].value(row + offset);
				} else if (rng() % 50 != 0) { // now and then an empty cell
					value = all[kind].value(row + offset);
				}
				if (row == late_row && c == late_column && kind < all.size()) {
					const Kind& of = all[kind];
					const std::size_t listed = of.late.size() + of.confirmed.size();
					const std::size_t pick = rng() % (2 * listed);
					if (pick < of.late.size()) {
						value = of.late[pick];
					} else if (pick < listed) {
						value = of.confirmed[pick - of.late.size()];
					} else {
						value = edge_form(of.value(row + offset), rng);
					}
					late_value = value;
					++typed_late;
				}
				// A value holding the delimiter or a quote is no form of a type.
				if (value.find_first_of(",\"") != std::string::npos) value = "x";
				out += (c ? "," : "") + value;
			}
			out += "\n";
		}
		std::string label = "file " + n(file) + ", kinds";
		for (std::size_t kind : columns) label += " " + n(static_cast<long long>(kind));
		label += ", row " + n(late_row) + " column " + n(static_cast<long long>(late_column)) + " [" + late_value + "]";
		cases.push_back({label, out, std::nullopt});
	}
	return cases;
}

// Both plans must read the same values from each generated file.
TEST(CsvSampledPlan, GeneratedFilesReadAlike) {
	int typed_late = 0;
	const std::vector<Case> cases = generated_cases(20261216, 200, typed_late);
	EXPECT_GT(typed_late, 120);
	// Enough of them planned from the sample for the comparison to mean
	// something.
	const int sampled = expect_same_reads(cases, kLeastSample, false);
	EXPECT_GT(sampled, 40) << sampled;
}

// The same files with comment lines: titles above the header, lines among
// the rows (some past the sample, some indented), and in half of them a "#"
// inside values too, so that the comment lines are blanked in a copy rather
// than told to the engine. Planned from the sample around the comment lines,
// they must read as the whole-file plan reads them.
TEST(CsvSampledPlan, GeneratedFilesWithCommentLinesReadAlike) {
	int typed_late = 0;
	std::vector<Case> cases = generated_cases(20261218, 160, typed_late);
	std::mt19937 rng(20261219);
	for (std::size_t i = 0; i < cases.size(); ++i) {
		std::vector<std::string> lines;
		std::istringstream in(cases[i].text);
		for (std::string line; std::getline(in, line);) lines.push_back(line);
		const bool in_values = i % 2 == 1;
		if (in_values) {
			for (std::size_t row = 1; row < lines.size(); row += 1 + rng() % 400) {
				const auto at = lines[row].find(",w");
				if (at != std::string::npos) lines[row].insert(at + 2, "#");
			}
		}
		const std::size_t among = 1 + rng() % 4;
		for (std::size_t k = 0; k < among; ++k) {
			const std::size_t at = 2 + rng() % (lines.size() - 2);
			lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(rng() % 4 ? "" : "  ") + "# note " + n(k));
		}
		for (std::size_t titles = rng() % 3; titles > 0; --titles) lines.insert(lines.begin(), "# title " + n(titles));
		std::string text;
		for (const auto& line : lines) text += line + "\n";
		cases[i].text = std::move(text);
		cases[i].label += in_values ? ", # in values" : ", # on comment lines alone";
	}
	const int sampled = expect_same_reads(cases, kLeastSample, false);
	EXPECT_GT(sampled, 15) << sampled;
}

// A column of dates (or beside them) for the files of several date orders:
// its value for a day of the file's own, and forms written late.
struct DateStyle {
	const char* name;
	std::function<std::string(int, int, int, int)> value; // year, month, day, seconds of the day
};

std::string clock_of(int seconds, bool with_seconds) {
	const int h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
	return n(h) + ":" + two_digits(m) + (with_seconds ? ":" + two_digits(s) : "");
}

const std::vector<DateStyle>& date_styles() {
	static const std::vector<DateStyle> all = {
	    {"day first", [](int y, int m, int d, int) { return n(d) + "/" + n(m) + "/" + n(y); }},
	    {"month first", [](int y, int m, int d, int) { return n(m) + "/" + n(d) + "/" + n(y); }},
	    {"day first, padded", [](int y, int m, int d, int) { return two_digits(d) + "/" + two_digits(m) + "/" + n(y); }},
	    {"month first, dashes", [](int y, int m, int d, int) { return n(m) + "-" + n(d) + "-" + n(y); }},
	    {"day first with seconds",
	     [](int y, int m, int d, int t) { return n(d) + "/" + n(m) + "/" + n(y) + " " + clock_of(t, true); }},
	    {"month first with minutes",
	     [](int y, int m, int d, int t) { return n(m) + "/" + n(d) + "/" + n(y) + " " + clock_of(t, false); }},
	    {"month first, twelve hours",
	     [](int y, int m, int d, int t) {
		     const int h = t / 3600 % 12;
		     return n(m) + "/" + n(d) + "/" + n(y) + " " + n(h == 0 ? 12 : h) + ":" + two_digits(t / 60 % 60) + ":" +
		            two_digits(t % 60) + (t / 3600 % 24 < 12 ? " AM" : " PM");
	     }},
	    {"ISO date", [](int y, int m, int d, int) { return n(y) + "-" + two_digits(m) + "-" + two_digits(d); }},
	    {"ISO time stamp",
	     [](int y, int m, int d, int t) {
		     return n(y) + "-" + two_digits(m) + "-" + two_digits(d) + " " + two_digits(t / 3600 % 24) + ":" +
		            two_digits(t / 60 % 60) + ":" + two_digits(t % 60);
	     }},
	    {"slashed year first", [](int y, int m, int d, int) { return n(y) + "/" + two_digits(m) + "/" + two_digits(d); }},
	};
	return all;
}

// A day of the calendar from a number: days up to 12 now and then only, so
// that some columns are read by both orders.
std::array<int, 3> calendar_day(std::mt19937& rng, bool low_days) {
	const int y = 1990 + static_cast<int>(rng() % 40);
	const int m = 1 + static_cast<int>(rng() % 12);
	constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const int d = 1 + static_cast<int>(rng() % (low_days ? 12 : kDays[m - 1]));
	return {y, m, d};
}

// Files of an id, two to four columns of dates in several orders and forms,
// now and then a text column and one of truth letters, a little longer than
// the lowered sample, with one late value: one only the other order reads,
// no order reads, of another form or time of day, or no day of the calendar.
std::vector<Case> date_order_cases(std::uint32_t seed, int files) {
	std::mt19937 rng(seed);
	const auto& styles = date_styles();
	static const std::vector<std::string> odd = {"13/13/2001", "29/2/2023", "2/29/2023", "31/4/2001", "0/1/2001",
	                                             "1/1/2001 24:00:00", "1/1/2001 10:60", "1/1/2001 13:00:00 PM",
	                                             "1/1/2001 0:30:00 AM", "2001-02-30", "0999-01-01", " 1/1/2001",
	                                             "1/1/01", "1/1/2001T10:00", "2001-01-01 10:00:00.5", "x", "", "01/1/2001",
	                                             "1/1/2001 10:00:00 pm", "1.1.2001", "2024-01-02 10:00", "12/31/1999"};
	std::vector<Case> cases;
	for (int file = 0; file < files; ++file) {
		std::vector<int> columns(2 + rng() % 3);
		for (auto& style : columns) style = static_cast<int>(rng() % styles.size());
		const bool text = rng() % 3 == 0, letters = rng() % 3 == 0;
		std::vector<bool> low(columns.size());
		for (std::size_t c = 0; c < columns.size(); ++c) low[c] = rng() % 3 == 0;
		const int rows = kSmallRows + static_cast<int>(rng() % 60);
		const int late_row = 2060 + static_cast<int>(rng() % (rows - 2060));
		const std::size_t late_column = rng() % (columns.size() + (letters ? 1 : 0));
		const int late_kind = static_cast<int>(rng() % 3);
		std::string late_value;
		std::string out = "id";
		for (std::size_t c = 0; c < columns.size(); ++c) out += ",d" + n(static_cast<long long>(c));
		if (text) out += ",note";
		if (letters) out += ",sex";
		out += "\n";
		for (int row = 0; row < rows; ++row) {
			out += n(row);
			for (std::size_t c = 0; c < columns.size(); ++c) {
				const auto day = calendar_day(rng, low[c]);
				std::string value = rng() % 60 == 0 ? "" : styles[columns[c]].value(day[0], day[1], day[2], static_cast<int>(rng() % 86400));
				if (row == late_row && c == late_column) {
					if (late_kind == 0) {
						value = odd[rng() % odd.size()];
					} else {
						// A day past 12, in this column's own form.
						value = styles[columns[c]].value(2001, 1 + static_cast<int>(rng() % 12), 13 + static_cast<int>(rng() % 16),
						                                  static_cast<int>(rng() % 86400));
					}
					late_value = value;
				}
				out += "," + value;
			}
			if (text) out += ",w" + n(row % 13);
			if (letters) {
				std::string value = "F";
				if (row == late_row && late_column == columns.size()) late_value = value = late_kind == 0 ? "true" : "T";
				out += "," + value;
			}
			out += "\n";
		}
		std::string label = "file " + n(file) + ":";
		for (int style : columns) label += std::string(" ") + styles[style].name + ";";
		label += " row " + n(late_row) + " column " + n(static_cast<long long>(late_column)) + " [" + late_value + "]";
		cases.push_back({label, out, std::nullopt});
	}
	return cases;
}

// Columns of dates in several orders are read from the sample as the
// whole-file plan reads them, each in its own order and type.
TEST(CsvSampledPlan, GeneratedFilesOfDateColumnsInSeveralOrdersReadAlike) {
	const std::vector<Case> cases = date_order_cases(20261220, 160);
	const int sampled = expect_same_reads(cases, kLeastSample, false);
	EXPECT_GT(sampled, 60) << sampled;
}

} // namespace
} // namespace murvanto::data
