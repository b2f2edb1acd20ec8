// The numeric conversion through cast_counts and type_expression (one scan
// that chooses the type and counts a BIGINT conversion), with and without the
// choices remembered during a type change, against the formulation written
// out here (probe scans for decimals, then for wide or out-of-BIGINT integers,
// then a separate count): the same type, counts, converted values and refusal,
// on texts with the cases the conversion meets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/store/view_chain.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

// The formulation written out, as the reference.
struct Reference {
	std::optional<std::string> type; // nullopt: refused
	// Stays empty, with both counts at 0, when the type is refused.
	std::string expression;
	std::uint64_t non_null = 0;
	std::uint64_t invalid = 0;
};

// Returns a value, so it can only record a failed query with EXPECT and go on: the 0 it then gives
// reads as "no such rows" to the callers, which choose a type from it.
std::uint64_t count(db::Connection& conn, const std::string& sql) {
	auto result = conn.query(sql);
	EXPECT_TRUE(result) << sql << ": " << result.error().text();
	if (!result) return 0;
	return result->scalar().as_uint64().value_or(0);
}

// Picks the type by up to two scans over the trimmed text, then builds the guarded cast and counts
// with it. The relation must offer a column v.
Reference reference(db::Connection& conn, const std::string& relation) {
	const std::string q = "\"v\"";
	const std::string t = "trim(CAST(" + q + " AS VARCHAR))";
	const std::string from = " FROM " + relation + " WHERE ";
	// Full match on ASCII digits with at most one sign: "007" and "+2" pass, while "1e3", "+-1"
	// and "١٢" do not.
	const std::string is_integer = "regexp_full_match(" + t + ", '[+-]?[0-9]+')";
	Reference out;
	// Anything a DOUBLE can read that is not spelled as an integer counts here, so "1e3" or "nan"
	// is enough to leave the integer types.
	const auto decimals =
	    count(conn, "SELECT count(*)" + from + "TRY_CAST(" + t + " AS DOUBLE) IS NOT NULL AND NOT " + is_integer);
	if (decimals > 0) {
		// A DOUBLE holds every integer exactly only up to 2^53, so one digit string past
		// 9007199254740991 blocks the mix: "1.5" beside "9007199254740992" gives wide = 1. The IS
		// NULL arm is needed for numbers even HUGEINT cannot hold, since NOT BETWEEN on NULL
		// yields NULL and the row would drop out of the count.
		const auto wide = count(conn, "SELECT count(*)" + from + is_integer + " AND (TRY_CAST(" + t +
		                                  " AS HUGEINT) IS NULL OR TRY_CAST(" + t +
		                                  " AS HUGEINT) NOT BETWEEN -9007199254740991 AND 9007199254740991)");
		if (wide > 0) return out;
		out.type = "DOUBLE";
	} else {
		// Without decimals no precision is at stake, so large integers widen the type instead of
		// refusing: "9223372036854775808" is one past BIGINT and gives DECIMAL(38,0). A relation
		// with no integers at all ends as BIGINT.
		const auto beyond =
		    count(conn, "SELECT count(*)" + from + is_integer + " AND TRY_CAST(" + t + " AS BIGINT) IS NULL");
		out.type = beyond > 0 ? "DECIMAL(38,0)" : "BIGINT";
	}
	const std::string x = "TRY_CAST(" + t + " AS " + *out.type + ")";
	// A failed cast makes the condition NULL and falls to ELSE, as do infinities and NaN, so the
	// result is either a finite number or NULL.
	out.expression = "CASE WHEN isfinite(" + x + ") THEN " + x + " ELSE NULL END";
	out.non_null = count(conn, "SELECT count(" + q + ") FROM " + relation);
	// Present values that convert to NULL, blanks included. For "9223372036854775808", "123",
	// "-99999999999999999999", "", "x" and NULL, non_null is 5 and invalid is 2.
	out.invalid = count(conn, "SELECT count(*)" + from + q + " IS NOT NULL AND (" + out.expression + ") IS NULL");
	return out;
}

