// The fields of records read by hand: the quick reading of a line without
// quotes against the reading byte by byte it stands for, over seeded lines
// of delimiters, quotes, escapes, comment characters and spaces.
#include <gtest/gtest.h>

#include <random>

#include "data/sources/csv/record_fields.hpp"

namespace murvanto::data::csv {
namespace {

TEST(CsvRecordFields, TheQuickReadingIsTheReadingByteByByte) {
	std::mt19937 random(20261217);
	const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
	const char* const pieces[] = {"a", "12", " ", ",", ";", "\t", "|", "\"", "'", "\\", "#", "x#y", "\"\"", ""};
	const Rules rule_sets[] = {{",", '"', '"', '#'}, {";", '"', '\\', '#'}, {"\t", '\'', '\'', '#'},
	                           {"|", '\0', '\0', '#'}, {",", '"', '\0', ';'}, {"#", '"', '"', '#'},
	                           {"::", '"', '"', '#'}};
	int quick = 0;
	for (int record = 0; record < 20000; ++record) {
		const Rules& rules = rule_sets[pick(std::size(rule_sets))];
		RecordFields fast, slow;
		// A record of one to three physical lines.
		for (std::size_t lines = 1 + pick(3); lines > 0; --lines) {
			std::string line;
			for (std::size_t n = pick(12); n > 0; --n) line += pieces[pick(std::size(pieces))];
			quick += line.find(rules.quote) == std::string::npos;
			SCOPED_TRACE("[" + line + "] by delimiter [" + rules.delimiter + "]");
			const bool fast_ends = fast.feed(line, rules);
			const bool slow_ends = slow.feed_each_byte(line, rules);
			ASSERT_EQ(fast_ends, slow_ends);
			EXPECT_EQ(fast.count(), slow.count());
			EXPECT_EQ(fast.comment_outside_quotes(), slow.comment_outside_quotes());
			EXPECT_EQ(fast.quoted(), slow.quoted());
			EXPECT_EQ(fast.unclosed(), slow.unclosed());
			if (fast_ends) break;
		}
	}
	EXPECT_GT(quick, 5000);
}

} // namespace
} // namespace murvanto::data::csv
