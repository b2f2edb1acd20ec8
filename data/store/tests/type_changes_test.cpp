// Column type conversion: the counted preview, the change against its
// revision, the saved view's filters, and the return to the source values.
#include <gtest/gtest.h>

#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::ReadOnlyDir;
using testing::TempDir;
using testing::write_file;

constexpr const char* kCodes = "label,amount,note\n3,1.5,a\n4,2,b\nx,3,c\n,4,d\n";
constexpr const char* kStale = "La vista previa de conversión ha caducado. Vuelve a elegir el tipo.";

class TypeChanges : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "codes.csv";
		write_file(source_, kCodes);
		store_ = open_ok(source_, dir_ / "storage");
		ASSERT_TRUE(store_);
	}
	Json value_at(int row, const std::string& column) const {
		auto values = store_->row_values(store_->info().id + ":" + std::to_string(row), {column});
		EXPECT_TRUE(values) << values.error().text();
		return values ? values->at(column) : Json();
	}
	const Column& column(const std::string& id) const {
		for (const auto& c : store_->info().columns) {
			if (c.id == id) return c;
		}
		static const Column kNone;
		return kNone;
	}

	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(TypeChanges, PreviewCountsTheValuesAConversionEmpties) {
	auto preview = store_->preview_cast("label", VariableKind::Numeric);
	ASSERT_TRUE(preview) << preview.error().text();
	EXPECT_EQ(preview->non_null_count, 3u);
	EXPECT_EQ(preview->invalid_count, 1u);
	EXPECT_EQ(preview->physical_type, "BIGINT");
	EXPECT_EQ(preview->dataset_revision, store_->info().revision);

	auto same = store_->preview_cast("amount", VariableKind::Numeric);
	ASSERT_TRUE(same);
	EXPECT_EQ(same->invalid_count, 0u);
	EXPECT_EQ(same->physical_type, column("amount").data_type);
	EXPECT_EQ(store_->preview_cast("nothing", VariableKind::Text).error().text(), "Unknown column");
	EXPECT_EQ(store_->cast_column("nothing", VariableKind::Text, store_->info().revision).error().text(),
	          "Unknown column");
}

TEST_F(TypeChanges, CastChangesTheRevisionAndConvertingBackRestoresTheSource) {
	const std::string first = store_->info().revision;
	auto preview = store_->preview_cast("label", VariableKind::Numeric);
	ASSERT_TRUE(preview);
	auto cast = store_->cast_column("label", VariableKind::Numeric, preview->dataset_revision);
	ASSERT_TRUE(cast) << cast.error().text();
	EXPECT_EQ(store_->type_revision(), 1u);
	EXPECT_NE(cast->dataset.revision, first);
	EXPECT_EQ(cast->dataset.revision, store_->info().revision);
	EXPECT_EQ(cast->dataset.type_overrides.at("label"), VariableKind::Numeric);
	EXPECT_EQ(column("label").kind, VariableKind::Numeric);
	EXPECT_EQ(value_at(0, "label"), Json(3));
	EXPECT_TRUE(value_at(2, "label").is_null());

	// The older preview is refused and nothing changes.
	EXPECT_EQ(store_->cast_column("label", VariableKind::Text, preview->dataset_revision).error().text(), kStale);
	EXPECT_EQ(store_->type_revision(), 1u);

	const std::string second = store_->info().revision;
	auto back = store_->cast_column("label", std::nullopt, second);
	ASSERT_TRUE(back) << back.error().text();
	EXPECT_EQ(store_->type_revision(), 2u);
	EXPECT_NE(store_->info().revision, second);
	EXPECT_NE(store_->info().revision, first);
	EXPECT_TRUE(store_->info().type_overrides.empty());
	EXPECT_EQ(value_at(2, "label"), Json("x"));

	store_.reset();
	auto reopened = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(reopened);
	EXPECT_EQ(reopened->type_revision(), 2u);
}

TEST_F(TypeChanges, CastKeepsTheOtherFiltersAndTheSortRules) {
	Json view = {{"filters", Json::array({{{"kind", "categorical"}, {"column", "label"}, {"selected", {"3"}}},
	                                      {{"kind", "categorical"}, {"column", "note"}, {"selected", {"a"}}}})},
	             {"sorting", Json::array({{{"id", "label"}, {"desc", true}}})}};
	auto saved = store_->save_project(store_->current_project(view, Json::array()));
	ASSERT_TRUE(saved) << saved.error().text();
	ASSERT_TRUE(store_->cast_column("label", VariableKind::Numeric, store_->info().revision));
	auto project = store_->load_project();
	ASSERT_TRUE(project && *project);
	const Json& kept = (*project)->view;
	ASSERT_EQ(kept["filters"].size(), 1u);
	EXPECT_EQ(kept["filters"][0]["column"], "note");
	EXPECT_EQ(kept["sorting"], view["sorting"]);
	EXPECT_EQ((*project)->column_types.at("label"), VariableKind::Numeric);
}

TEST_F(TypeChanges, FormulaColumnsConvertTheirComputedValue) {
	const DerivedDefinition definition{"doubled", "Doubled", "CAST(amount * 2 AS VARCHAR)"};
	auto preview = store_->preview_derived_column(definition, std::nullopt, {});
	ASSERT_TRUE(preview) << preview.error().text();
	ASSERT_TRUE(store_->create_derived_column(definition, preview->dataset_revision, preview->fingerprint));
	auto cast_preview = store_->preview_cast("doubled", VariableKind::Numeric);
	ASSERT_TRUE(cast_preview) << cast_preview.error().text();
	EXPECT_EQ(cast_preview->non_null_count, 4u);
	EXPECT_EQ(cast_preview->invalid_count, 0u);
	ASSERT_TRUE(store_->cast_column("doubled", VariableKind::Numeric, cast_preview->dataset_revision));
	EXPECT_EQ(column("doubled").kind, VariableKind::Numeric);
	EXPECT_EQ(value_at(0, "doubled"), Json(3.0));
}

TEST_F(TypeChanges, FailedSaveKeepsTheOldKindAndRevision) {
	const DatasetInfo before = store_->info();
	ReadOnlyDir beside(source_.parent_path());
	ReadOnlyDir storage(store_->pending_project_path().parent_path());
	if (!beside.effective() || !storage.effective()) GTEST_SKIP() << "cannot make a folder read-only here";
	auto cast = store_->cast_column("label", VariableKind::Numeric, before.revision);
	ASSERT_FALSE(cast);
	EXPECT_TRUE(cast.error().text().starts_with("No se pudo guardar")) << cast.error().text();
	EXPECT_EQ(store_->info(), before);
	EXPECT_EQ(store_->type_revision(), 0u);
	EXPECT_EQ(value_at(2, "label"), Json("x"));
}

} // namespace
} // namespace murvanto::data