// Ordering by i lines up two results row by row, and the cast to VARCHAR lets any chosen type be
// compared as text.
std::vector<std::optional<std::string>> values_of(db::Connection& conn, const std::string& expression,
                                                  const std::string& relation) {
	auto rows = conn.query("SELECT CAST(" + expression + " AS VARCHAR) FROM " + relation + " ORDER BY i");
	EXPECT_TRUE(rows) << rows.error().text();
	std::vector<std::optional<std::string>> out;
	if (rows) {
		for (const auto& row : rows->rows) out.push_back(row[0].as_text());
	}
	return out;
}

struct Fixture {
	const char* name;
	// Each entry is one row, in order; nullopt becomes SQL NULL, which differs from an empty text.
	std::vector<std::optional<std::string>> values;
	const char* data_type = "VARCHAR";
};

const std::vector<Fixture>& fixtures() {
	static const std::vector<Fixture> all = {
	    {"integers with signs, blanks and words",
	     {"1", "+2", "-3", " 42 ", "007", "", "   ", "abc", std::nullopt, "-0", "9223372036854775807",
	      "-9223372036854775808"}},
	    {"thousands separators and other integer spellings",
	     {"1,000", "1.000", "1 000", "1_000", "0x1F", "12", "1e3", "١٢", "+-1", "--1"}},
	    {"integers beyond BIGINT", {"9223372036854775808", "123", "-99999999999999999999", "", "x", std::nullopt}},
	    {"integers beyond DECIMAL(38,0)",
	     {"123456789012345678901234567890123456789012345", "5", "00000000000000000000000000000000000000000000000001", std::nullopt, "", "-"}},
	    {"leading zeros", {"0000000000000000000000000000000000000000000000000000000000000012", "3"}},
	    {"decimals, exponents and non-finite",
	     {"1.5", "-2.25e3", "1e400", "-1e400", "nan", "inf", "-Infinity", "1,5", "3", "9007199254740991",
	      "-9007199254740991", "", "x", std::nullopt, ".5", "5.", "+.5e-3", "0000000000000000000000000012", "1E-5",
	      " 7.25 "}},
	    {"decimals beside integers too wide for a double", {"1.5", "9007199254740992"}},
	    {"decimals beside integers beyond BIGINT", {"1.5", "99999999999999999999"}},
	    {"decimals beside negative wide integers", {"2.5", "-9007199254740992", "4"}},
	    {"integers at 2^53 and beside it",
	     {"9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740992", "+9007199254740991",
	      " -9007199254740993 "}},
	    {"decimals beside integers at the 2^53 bounds", {"0.5", "9007199254740991", "-9007199254740991", "+0"}},
	    {"decimals beside integers at the BIGINT bounds",
	     {"0.5", "9223372036854775807", "-9223372036854775808", "9223372036854775808"}},
	    {"integers with leading zeros at the BIGINT bounds",
	     {"0000000000000000000000009223372036854775807", "-0000000000000000000009223372036854775808",
	      "00000000000000000000009223372036854775808"}},
	    {"decimals beside integers with many leading zeros", {"2.5", "00000000000000000000000000009007199254740991"}},
	    {"nothing present", {std::nullopt, std::nullopt}},
	    {"only blanks and words", {"", "a", "b c"}},
	    {"dates", {"2024-01-01", "2023-12-31"}, "DATE"},
	    {"booleans", {"true", "false"}, "BOOLEAN"},
	    {"doubles as text source", {"1.25", "2"}, "DOUBLE"},
	};
	return all;
}

class NumericConversion : public ::testing::Test {
protected:
	// The table's content plays no part: the store is opened for its connection, and the fixtures
	// are inline relations.
	void SetUp() override {
		write_file(dir_ / "data.csv", "a\n1\n");
		store_ = open_ok(dir_ / "data.csv", dir_ / "s");
		ASSERT_TRUE(store_);
	}

