#include <gtest/gtest.h>

#include "data/db/database.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

TEST(Quote, Helpers) {
	const std::pair<std::string, std::string> identifiers[] = {
	    {"a", "\"a\""},
	    {"", "\"\""},
	    {"x\"y", "\"x\"\"y\""},
	    {"\"\"", "\"\"\"\"\"\""},
	    {"it's", "\"it's\""},
	};
	for (const auto& [in, want] : identifiers) EXPECT_EQ(quote_identifier(in), want);
	EXPECT_EQ(quote_literal("it's"), "'it''s'");
	EXPECT_EQ(quote_literal("''"), "''''''");
	EXPECT_EQ(quote_literal("a\"b"), "'a\"b'");
}

// Hostile names and texts must come back from DuckDB exactly as given: the
// quoting keeps them data whatever they hold.
TEST(Quote, HostileTextsSurviveARoundTripThroughDuckDB) {
	auto db = db::Database::open("");
	ASSERT_TRUE(db);
	auto conn = (*db)->connect();
	ASSERT_TRUE(conn);
	const std::string hostile[] = {
	    "plain",
	    "x'); DROP TABLE t; --",
	    "a\"b\"\"c",
	    "new\nline\r\ttab",
	    "back\\slash\\",
	    "ñandú 数据 🚀",
	    "\u00a0",
	    "'",
	    "\"",
	    std::string(5000, '\''),
	};
	ASSERT_TRUE((*conn)->execute("CREATE TABLE keep(v INTEGER); INSERT INTO keep VALUES (1)"));
	for (const auto& text : hostile) {
		auto sql = "SELECT " + quote_literal(text) + " AS " + quote_identifier(text);
		auto result = (*conn)->query(sql);
		ASSERT_TRUE(result) << result.error().message;
		EXPECT_EQ(result->columns.at(0).name, text);
		EXPECT_EQ(result->scalar().as_text(), text);

		auto created = (*conn)->execute("CREATE OR REPLACE TABLE " + quote_identifier(text) + "(" +
		                                quote_identifier(text) + " VARCHAR)");
		ASSERT_TRUE(created) << created.error().message;
		ASSERT_TRUE((*conn)->execute("DROP TABLE " + quote_identifier(text)));
	}
	EXPECT_EQ((*conn)->query("SELECT count(*) FROM keep")->scalar().as_int64(), 1);
}

TEST(Quote, NulInsideATextIsRefusedByDuckDBNotSmuggled) {
	auto db = db::Database::open("");
	auto conn = (*db)->connect();
	std::string nul("a\0b", 3);
	auto result = (*conn)->query("SELECT " + quote_literal(nul));
	// DuckDB either keeps the whole text or refuses it; it never runs the rest.
	if (result) {
		EXPECT_EQ(result->scalar().as_text(), nul);
	} else {
		EXPECT_EQ(result.error().kind, ErrorKind::Database);
	}
}

} // namespace
} // namespace murvanto::data
