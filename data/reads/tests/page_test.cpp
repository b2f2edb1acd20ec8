/*
 * Runs paged queries against small generated Parquet and CSV sources and checks row ids, cell
 * values, counts and refusals. A test writes its source into a temporary directory, opens a store
 * on it, builds requests with request_for and mostly reads them through page_ok, which turns an
 * error into a test failure. Expected rows are given as zero-based positions in the source, which
 * row_ids recovers from the identity texts. The fixtures build a fresh file and store for each
 * test, so a test may replace views, fill caches or touch the source without disturbing the
 * others.
 */
#include <gtest/gtest.h>

#include <limits>

#include "data/reads/page.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Six rows with every kind of cell the table shows, NULLs in row 2.
constexpr const char* kMixed = R"(SELECT * FROM (VALUES
 (42::BIGINT, 1.5::DOUBLE, 1::DECIMAL(38,0), true, DATE '2024-01-01', TIMESTAMP '2024-03-01 10:00:00',
  'Madrid', ['a','b'], {'a': 1, 'b': 'x'}),
 (9007199254740993::BIGINT, 'NaN'::DOUBLE, 12345678901234567890123456789::DECIMAL(38,0), false, DATE '2024-02-15',
  TIMESTAMP '2024-03-01 09:59:59', 'O''Brien', ['c'], {'a': 2, 'b': 'y'}),
 (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (-5::BIGINT, 'inf'::DOUBLE, -1::DECIMAL(38,0), false, DATE '2023-12-31', TIMESTAMP '2024-03-02 00:00:00',
  'madrid del sur', ['b',' a'], {'a': 3, 'b': 'z'}),
 (5::BIGINT, 5.0::DOUBLE, 0::DECIMAL(38,0), true, DATE '2024-12-31', TIMESTAMP '2024-01-01 00:00:00',
  'back\slash', [], {'a': 4, 'b': NULL}),
 (42::BIGINT, -2.25::DOUBLE, 7::DECIMAL(38,0), NULL, DATE '2024-06-30', TIMESTAMP '2025-01-01 00:00:00',
  'ÉSTE lado', ['a'], {'a': 5, 'b': 'w'})
) t(n, x, big, flag, day, ts, city, tags, meta))";

// Must match the column alias list at the end of kMixed, because the check of the NULL row walks
// this list and a column left out here would go unchecked there.
const std::vector<std::string> kAllColumns = {"n", "x", "big", "flag", "day", "ts", "city", "tags", "meta"};

// The row group size asked for is well under the 2500 and 150000 rows of the larger sources, so
// that their files need not be one single group.
void write_parquet(const fs::path& path, const std::string& select) {
	testing::run_sql("COPY (" + select + ") TO '" + path.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 1000)");
}

// Takes the dataset id from the store because a request carrying another id is refused. The
// defaults ask for the first 100 rows unfiltered and unsorted; an empty column list yields rows
// that have an id but no values.
PageRequest request_for(const DataStore& store, std::vector<std::string> columns = {}, std::vector<Filter> filters = {},
                        std::vector<SortRule> sorting = {}, std::uint64_t offset = 0, std::uint32_t limit = 100) {
	// The arguments are passed by position, so they must stay in PageRequest's own order.
	return PageRequest{store.info().id, std::move(columns), std::move(filters), std::move(sorting), offset, limit};
}

// The row ids of a page, read back from the row identity texts.
std::vector<std::uint64_t> row_ids(const DataStore& store, const Page& page) {
	std::vector<std::uint64_t> out;
	const std::string prefix = store.info().id + ":";
	for (const auto& row : page.rows) {
		EXPECT_EQ(row.id.substr(0, prefix.size()), prefix);
		// stoull throws when no number follows the prefix, so a malformed id ends the test instead
		// of passing as some row.
		out.push_back(std::stoull(row.id.substr(prefix.size())));
	}
	return out;
}

// A fatal ASSERT can't be used in a function that returns a value, so a failure is recorded and an
// empty page returned, and the caller carries on. The error text is read only when the check
// fails, that is, when there is an error to read.
Page page_ok(const DataStore& store, const PageRequest& request) {
	auto page = store.query_page(request);
	EXPECT_TRUE(page) << page.error().text();
	return page ? *page : Page{};
}