	// Numbers the rows and casts each literal, giving for the doubles (SELECT * FROM (VALUES
	// (0,'1.25'::DOUBLE),(1,'2'::DOUBLE)) t(i, v)). A fixture needs at least one value, since an
	// empty VALUES list is not valid SQL.
	static std::string relation_of(const Fixture& fixture) {
		std::string relation = "(SELECT * FROM (VALUES ";
		for (std::size_t i = 0; i < fixture.values.size(); ++i) {
			const auto& value = fixture.values[i];
			relation += (i ? ",(" : "(") + std::to_string(i) + "," +
			            (value ? plots::quote_literal(*value) : std::string("NULL")) + "::" + fixture.data_type + ")";
		}
		return relation + ") t(i, v))";
	}

	// Declared before store_, so the store is destroyed first.
	TempDir dir_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(NumericConversion, AnswersAsTheWrittenOutScans) {
	const std::string row_id = "rid";
	const std::vector<Column> none;
	const std::vector<DerivedDefinition> no_formulas;
	const std::map<std::string, VariableKind> no_overrides;
	QueryCaches caches;
	for (const bool remembered : {false, true}) {
		NumericChoices choices;
		std::optional<NumericChoicesScope> scope;
		// Both passes hand the chain the same kind of pointer to choices; only the open scope sets
		// the second apart.
		if (remembered) scope.emplace(choices);
		data::ViewChain chain(store_->connection(), ChainColumns{row_id, none, none, no_formulas, no_overrides}, caches,
		                      &choices);
		for (const auto& fixture : fixtures()) {
			SCOPED_TRACE(std::string(fixture.name) + (remembered ? " (remembered)" : ""));
			const std::string relation = relation_of(fixture);
			Reference expected = reference(store_->connection(), relation);
			Column column{"v", "v", fixture.data_type, VariableKind::Categorical, std::nullopt};
			// Runs before type_expression on the same relation, so in the remembered pass the
			// second call can meet a choice already kept.
			auto counted = chain.cast_counts(column, VariableKind::Numeric, relation);
			auto expression = chain.type_expression(column, VariableKind::Numeric, relation);
			// Both entry points must refuse, and with the same sentence; there is no expression to
			// compare after that.
			if (!expected.type) {
				ASSERT_FALSE(counted);
				ASSERT_FALSE(expression);
				EXPECT_EQ(counted.error().text(), expression.error().text());
				EXPECT_EQ(counted.error().text(),
				          "Convertir esta mezcla de decimales e identificadores grandes a Número perdería precisión. "
				          "Conserva Texto o Categoría.");
				continue;
			}
			ASSERT_TRUE(counted) << counted.error().text();
			ASSERT_TRUE(expression) << expression.error().text();
			EXPECT_EQ(counted->type, *expected.type);
			EXPECT_EQ(expression->second, *expected.type);
			EXPECT_EQ(counted->expression, expected.expression);
			EXPECT_EQ(expression->first, expected.expression);
			EXPECT_EQ(counted->non_null, expected.non_null);
			EXPECT_EQ(counted->invalid, expected.invalid);
			EXPECT_EQ(values_of(store_->connection(), counted->expression, relation),
			          values_of(store_->connection(), expected.expression, relation));
		}
		// Filled only under a scope: the first pass must leave the map empty, the second must not.
		EXPECT_EQ(choices.types.empty(), !remembered);
		// Does nothing in the first pass, where no scope was opened; in the second it ends the
		// scope, which must clear the map.
		scope.reset();
		EXPECT_TRUE(choices.types.empty());
	}
}

TEST_F(NumericConversion, ChoicesAreKeptOnlyInsideTheirScope) {
	NumericChoices choices;
	{
		NumericChoicesScope outer(choices);
		EXPECT_TRUE(choices.active);
		choices.types["k"] = "BIGINT";
		{
			// Entering a nested scope must keep what the outer one gathered, and leaving it must
			// neither clear the map nor switch it off; only the end of the outermost scope does
			// both.
			NumericChoicesScope inner(choices);
			EXPECT_EQ(choices.types.size(), 1u);
		}
		EXPECT_TRUE(choices.active);
		EXPECT_EQ(choices.types.size(), 1u);
	}
	EXPECT_FALSE(choices.active);
	EXPECT_TRUE(choices.types.empty());
}

} // namespace
} // namespace murvanto::data
