// Row identities, row reads, row-id listings and exports over real dataset
// databases in temporary folders.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "data/reads/rows.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kPeople =
    "name,age,joined,score\nAna,31,2020-01-05,1.5\nBo,42,2021-03-09,\nCy,,2019-12-31,-2\nDee,27,2022-07-01,0.25\n";

std::vector<std::string> entries_of(const fs::path& dir) {
	std::vector<std::string> out;
	for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
	std::sort(out.begin(), out.end());
	return out;
}

TEST(ParseRowIdentity, AcceptsOwnRowsOnly) {
	struct Case {
		const char* text;
		std::optional<std::uint64_t> row;
		const char* error;
	};
	const Case cases[] = {
	    {"ds_a:0", 0, nullptr},
	    {"ds_a:999", 999, nullptr},
	    {"ds_a:+7", 7, nullptr},
	    {"ds_a:007", 7, nullptr},
	    {"ds_a:1000", std::nullopt, "Row does not exist"},
	    {"ds_a:18446744073709551615", std::nullopt, "Row does not exist"},
	    {"ds_a:18446744073709551616", std::nullopt, "Invalid row identity"},
	    {"ds_a:99999999999999999999999", std::nullopt, "Invalid row identity"},
	    {"ds_b:1", std::nullopt, "Invalid row identity"},
	    {"ds_ab:1", std::nullopt, "Invalid row identity"},
	    {"ds_a:", std::nullopt, "Invalid row identity"},
	    {"ds_a", std::nullopt, "Invalid row identity"},
	    {"ds_a:-1", std::nullopt, "Invalid row identity"},
	    {"ds_a:+", std::nullopt, "Invalid row identity"},
	    {"ds_a: 1", std::nullopt, "Invalid row identity"},
	    {"ds_a:1x", std::nullopt, "Invalid row identity"},
	    {"ds_a:0x10", std::nullopt, "Invalid row identity"},
	    {"", std::nullopt, "Invalid row identity"},
	};
	for (const auto& c : cases) {
		auto parsed = parse_row_identity(c.text, "ds_a", 1000);
		if (c.row) {
			ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
			EXPECT_EQ(*parsed, *c.row) << c.text;
		} else {
			ASSERT_FALSE(parsed) << c.text;
			EXPECT_EQ(parsed.error(), Error::msg(c.error)) << c.text;
		}
	}
	// Without a row count no row exists.
	EXPECT_EQ(parse_row_identity("ds_a:0", "ds_a", std::nullopt).error().text(), "Row does not exist");
}

class RowsTest : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "people.csv";
		write_file(source_, kPeople);
		store_ = open_ok(source_, dir_ / "storage");
		ASSERT_TRUE(store_);
		id_ = store_->info().id;
	}
	std::string row(int n) const { return id_ + ":" + std::to_string(n); }

	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
	std::string id_;
};

TEST_F(RowsTest, RowValuesDecodeByKind) {
	auto values = store_->row_values(row(2), {"score", "name", "age", "joined"});
	ASSERT_TRUE(values) << values.error().text();
	EXPECT_EQ(values->size(), 4u);
	EXPECT_EQ(values->at("name"), Json("Cy"));
	EXPECT_EQ(values->at("age"), Json(nullptr));
	EXPECT_EQ(values->at("score"), Json(-2.0));
	EXPECT_EQ(values->at("joined").get<std::string>().substr(0, 10), "2019-12-31");
	EXPECT_EQ(values->begin()->first, "age"); // keys in byte order

	auto first = store_->row_values(row(0), {"age"});
	ASSERT_TRUE(first);
	EXPECT_EQ(first->at("age"), Json(31));
}