class MixedPage : public ::testing::Test {
protected:
	void SetUp() override {
		write_parquet(dir_ / "mixed.parquet", kMixed);
		store_ = open_ok(dir_ / "mixed.parquet", dir_ / "s");
		// A fatal failure in SetUp keeps the test body from running, which is why the tests
		// dereference store_ without checking it.
		ASSERT_TRUE(store_);
	}
	// Declared before store_ because members are destroyed in reverse order: the store has to go
	// before the directory that holds its files.
	TempDir dir_;
	std::unique_ptr<DataStore> store_;
};

// Fixes the JSON form of each column type, then the serialized page. Without filters or sorting
// the rows come in source order, so page.rows[2] is the row of NULLs.
TEST_F(MixedPage, CellsDecodeByKind) {
	Page page = page_ok(*store_, request_for(*store_, kAllColumns));
	ASSERT_EQ(page.rows.size(), 6u);
	EXPECT_EQ(page.filtered_count, 6u);
	EXPECT_EQ(page.dataset_revision, store_->info().revision);
	EXPECT_EQ(row_ids(*store_, page), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));

	const auto& first = page.rows[0].values;
	EXPECT_EQ(first.at("n"), Json(42));
	EXPECT_EQ(first.at("x"), Json(1.5));
	// The decimal column yields text even for a value as small as 1, whereas the BIGINT 42 above
	// is a plain JSON number.
	EXPECT_EQ(first.at("big"), Json("1"));
	EXPECT_EQ(first.at("flag"), Json(true));
	EXPECT_EQ(first.at("day"), Json("2024-01-01"));
	EXPECT_EQ(first.at("ts"), Json("2024-03-01 10:00:00"));
	EXPECT_EQ(first.at("city"), Json("Madrid"));
	EXPECT_EQ(first.at("tags"), Json::parse(R"(["a","b"])"));
	EXPECT_EQ(first.at("meta"), Json::parse(R"({"a":1,"b":"x"})"));

	const auto& second = page.rows[1].values;
	// This is 2^53 + 1, the first whole number a double can't hold. It comes as text to keep its
	// last digit, so one BIGINT column can mix numbers and strings.
	EXPECT_EQ(second.at("n"), Json("9007199254740993"));
	// JSON has no NaN or infinity, so both become null, here and in row 3. In the output they look
	// the same as a NULL cell.
	EXPECT_EQ(second.at("x"), Json(nullptr));
	EXPECT_EQ(second.at("big"), Json("12345678901234567890123456789"));
	EXPECT_EQ(second.at("flag"), Json(false));
	EXPECT_EQ(page.rows[3].values.at("x"), Json(nullptr));
	// An empty list stays an empty array and is not folded into null, unlike the NULL list in row
	// 2.
	EXPECT_EQ(page.rows[4].values.at("tags"), Json::array());
	for (const auto& id : kAllColumns) EXPECT_EQ(page.rows[2].values.at(id), Json(nullptr)) << id;

	// The wire form: page keys in order, row values by column id in byte order.
	Page one = page_ok(*store_, request_for(*store_, {"x", "n"}, {}, {}, 0, 1));
	EXPECT_EQ(to_json(one), "{\"rows\":[{\"id\":\"" + store_->info().id +
	                            ":0\",\"values\":{\"n\":42,\"x\":1.5}}],\"filteredCount\":6,\"datasetRevision\":\"" +
	                            store_->info().revision + "\"}");

	// Ten rows from offset 4 of six leave rows 4 and 5, so a short last page is no error.
	Page bare = page_ok(*store_, request_for(*store_, {}, {}, {}, 4, 10));
	ASSERT_EQ(bare.rows.size(), 2u);
	EXPECT_TRUE(bare.rows[0].values.empty());
}

