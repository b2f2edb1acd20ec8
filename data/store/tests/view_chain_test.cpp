#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"
#include "data/store/view_chain.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

TEST(KindForDuckdbType, Table) {
	const std::pair<const char*, VariableKind> cases[] = {
	    {"", VariableKind::Categorical},
	    {"X", VariableKind::Categorical},
	    {"INTEGER[]", VariableKind::Multivalued},
	    {"VARCHAR[]", VariableKind::Multivalued},
	    {"BOOLEAN", VariableKind::Boolean},
	    {"BOOL", VariableKind::Categorical},
	    {"DATE", VariableKind::Date},
	    {"TIMESTAMP WITH TIME ZONE", VariableKind::Date},
	    {"TIME", VariableKind::Date},
	    {"DECIMAL(18,3)", VariableKind::Numeric},
	    {"UHUGEINT", VariableKind::Numeric},
	    {"REAL", VariableKind::Numeric},
	    {"STRUCT(a INTEGER)", VariableKind::Text},
	    {"MAP(VARCHAR, INTEGER)", VariableKind::Text},
	    {"JSON", VariableKind::Text},
	    {"INTERVAL", VariableKind::Categorical},
	    {"UUID", VariableKind::Categorical},
	    {"VARCHAR", VariableKind::Categorical},
	};
	for (const auto& [name, kind] : cases) EXPECT_EQ(kind_for_duckdb_type(name), kind) << name;
}

class ViewChain : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "data.csv";
		write_file(source_, "label,amount,code\nx,1.5,7\ny,2.5,8\n");
		store_ = open_ok(source_, dir_ / "s");
		ASSERT_TRUE(store_);
	}

	// The converted values of `values` (texts) under `target`, with the type.
	std::pair<std::vector<std::optional<std::string>>, std::string> convert(const std::vector<std::string>& values,
	                                                                        VariableKind target,
	                                                                        const std::string& data_type = "VARCHAR") {
		std::string relation = "(SELECT * FROM (VALUES ";
		for (size_t i = 0; i < values.size(); ++i) {
			relation += (i ? ",(" : "(") + std::to_string(i) + "," + plots::quote_literal(values[i]) + "::" + data_type + ")";
		}
		relation += ") t(i, v))";
		Column column{"v", "v", data_type, kind_for_duckdb_type(data_type), std::nullopt};
		auto converted = store_->type_expression(column, target, relation);
		EXPECT_TRUE(converted) << converted.error().text();
		if (!converted) return {};
		auto rows = store_->connection().query("SELECT CAST(" + converted->first + " AS VARCHAR) FROM " + relation +
		                                       " ORDER BY i");
		EXPECT_TRUE(rows) << rows.error().text();
		std::vector<std::optional<std::string>> out;
		if (rows) {
			for (const auto& row : rows->rows) out.push_back(row[0].as_text());
		}
		return {out, converted->second};
	}

	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(ViewChain, PlainChainReadsEveryColumnUnchanged) {
	auto views = store_->connection().query(
	    "SELECT view_name, sql FROM duckdb_views() WHERE temporary AND view_name LIKE 'mv_%' ORDER BY view_name");
	ASSERT_TRUE(views) << views.error().text();
	std::map<std::string, std::string> sql;
	for (const auto& row : views->rows) sql[*row[0].as_text()] = *row[1].as_text();
	ASSERT_EQ(sql.size(), 4u);
	EXPECT_NE(sql["mv_raw"].find("SELECT b.* FROM mv_base"), std::string::npos) << sql["mv_raw"];
	EXPECT_NE(sql["mv_data"].find("FROM mv_typed"), std::string::npos) << sql["mv_data"];
	auto described = store_->connection().query("DESCRIBE mv_data");
	ASSERT_TRUE(described);
	std::vector<std::string> columns;
	for (const auto& row : described->rows) columns.push_back(*row[0].as_text() + ":" + *row[1].as_text());
	EXPECT_EQ(columns, (std::vector<std::string>{store_->row_id_column() + ":UBIGINT", "label:VARCHAR",
	                                             "amount:DOUBLE", "code:BIGINT"}));
}