// Many rows at once answer, row by row, what one row's read answers.
TEST_F(RowsTest, RowsValuesEqualOneRowReadEach) {
	const std::vector<std::string> identities = {row(3),   row(0), "ds_other:1", row(9), row(0), row(2),
	                                             row(1) + "x", row(1)};
	for (const std::vector<std::string>& columns :
	     std::vector<std::vector<std::string>>{{"score", "name", "age", "joined"}, {"name"}, {}}) {
		auto many = store_->rows_values(identities, columns);
		ASSERT_TRUE(many) << many.error().text();
		ASSERT_EQ(many->size(), identities.size());
		for (size_t idx = 0; idx < identities.size(); ++idx) {
			auto one = store_->row_values(identities[idx], columns);
			ASSERT_EQ(one.has_value(), (*many)[idx].has_value()) << identities[idx];
			if (one) {
				EXPECT_EQ(*one, *(*many)[idx]) << identities[idx];
			} else {
				EXPECT_EQ(one.error().text(), (*many)[idx].error().text()) << identities[idx];
			}
		}
	}
	EXPECT_EQ(store_->rows_values({row(1)}, {"nope"}).error().text(), "Unknown column: nope");
	testing::shift_mtime(source_, 1'000'000'000);
	EXPECT_EQ(store_->rows_values({row(1)}, {"name"}).error().kind, ErrorKind::SourceChanged);
}

// Rows far apart are read by their ids, rows close together as a range: both
// give each row its own values.
TEST(RowsValues, SparseAndDenseRowsReadTheirOwnValues) {
	TempDir dir;
	std::string csv = "n,label\n";
	for (int row = 0; row < 40; ++row) csv += std::to_string(row) + ",r" + std::to_string(row) + "\n";
	write_file(dir.path() / "many.csv", csv);
	auto store = open_ok(dir.path() / "many.csv", dir.path() / "storage");
	ASSERT_TRUE(store);
	const std::string id = store->info().id;
	for (const std::vector<int>& rows : std::vector<std::vector<int>>{{39, 0, 20}, {5, 6, 7, 8}, {1}}) {
		std::vector<std::string> identities;
		for (int row : rows) identities.push_back(id + ":" + std::to_string(row));
		auto many = store->rows_values(identities, {"label"});
		ASSERT_TRUE(many) << many.error().text();
		for (size_t idx = 0; idx < rows.size(); ++idx) {
			ASSERT_TRUE((*many)[idx]) << identities[idx];
			EXPECT_EQ((*many)[idx]->at("label"), Json("r" + std::to_string(rows[idx])));
		}
	}
}

// A cell too long to read refuses only its own row, with its column's
// sentence, as a one-row read does; the other rows of the same statement
// keep their values, whether read as a range or by their ids.
TEST(RowsValues, ACellTooLongRefusesOnlyItsRow) {
	TempDir dir;
	std::mt19937 random(7);
	std::set<int> long_rows;
	while (long_rows.size() < 3) long_rows.insert(static_cast<int>(random() % 40));
	std::string csv = "n,label\n";
	for (int row = 0; row < 40; ++row)
		csv += std::to_string(row) + "," +
		       (long_rows.contains(row) ? std::string(300'000, 'y') : "r" + std::to_string(row)) + "\n";
	write_file(dir.path() / "long.csv", csv);
	auto store = open_ok(dir.path() / "long.csv", dir.path() / "storage");
	ASSERT_TRUE(store);
	const std::string id = store->info().id;
	std::vector<int> every(40);
	for (int row = 0; row < 40; ++row) every[row] = row;
	std::vector<int> sparse = {39, 0, 20};
	sparse.insert(sparse.end(), long_rows.begin(), long_rows.end());
	for (const std::vector<int>& rows : {every, sparse}) {
		std::vector<std::string> identities;
		for (int row : rows) identities.push_back(id + ":" + std::to_string(row));
		for (const std::vector<std::string>& columns :
		     std::vector<std::vector<std::string>>{{"label"}, {"n", "label"}}) {
			auto many = store->rows_values(identities, columns);
			ASSERT_TRUE(many) << many.error().text();
			ASSERT_EQ(many->size(), identities.size());
			for (size_t idx = 0; idx < identities.size(); ++idx) {
				auto one = store->row_values(identities[idx], columns);
				ASSERT_EQ(one.has_value(), (*many)[idx].has_value()) << identities[idx];
				EXPECT_EQ(one.has_value(), !long_rows.contains(rows[idx])) << identities[idx];
				if (one) {
					EXPECT_EQ(*one, *(*many)[idx]) << identities[idx];
				} else {
					EXPECT_EQ(one.error().text(), (*many)[idx].error().text()) << identities[idx];
					EXPECT_NE(one.error().message.find("\"label\""), std::string::npos) << one.error().text();
				}
			}
		}
	}
}

TEST_F(RowsTest, RowValuesRefusals) {
	auto none = store_->row_values(row(3), {});
	ASSERT_TRUE(none);
	EXPECT_TRUE(none->empty());
	EXPECT_EQ(store_->row_values(row(4), {"name"}).error().text(), "Row does not exist");
	EXPECT_EQ(store_->row_values("ds_other:1", {"name"}).error().text(), "Invalid row identity");
	EXPECT_EQ(store_->row_values(row(1), {"name", "name"}).error().text(), "Duplicate column: name");
	EXPECT_EQ(store_->row_values(row(1), {"nope"}).error().text(), "Unknown column: nope");
	testing::shift_mtime(source_, 1'000'000'000);
	EXPECT_EQ(store_->row_values(row(1), {"name"}).error().kind, ErrorKind::SourceChanged);
}

TEST_F(RowsTest, RowIdsFollowPageRules) {
	auto first = store_->row_ids({}, 0, 3);
	ASSERT_TRUE(first) << first.error().text();
	EXPECT_EQ(*first, (std::vector<std::string>{row(0), row(1), row(2)}));
	auto rest = store_->row_ids({}, 3, 10);
	ASSERT_TRUE(rest);
	EXPECT_EQ(*rest, (std::vector<std::string>{row(3)}));
	auto filtered = store_->row_ids({NumericFilter{"age", 30.0, std::nullopt}}, 0, 10);
	ASSERT_TRUE(filtered) << filtered.error().text();
	EXPECT_EQ(*filtered, (std::vector<std::string>{row(0), row(1)}));
	EXPECT_EQ(store_->row_ids({}, 0, 10001).error().text(), "Page limit exceeds 10000");
}

TEST_F(RowsTest, CsvExportHasHeaderFilterAndOrder) {
	ExportRequest request;
	request.path = (dir_ / "out.csv").string();
	request.format = ExportFormat::Csv;
	request.columns = {"name", "age"};
	request.filters = {NumericFilter{"age", 0.0, std::nullopt}};
	request.sorting = {SortRule{"age", true}};
	auto written = store_->export_dataset(request);
	ASSERT_TRUE(written) << written.error().text();
	EXPECT_EQ(*written, request.path);
	EXPECT_EQ(read_file(dir_ / "out.csv"), "name,age\nBo,42\nAna,31\nDee,27\n");
	EXPECT_EQ(entries_of(dir_.path()), (std::vector<std::string>{"out.csv", "people.csv", "storage"}));
}

TEST_F(RowsTest, ParquetExportRoundTripsWithZstd) {
	ExportRequest request;
	request.path = (dir_ / "out.parquet").string();
	request.format = ExportFormat::Parquet;
	request.columns = {"score", "name", "joined", "age"};
	request.sorting = {SortRule{"score", false}};
	ASSERT_TRUE(store_->export_dataset(request));

	auto conn = testing::memory_connection();
	const std::string file = "'" + request.path + "'";
	auto rows = conn->query("SELECT name, age, score, CAST(joined AS VARCHAR) FROM read_parquet(" + file + ")");
	ASSERT_TRUE(rows) << rows.error().text();
	ASSERT_EQ(rows->rows.size(), 4u);
	// Ascending score, empty cells last, then row id.
	EXPECT_EQ(rows->rows[0][0], db::Value("Cy"));
	EXPECT_EQ(rows->rows[1][0], db::Value("Dee"));
	EXPECT_EQ(rows->rows[2][0], db::Value("Ana"));
	EXPECT_EQ(rows->rows[3][0], db::Value("Bo"));
	EXPECT_TRUE(rows->rows[0][1].is_null());
	EXPECT_EQ(rows->rows[2][2].as_double(), 1.5);
	EXPECT_EQ(rows->rows[0][3].as_text().value_or("").substr(0, 10), "2019-12-31");

	auto names = conn->query("SELECT name FROM parquet_schema(" + file + ") WHERE name <> 'duckdb_schema'");
	ASSERT_TRUE(names);
	ASSERT_EQ(names->rows.size(), 4u);
	EXPECT_EQ(names->rows[0][0], db::Value("score"));
	EXPECT_EQ(names->rows[3][0], db::Value("age"));
	auto codecs = conn->query("SELECT DISTINCT compression FROM parquet_metadata(" + file + ")");
	ASSERT_TRUE(codecs);
	ASSERT_EQ(codecs->rows.size(), 1u);
	EXPECT_EQ(codecs->scalar(), db::Value("ZSTD"));

	// The exported file opens as a dataset of its own with the same rows.
	auto reopened = open_ok(request.path, dir_ / "storage2");
	ASSERT_TRUE(reopened);
	EXPECT_EQ(reopened->info().row_count, std::optional<std::uint64_t>(4));
	auto values = reopened->row_values(reopened->info().id + ":2", {"name", "score"});
	ASSERT_TRUE(values);
	EXPECT_EQ(values->at("name"), Json("Ana"));
	EXPECT_EQ(values->at("score"), Json(1.5));
}

TEST_F(RowsTest, BadExportsChangeNothing) {
	ExportRequest request;
	request.format = ExportFormat::Csv;
	request.columns = {"name"};

	write_file(dir_ / "taken.csv", "keep");
	request.path = (dir_ / "taken.csv").string();
	EXPECT_EQ(store_->export_dataset(request).error(),
	          Error::msg("Export destination already exists; choose a new path"));
	EXPECT_EQ(read_file(dir_ / "taken.csv"), "keep");
	fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.csv");
	request.path = (dir_ / "dangling.csv").string();
	EXPECT_EQ(store_->export_dataset(request).error().text(), "Export destination already exists; choose a new path");

	request.path = (dir_ / "missing" / "out.csv").string();
	auto missing = store_->export_dataset(request);
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().kind, ErrorKind::Io);
	EXPECT_FALSE(fs::exists(dir_ / "missing"));

	request.path = (dir_ / "out.csv").string();
	request.columns = {};
	EXPECT_EQ(store_->export_dataset(request).error(), Error::msg("Choose at least one export column."));
	request.columns = {"nope"};
	EXPECT_EQ(store_->export_dataset(request).error().text(), "Unknown column: nope");
	request.columns = {"name"};
	request.sorting = {SortRule{"nope", false}};
	EXPECT_EQ(store_->export_dataset(request).error().text(), "Unknown column: nope");

	// A bound the database cannot read fails inside the COPY: the temporary
	// file goes and nothing appears under the destination name.
	request.sorting = {};
	request.filters = {DateFilter{"joined", std::string("not a date"), std::nullopt}};
	auto failed = store_->export_dataset(request);
	ASSERT_FALSE(failed);
	EXPECT_EQ(failed.error().kind, ErrorKind::Database);
	EXPECT_EQ(entries_of(dir_.path()), (std::vector<std::string>{"dangling.csv", "people.csv", "storage", "taken.csv"}));
}

TEST_F(RowsTest, ExportWithRelativePathWritesInCurrentDirectory) {
	const fs::path previous = fs::current_path();
	fs::current_path(dir_.path());
	ExportRequest request;
	request.path = "relative.csv";
	request.columns = {"name"};
	auto written = store_->export_dataset(request);
	fs::current_path(previous);
	ASSERT_TRUE(written) << written.error().text();
	EXPECT_EQ(*written, "relative.csv");
	EXPECT_EQ(read_file(dir_ / "relative.csv"), "name\nAna\nBo\nCy\nDee\n");
}

} // namespace
} // namespace murvanto::data