TEST_F(MixedPage, FilterKindsSelectTheirRows) {
	struct Case {
		const char* what;
		std::vector<Filter> filters;
		std::vector<std::uint64_t> rows;
	};
	// Row 2 is NULL throughout, so it is expected just where a filter restricts nothing: no
	// bounds, an empty selection or blank terms. Several values sit right at an edge: row 1's
	// timestamp is one second before the lower bound, and row 3's falls exactly on the upper one.
	// Row 3 also holds the tag " a", which must not match "a". Text terms, by contrast, are
	// trimmed and blank ones dropped: if the empty term beside " madrid " counted, it would match
	// every city.
	const Case cases[] = {
	    {"numeric, both bounds inclusive", {NumericFilter{"n", 5.0, 42.0}}, {0, 4, 5}},
	    {"numeric, max only", {NumericFilter{"n", std::nullopt, 5.0}}, {3, 4}},
	    {"numeric, min only, huge value kept", {NumericFilter{"n", 42.0, std::nullopt}}, {0, 1, 5}},
	    {"numeric, NaN and infinity outside bounds", {NumericFilter{"x", -10.0, 10.0}}, {0, 4, 5}},
	    {"numeric, no bounds", {NumericFilter{"n", std::nullopt, std::nullopt}}, {0, 1, 2, 3, 4, 5}},
	    {"date-time, ISO bounds inclusive", {DateFilter{"ts", "2024-03-01T10:00", "2024-03-02T00:00:00"}}, {0, 3}},
	    {"date, end inclusive", {DateFilter{"day", "2024-01-01", "2024-02-15"}}, {0, 1}},
	    {"date, start only", {DateFilter{"day", "2024-06-30", std::nullopt}}, {4, 5}},
	    {"categorical, exact values", {CategoricalFilter{"city", {"Madrid", "O'Brien"}}}, {0, 1}},
	    {"categorical, case kept", {CategoricalFilter{"city", {"madrid"}}}, {}},
	    {"categorical, not trimmed", {CategoricalFilter{"city", {" Madrid"}}}, {}},
	    {"categorical, backslash", {CategoricalFilter{"city", {"back\\slash"}}}, {4}},
	    {"categorical, empty selection", {CategoricalFilter{"city", {}}}, {0, 1, 2, 3, 4, 5}},
	    {"multivalued, one value", {MultivaluedFilter{"tags", {"a"}, false}}, {0, 5}},
	    {"multivalued, any of two", {MultivaluedFilter{"tags", {"b", "c"}, false}}, {0, 1, 3}},
	    {"multivalued, empty selection", {MultivaluedFilter{"tags", {}, false}}, {0, 1, 2, 3, 4, 5}},
	    {"text, any, folded", {TextFilter{"city", {" madrid ", ""}, TextMode::Any, false}}, {0, 3}},
	    {"text, case-sensitive", {TextFilter{"city", {"Madrid"}, TextMode::Any, true}}, {0}},
	    {"text, all terms", {TextFilter{"city", {"MADRID", "sur"}, TextMode::All, false}}, {3}},
	    {"text, any of two", {TextFilter{"city", {"brien", "lado"}, TextMode::Any, false}}, {1, 5}},
	    {"text, non-ASCII folded", {TextFilter{"city", {"éste"}, TextMode::Any, false}}, {5}},
	    {"text, blank terms only", {TextFilter{"city", {" ", "\t"}, TextMode::All, false}}, {0, 1, 2, 3, 4, 5}},
	    {"text over a structure", {TextFilter{"meta", {"\"b\":\"z\""}, TextMode::Any, true}}, {}},
	    {"two filters joined", {CategoricalFilter{"city", {"Madrid", "madrid del sur"}}, NumericFilter{"n", 0.0, {}}}, {0}},
	};
	for (const auto& c : cases) {
		// Asks for n alone while many cases filter on other columns, so a filtered column need not
		// be among the returned ones.
		Page page = page_ok(*store_, request_for(*store_, {"n"}, c.filters));
		EXPECT_EQ(row_ids(*store_, page), c.rows) << c.what;
		// The default limit of 100 exceeds the six rows, so the page holds all matches and its
		// size must equal the count.
		EXPECT_EQ(page.filtered_count, c.rows.size()) << c.what;
	}
}