TEST_F(ViewChain, NumericConversions) {
	auto spaced = convert({"1", " 2 ", "x"}, VariableKind::Numeric);
	EXPECT_EQ(spaced.second, "BIGINT");
	EXPECT_EQ(spaced.first, (std::vector<std::optional<std::string>>{"1", "2", std::nullopt}));

	auto mixed = convert({"1.5", "9007199254740991"}, VariableKind::Numeric);
	EXPECT_EQ(mixed.second, "DOUBLE");

	auto huge = convert({"99999999999999999999"}, VariableKind::Numeric);
	EXPECT_EQ(huge.second, "DECIMAL(38,0)");
	EXPECT_EQ(huge.first, (std::vector<std::optional<std::string>>{"99999999999999999999"}));

	auto infinite = convert({"1.5", "inf", "-Infinity", "nan"}, VariableKind::Numeric);
	EXPECT_EQ(infinite.second, "DOUBLE");
	EXPECT_EQ(infinite.first, (std::vector<std::optional<std::string>>{"1.5", std::nullopt, std::nullopt, std::nullopt}));

	Column column{"v", "v", "VARCHAR", VariableKind::Categorical, std::nullopt};
	auto refused = store_->type_expression(
	    column, VariableKind::Numeric, "(SELECT * FROM (VALUES ('1.5'), ('9007199254740992')) t(v))");
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(),
	          "Convertir esta mezcla de decimales e identificadores grandes a Número perdería precisión. Conserva "
	          "Texto o Categoría.");
}

TEST_F(ViewChain, OtherConversions) {
	auto dates = convert({"2024-02-29", " 2024-03-01 10:00:00 ", "soon"}, VariableKind::Date);
	EXPECT_EQ(dates.second, "TIMESTAMP");
	EXPECT_EQ(dates.first,
	          (std::vector<std::optional<std::string>>{"2024-02-29 00:00:00", "2024-03-01 10:00:00", std::nullopt}));
	auto flags = convert({"true", " false", "maybe"}, VariableKind::Boolean);
	EXPECT_EQ(flags.second, "BOOLEAN");
	EXPECT_EQ(flags.first, (std::vector<std::optional<std::string>>{"true", "false", std::nullopt}));
	auto lists = convert({"[a, b ]", "plain"}, VariableKind::Multivalued);
	EXPECT_EQ(lists.second, "VARCHAR[]");
	EXPECT_EQ(lists.first, (std::vector<std::optional<std::string>>{"[a, b]", std::nullopt}));
	auto text = convert({" kept "}, VariableKind::Text);
	EXPECT_EQ(text.second, "VARCHAR");
	EXPECT_EQ(text.first, (std::vector<std::optional<std::string>>{" kept "}));

	// Same kind: read unchanged for numeric, rewritten as a cast for text.
	Column number{"n", "n", "BIGINT", VariableKind::Numeric, std::nullopt};
	auto same = store_->type_expression(number, VariableKind::Numeric, "mv_raw");
	ASSERT_TRUE(same);
	EXPECT_EQ(*same, (std::pair<std::string, std::string>{"\"n\"", "BIGINT"}));
	Column words{"w", "w", "VARCHAR", VariableKind::Text, std::nullopt};
	auto cast = store_->type_expression(words, VariableKind::Text, "mv_raw");
	ASSERT_TRUE(cast);
	EXPECT_EQ(*cast, (std::pair<std::string, std::string>{"CAST(\"w\" AS VARCHAR)", "VARCHAR"}));
	auto none = store_->type_expression(words, std::nullopt, "mv_raw");
	ASSERT_TRUE(none);
	EXPECT_EQ(none->first, "\"w\"");
}