TEST_F(MixedPage, SortingPutsNullsLastAndBreaksTiesByRowId) {
	struct Case {
		const char* what;
		std::vector<SortRule> sorting;
		std::vector<std::uint64_t> rows;
	};
	// Rows 0 and 5 share n = 42 and keep the order 0, 5 in both directions, so the tie-break stays
	// ascending even under a descending sort. Text sorts by bytes: capitals come before
	// "back\slash", and the accented É after all ASCII letters. With two keys, rows 5 and 2 both
	// have a NULL flag, and n then puts 42 ahead of NULL.
	const Case cases[] = {
	    {"ascending", {{"n", false}}, {3, 4, 0, 5, 1, 2}},
	    {"descending, nulls still last", {{"n", true}}, {1, 0, 5, 4, 3, 2}},
	    {"text ascending", {{"city", false}}, {0, 1, 4, 3, 5, 2}},
	    {"two keys", {{"flag", true}, {"n", true}}, {0, 4, 1, 3, 5, 2}},
	    {"boolean ties by row id", {{"flag", false}}, {1, 3, 0, 4, 2, 5}},
	};
	for (const auto& c : cases) {
		Page page = page_ok(*store_, request_for(*store_, {"n"}, {}, c.sorting));
		EXPECT_EQ(row_ids(*store_, page), c.rows) << c.what;
		// Paging through the same order one row at a time gives the same rows.
		std::vector<std::uint64_t> paged;
		// Seven steps over six rows: the last page is empty and adds nothing. The tie-break
		// matters here because each page is a separate query; with ties left open, one page could
		// repeat row 0 and another miss row 5.
		for (std::uint64_t offset = 0; offset < 7; ++offset) {
			Page one = page_ok(*store_, request_for(*store_, {}, {}, c.sorting, offset, 1));
			auto ids = row_ids(*store_, one);
			paged.insert(paged.end(), ids.begin(), ids.end());
		}
		EXPECT_EQ(paged, c.rows) << c.what;
	}
	// A sort inside a filter.
	Page page = page_ok(*store_, request_for(*store_, {}, {NumericFilter{"n", 0.0, {}}}, {{"n", true}}, 1, 2));
	// Bound n >= 0 keeps rows 1, 0, 5 and 4 in descending order. Skipping one and taking two gives
	// 0 and 5, while the count still covers all four matches.
	EXPECT_EQ(row_ids(*store_, page), (std::vector<std::uint64_t>{0, 5}));
	EXPECT_EQ(page.filtered_count, 4u);
}

TEST_F(MixedPage, RefusalsNameTheFault) {
	struct Case {
		const char* what;
		PageRequest request;
		std::string message;
	};
	const DataStore& s = *store_;
	PageRequest foreign = request_for(s);
	foreign.dataset_id = "ds_000000000000000000000000";
	// Column names are matched by exact case, so "N" is unknown although "n" exists. The filter on
	// "nope" has an empty selection and would restrict nothing, yet its column is still checked.
	const Case cases[] = {
	    {"another dataset", foreign, "Dataset identity mismatch"},
	    {"limit too large", request_for(s, {}, {}, {}, 0, 10001), "Page limit exceeds 10000"},
	    {"column twice", request_for(s, {"n", "x", "n"}), "Duplicate column: n"},
	    {"unknown column", request_for(s, {"n", "N"}), "Unknown column: N"},
	    {"row id is no column", request_for(s, {s.row_id_column()}), "Unknown column: " + s.row_id_column()},
	    {"filter on unknown column", request_for(s, {}, {CategoricalFilter{"nope", {}}}), "Unknown column: nope"},
	    {"sort on unknown column", request_for(s, {}, {}, {{"nope", false}}), "Unknown column: nope"},
	    {"infinite bound",
	     request_for(s, {}, {NumericFilter{"n", std::nullopt, std::numeric_limits<double>::infinity()}}),
	     "Non-finite filter bound"},
	    {"NaN bound", request_for(s, {}, {NumericFilter{"n", std::numeric_limits<double>::quiet_NaN(), 1.0}}),
	     "Non-finite filter bound"},
	};
	for (const auto& c : cases) {
		auto page = store_->query_page(c.request);
		// Fatal, because the lines below read error(), which needs a failed result.
		ASSERT_FALSE(page) << c.what;
		EXPECT_EQ(page.error().kind, ErrorKind::Message) << c.what;
		EXPECT_EQ(page.error().text(), c.message) << c.what;
	}
	// The largest page is served.
	EXPECT_TRUE(store_->query_page(request_for(s, {}, {}, {}, 0, 10000)));

	// A date bound that can't be parsed is reported with the Database kind, unlike the cases
	// above, which carry a Message kind and a fixed text.
	auto bad_date = store_->query_page(request_for(s, {}, {DateFilter{"ts", "not a date", std::nullopt}}));
	ASSERT_FALSE(bad_date);
	EXPECT_EQ(bad_date.error().kind, ErrorKind::Database);
}

TEST_F(MixedPage, ChangedSourceIsRefused) {
	// The store is already open when the file's time moves, so the refusal has to come from a
	// check made at query time.
	testing::shift_mtime(dir_ / "mixed.parquet", 5'000'000'000);
	auto page = store_->query_page(request_for(*store_, {"n"}));
	ASSERT_FALSE(page);
	EXPECT_EQ(page.error().kind, ErrorKind::SourceChanged);
}

// A larger data set in both shapes: imported from CSV into a table, and a
// Parquet file read in place with its file row numbers.
class PagingShapes : public ::testing::TestWithParam<const char*> {
protected:
	void SetUp() override {
		// seq equals the row's zero-based position, which lets a test compare a row id with the
		// row's own content. word cycles through w0 to w6; as 2500 = 7 * 357 + 1, w0 occurs 358
		// times and the other words 357.
		const std::string select = "SELECT range AS seq, 'w' || (range % 7) AS word FROM range(2500)";
		const fs::path source = dir_ / (std::string("rows.") + GetParam());
		// GetParam returns a char pointer; the string_view makes this a comparison of text and not
		// of addresses.
		if (std::string_view(GetParam()) == "csv") {
			testing::run_sql("COPY (" + select + ") TO '" + source.string() + "' (FORMAT CSV, HEADER)");
		} else {
			write_parquet(source, select);
		}
		store_ = open_ok(source, dir_ / "s");
		ASSERT_TRUE(store_);
	}
	TempDir dir_;
	std::unique_ptr<DataStore> store_;
};

TEST_P(PagingShapes, RowIdRangeGivesTheSamePagesAsOffsets) {
	// A filter that restricts nothing sends the request down the general path
	// (LIMIT and OFFSET) while selecting the same rows.
	const std::vector<Filter> no_op = {CategoricalFilter{"word", {}}};
	struct Case {
		std::uint64_t offset;
		std::uint32_t limit;
		std::size_t expected;
	};
	// The expected size is what remains after the offset, capped by the limit: 2495 with limit 10
	// leaves 5. The huge offsets guard the arithmetic of a row id range: kMaxU64 - 5 plus 10 wraps
	// round to 4 in unsigned 64-bit, and the page must still be empty.
	const Case cases[] = {{0, 100, 100},   {20, 10, 10},    {999, 2, 2},     {1000, 1000, 1000}, {2495, 10, 5},
	                      {2500, 10, 0},   {5000, 10, 0},   {0, 0, 0},       {0, 10000, 2500},   {kMaxU64 - 5, 10, 0},
	                      {kMaxU64, 1, 0}, {1ull << 62, 5, 0}, {(1ull << 62) - 1, 5, 0}};
	for (const auto& c : cases) {
		Page fast = page_ok(*store_, request_for(*store_, {"seq", "word"}, {}, {}, c.offset, c.limit));
		Page general = page_ok(*store_, request_for(*store_, {"seq", "word"}, no_op, {}, c.offset, c.limit));
		EXPECT_EQ(fast.rows.size(), c.expected) << c.offset << "+" << c.limit;
		EXPECT_EQ(fast, general) << c.offset << "+" << c.limit;
		// The count ignores offset and limit, so it stays 2500 for pages past the end and for a
		// limit of zero.
		EXPECT_EQ(fast.filtered_count, 2500u);
		for (const auto& row : fast.rows) {
			EXPECT_EQ(row.id, store_->info().id + ":" + std::to_string(row.values.at("seq").get<std::uint64_t>()));
		}
	}
}

TEST_P(PagingShapes, FilteredCountsAreCachedPerViewChain) {
	// A limit of zero fetches the count without any rows.
	auto count_of = [&](const Filter& filter) {
		Page page = page_ok(*store_, request_for(*store_, {}, {filter}, {}, 0, 0));
		EXPECT_TRUE(page.rows.empty());
		return page.filtered_count;
	};
	const Filter w0 = CategoricalFilter{"word", {"w0"}};
	EXPECT_EQ(count_of(w0), 358u);
	// Hide rows behind the store's back: the cached count stands until the
	// caches are cleared or the view chain is rebuilt.
	ASSERT_TRUE(store_->connection().execute("CREATE OR REPLACE TEMP VIEW mv_data AS SELECT * FROM mv_typed WHERE seq >= 700"));
	EXPECT_EQ(count_of(w0), 358u);
	// First asked for after the view was narrowed, so it is really counted: 357 less the 100
	// occurrences below 700. This shows that the narrowed view is in force while w0 still answers
	// from the cache.
	EXPECT_EQ(count_of(CategoricalFilter{"word", {"w1"}}), 257u);
	store_->clear_caches();
	EXPECT_EQ(count_of(w0), 258u);
	// Restores mv_data and drops the counts as well; if the cache survived, the next line would
	// still see 258.
	ASSERT_TRUE(store_->rebuild_views());
	EXPECT_EQ(count_of(w0), 358u);

	// Sixteen texts are kept, oldest dropped first.
	for (int n = 0; n < 16; ++n) count_of(NumericFilter{"seq", static_cast<double>(n), std::nullopt});
	ASSERT_TRUE(store_->connection().execute("CREATE OR REPLACE TEMP VIEW mv_data AS SELECT * FROM mv_typed WHERE seq >= 700"));
	// The steps from here depend on their order. This hit gives 2500 - 15 and adds no entry; the
	// w0 recount then needs a place and pushes out the oldest entry, the one for seq >= 0, which
	// is therefore counted afresh as 2500 - 700.
	EXPECT_EQ(count_of(NumericFilter{"seq", 15.0, std::nullopt}), 2485u); // still cached
	EXPECT_EQ(count_of(w0), 258u);                                         // dropped long ago
	EXPECT_EQ(count_of(NumericFilter{"seq", 0.0, std::nullopt}), 1800u);   // dropped by w0's entry
	// The view shows 1800 rows at this point, so 2500 proves that the condition TRUE is not
	// counted through it.
	EXPECT_EQ(store_->filtered_count("TRUE"), Result<std::uint64_t>(2500u));
}

// Both names double as the file extension in SetUp, where anything other than "csv" is written as
// Parquet.
INSTANTIATE_TEST_SUITE_P(Sources, PagingShapes, ::testing::Values("csv", "parquet"));

TEST(PageDeepSort, PagesFarDownASortAreRead) {
	// Deep enough that the sort runs in full rather than through a top-N heap.
	TempDir dir;
	write_parquet(dir / "deep.parquet", "SELECT range AS seq, range % 3 AS third FROM range(150000)");
	auto store = open_ok(dir / "deep.parquet", dir / "s");
	ASSERT_TRUE(store);
	// Descending from 149999, skipping 120000 rows lands on 29999.
	Page sorted = page_ok(*store, request_for(*store, {"seq"}, {}, {{"seq", true}}, 120000, 5));
	EXPECT_EQ(row_ids(*store, sorted), (std::vector<std::uint64_t>{29999, 29998, 29997, 29996, 29995}));
	EXPECT_EQ(sorted.rows[0].values.at("seq"), Json(29999));
	// The multiples of three number 50000 and start at 149997; skipping 40000 of them goes down by
	// 120000 to 29997. The sort column seq is not among the requested columns.
	Page filtered =
	    page_ok(*store, request_for(*store, {"third"}, {CategoricalFilter{"third", {"0"}}}, {{"seq", true}}, 40000, 3));
	EXPECT_EQ(row_ids(*store, filtered), (std::vector<std::uint64_t>{29997, 29994, 29991}));
	EXPECT_EQ(filtered.filtered_count, 50000u);
	// The engine's settings are as before for every later statement.
	auto setting = store->connection().query("SELECT current_setting('disabled_optimizers')");
	ASSERT_TRUE(setting);
	EXPECT_EQ(setting->scalar().as_text().value_or(""), "");
	// Runs on the same store after the deep pages, so an ordinary sort must still work on that
	// connection.
	Page shallow = page_ok(*store, request_for(*store, {"seq"}, {}, {{"seq", false}}, 3, 2));
	EXPECT_EQ(row_ids(*store, shallow), (std::vector<std::uint64_t>{3, 4}));
}

// Puts quotes, backslashes, placeholders, SQL fragments, zero bytes and a very long text through
// the filters, and expects them to match as plain text or not at all.
TEST(PageHostileValues, FilterValuesAreDataNeverSql) {
	TempDir dir;
	const auto source = dir / "hostile.csv";
	const std::string long_value(100000, 'x');
	write_file(source, "label,\"we\"\"ird\"\n"
	                   "plain,1\n"
	                   "\"O'Brien'); DROP TABLE mv_source; --\",2\n"
	                   "\"back\\slash\\'\",3\n"
	                   "\"quote\"\"d\",4\n"
	                   "$1 ? %s,5\n" +
	                       long_value + ",6\n");
	auto store = open_ok(source, dir / "s");
	ASSERT_TRUE(store);
	// The column name itself contains a double quote, and each case below selects and sorts by it,
	// so the quoting of identifiers is tested along with that of values.
	const std::string hostile_id = "we\"ird";
	struct Case {
		std::vector<Filter> filters;
		std::vector<std::uint64_t> rows;
	};
	// The explicit lengths keep the bytes after an embedded zero. Were the text cut there, "plain"
	// would match row 0 and "x" would match the long value in row 5, so the empty results show
	// that the whole string is compared. The unbounded DateFilter on the numeric column restricts
	// nothing and keeps all six rows.
	const std::vector<Case> cases = {
	    {{CategoricalFilter{"label", {"O'Brien'); DROP TABLE mv_source; --"}}}, {1}},
	    {{CategoricalFilter{"label", {"'); DROP TABLE mv_source; --", "' OR '1'='1"}}}, {}},
	    {{CategoricalFilter{"label", {"back\\slash\\'"}}}, {2}},
	    {{CategoricalFilter{"label", {"quote\"d"}}}, {3}},
	    {{CategoricalFilter{"label", {"$1 ? %s"}}}, {4}},
	    {{CategoricalFilter{"label", {long_value}}}, {5}},
	    {{CategoricalFilter{"label", {std::string("plain\0'); DROP TABLE mv_source; --", 33)}}}, {}},
	    {{TextFilter{"label", {"'); DROP TABLE mv_source; --"}, TextMode::Any, false}}, {1}},
	    {{TextFilter{"label", {"\\'", "\""}, TextMode::Any, true}}, {2, 3}},
	    {{TextFilter{"label", {std::string(long_value) + "y"}, TextMode::Any, true}}, {}},
	    {{TextFilter{"label", {std::string("x\0y", 3)}, TextMode::Any, true}}, {}},
	    {{MultivaluedFilter{"label", {"'); DROP TABLE mv_source; --"}, true}}, {}},
	    {{DateFilter{hostile_id, std::nullopt, std::nullopt}}, {0, 1, 2, 3, 4, 5}},
	    {{NumericFilter{hostile_id, 2.0, 3.0}}, {1, 2}},
	};
	for (const auto& c : cases) {
		auto page = store->query_page(request_for(*store, {"label", hostile_id}, c.filters, {{hostile_id, false}}));
		ASSERT_TRUE(page) << to_json(c.filters) << ": " << page.error().text();
		// The message is cut to 200 characters because some cases carry a value of 100000. Sorting
		// by the second column, 1 to 6, gives file order, hence the ascending lists.
		EXPECT_EQ(row_ids(*store, *page), c.rows) << to_json(c.filters).substr(0, 200);
	}
	// Nothing else changed: the table and every row are still there.
	auto rows = store->connection().query("SELECT count(*) FROM mv_source");
	// Counted directly on the connection, so neither paging nor a cached count can stand in for
	// the table; had mv_source been dropped, the query itself would fail.
	ASSERT_TRUE(rows) << rows.error().text();
	EXPECT_EQ(rows->scalar().as_uint64(), std::optional<std::uint64_t>(6));
	Page all = page_ok(*store, request_for(*store, {"label"}));
	ASSERT_EQ(all.rows.size(), 6u);
	EXPECT_EQ(all.rows[1].values.at("label"), Json("O'Brien'); DROP TABLE mv_source; --"));
	EXPECT_EQ(all.rows[5].values.at("label"), Json(long_value));
}

} // namespace
} // namespace murvanto::data