// A project beside the source with the given type overrides, then a reopening.
TEST_F(ViewChain, SavedTypeOverridesApplyOnOpening) {
	ProjectFile project = store_->current_project(Json(), Json::array());
	project.column_types = {{"code", VariableKind::Text}, {"amount", VariableKind::Categorical}};
	project.type_revision = 2;
	auto saved = store_->save_project(project);
	ASSERT_TRUE(saved) << saved.error().text();
	const std::string base = store_->base_revision();
	store_.reset();

	auto reopened = open_ok(source_, dir_ / "s");
	ASSERT_TRUE(reopened);
	const auto& info = reopened->info();
	EXPECT_EQ(info.revision, sha256_hex(base + ":types:2:{\"amount\":\"categorical\",\"code\":\"text\"}"));
	EXPECT_EQ(reopened->type_revision(), 2u);
	ASSERT_EQ(info.columns.size(), 3u);
	EXPECT_EQ(info.columns[1].kind, VariableKind::Categorical);
	EXPECT_EQ(info.columns[1].data_type, "VARCHAR");
	EXPECT_EQ(info.columns[2].kind, VariableKind::Text);
	// The source columns stay as imported.
	EXPECT_EQ(reopened->source_columns()[2].data_type, "BIGINT");
	auto typed = reopened->connection().query("SELECT typeof(code), code FROM mv_data ORDER BY 2");
	ASSERT_TRUE(typed) << typed.error().text();
	EXPECT_EQ(typed->rows[0][0], db::Value("VARCHAR"));
	EXPECT_EQ(typed->rows[0][1], db::Value("7"));
	EXPECT_NE(to_json(info).find("\"typeOverrides\":{\"amount\":\"categorical\",\"code\":\"text\"}"),
	          std::string::npos);
}

TEST_F(ViewChain, SavedColumnsBeyondTheLimitsAreNotRecreated) {
	struct Case {
		const char* label;
		std::size_t derived;
		std::size_t results;
		bool used;
	};
	const Case cases[] = {
	    {"129 derived", 129, 0, false},
	    {"1001 results", 0, 1001, false},
	};
	const std::filesystem::path project_path = store_->project_path();
	const ProjectFile base = store_->current_project(Json(), Json());
	store_.reset();
	for (const auto& c : cases) {
		for (const auto& entry : std::filesystem::directory_iterator(project_path.parent_path())) {
			if (entry.path().filename().native().find(".kept-") != std::string::npos)
				std::filesystem::remove(entry.path());
		}
		ProjectFile project = base;
		for (std::size_t i = 0; i < c.derived; ++i) {
			project.derived_columns.push_back({"f" + std::to_string(i), "F", "amount * 2"});
		}
		for (std::size_t i = 0; i < c.results; ++i) {
			project.result_columns.push_back({"r" + std::to_string(i), "R", "VARCHAR", VariableKind::Text, std::nullopt});
		}
		auto value = project_to_value(project);
		ASSERT_TRUE(value);
		ASSERT_TRUE(write_json_atomic(project_path, *value));
		auto store = DataStore::open(source_.string(), std::nullopt, dir_ / "s");
		// The dataset opens either way; a project past the limits is kept
		// aside and the notice says so.
		ASSERT_TRUE(store) << c.label << ": " << store.error().text();
		EXPECT_EQ((*store)->info().notice.has_value(), !c.used) << c.label;
		if (!c.used) {
			EXPECT_NE((*store)->info().notice->find(project_path.filename().string()), std::string::npos) << c.label;
			EXPECT_EQ((*store)->info().notice->find(project_path.parent_path().string()), std::string::npos) << c.label;
			EXPECT_NE((*store)->info().notice->find("Demasiadas columnas guardadas"), std::string::npos) << c.label;
			EXPECT_FALSE(std::filesystem::exists(project_path)) << c.label;
		}
	}
}

} // namespace
} // namespace murvanto::data
