// Formula columns: the allow-list walk, preview, creation against its
// preview, restore at the next opening, and the breakout attempts that must
// be refused before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/store/derived.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::ReadOnlyDir;
using testing::TempDir;
using testing::write_file;

constexpr const char* kSales = "item,price,quantity,code,tags\npen,1.5,2,7,\"[a]\"\ncup,4,3,8,\"[b]\"\nhat,12,0,9,\n";

DerivedDefinition formula(std::string id, std::string expression, std::string name = "") {
	return DerivedDefinition{id, name.empty() ? id : std::move(name), std::move(expression)};
}

std::string nested(const std::string& function, int levels, const std::string& inner) {
	std::string out;
	for (int i = 0; i < levels; ++i) out += function + "(";
	out += inner;
	out += std::string(static_cast<std::size_t>(levels), ')');
	return out;
}

class FormulaColumns : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "sales.csv";
		write_file(source_, kSales);
		store_ = open_ok(source_, dir_ / "storage");
		ASSERT_TRUE(store_);
	}
	Result<DerivedColumnResult> create(const DerivedDefinition& definition) {
		auto preview = store_->preview_derived_column(definition, std::nullopt, {});
		if (!preview) return fail(preview.error());
		return store_->create_derived_column(definition, preview->dataset_revision, preview->fingerprint);
	}
	// Every table and view of the database, temporary ones included.
	std::string catalog() const {
		auto result = store_->connection().query(
		    "SELECT string_agg(name, ',' ORDER BY name) FROM (SELECT table_name AS name FROM duckdb_tables() UNION ALL "
		    "SELECT view_name FROM duckdb_views() WHERE NOT internal UNION ALL SELECT function_name FROM "
		    "duckdb_functions() WHERE function_type = 'macro' AND NOT internal)");
		EXPECT_TRUE(result) << result.error().text();
		return result ? result->scalar().as_text().value_or("") : "";
	}

	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(FormulaColumns, PreviewEvaluatesOnTheFirstRowsWithItsInputs) {
	auto preview = store_->preview_derived_column(formula("total", "price * quantity"), std::nullopt, {});
	ASSERT_TRUE(preview) << preview.error().text();
	EXPECT_EQ(preview->dataset_revision, store_->info().revision);
	EXPECT_EQ(preview->column.kind, VariableKind::Numeric);
	EXPECT_EQ(preview->input_columns, (std::vector<std::string>{"price", "quantity"}));
	EXPECT_EQ(preview->total_rows, 3u);
	ASSERT_EQ(preview->rows.size(), 3u);
	EXPECT_EQ(preview->rows[0].row_id, store_->info().id + ":0");
	EXPECT_EQ(preview->rows[0].value, Json(3.0));
	EXPECT_EQ(preview->rows[1].inputs.at("quantity"), Json(3));
	EXPECT_EQ(preview->rows[2].value, Json(0.0));
}

TEST_F(FormulaColumns, ReferencesIgnoreAsciiCaseAndAreListedOnce) {
	auto preview = store_->preview_derived_column(formula("twice", "PRICE * 2 + price"), std::nullopt, {});
	ASSERT_TRUE(preview) << preview.error().text();
	EXPECT_EQ(preview->input_columns, std::vector<std::string>{"price"});
}

TEST_F(FormulaColumns, NonFiniteAndFailingValuesBecomeEmpty) {
	auto preview = store_->preview_derived_column(formula("huge", "exp(price * 1000)"), std::nullopt, {});
	ASSERT_TRUE(preview) << preview.error().text();
	EXPECT_TRUE(preview->rows[2].value.is_null());
	auto cast = store_->preview_derived_column(formula("bad", "CAST(item AS INTEGER)"), std::nullopt, {});
	ASSERT_TRUE(cast) << cast.error().text();
	EXPECT_TRUE(cast->rows[0].value.is_null());
}

TEST_F(FormulaColumns, ChosenRowsAreCappedAndSeenOnce) {
	const std::string id = store_->info().id;
	auto twice = store_->preview_derived_column(formula("p", "price"), std::vector<std::string>{id + ":1", id + ":1"}, {});
	ASSERT_TRUE(twice) << twice.error().text();
	ASSERT_EQ(twice->rows.size(), 1u);
	EXPECT_EQ(twice->rows[0].value, Json(4.0));
	auto four = store_->preview_derived_column(
	    formula("p", "price"), std::vector<std::string>{id + ":0", id + ":1", id + ":2", id + ":0"}, {});
	EXPECT_EQ(four.error().text(), "La vista previa admite como máximo 3 filas.");
	auto none = store_->preview_derived_column(formula("p", "price"), std::vector<std::string>{}, {});
	ASSERT_TRUE(none);
	EXPECT_TRUE(none->rows.empty());
	Filter cheap = NumericFilter{"price", std::nullopt, 2.0};
	auto filtered = store_->preview_derived_column(formula("p", "price"), std::nullopt, {cheap});
	ASSERT_TRUE(filtered);
	ASSERT_EQ(filtered->rows.size(), 1u);
	EXPECT_EQ(filtered->rows[0].row_id, id + ":0");
}

TEST_F(FormulaColumns, RefusalsNameWhatIsWrong) {
	struct Case {
		DerivedDefinition definition;
		std::string message;
	};
	const std::vector<Case> cases = {
	    {formula("", "1"), "Escribe un nombre de columna de hasta 160 caracteres."},
	    {formula(std::string(129, 'a'), "1", "n"), "Escribe un nombre de columna de hasta 160 caracteres."},
	    {formula("x", "1", "   "), "Escribe un nombre de columna de hasta 160 caracteres."},
	    {formula("x", "1", std::string(161, 'n')), "Escribe un nombre de columna de hasta 160 caracteres."},
	    {formula("PRICE", "1", "other"), "Ya existe una columna con ese nombre. Elige otro."},
	    {formula("x", "1", " Item "), "Ya existe una columna con ese nombre. Elige otro."},
	    {formula(store_->row_id_column(), "1", "n"), "Ya existe una columna con ese nombre. Elige otro."},
	    {formula("x", "  "), "Escribe una fórmula SQL de hasta 8.000 caracteres."},
	    {formula("x", "price +"), "No se pudo interpretar la fórmula SQL. Revisa paréntesis, comillas y nombres de columnas."},
	    {formula("x", "SELECT price FROM t"), "Usa una expresión escalar por fila, sin consultas, agregaciones ni ventanas."},
	    {formula("x", "price WHERE true"), "No se pudo interpretar la fórmula SQL. Revisa paréntesis, comillas y nombres de columnas."},
	    {formula("x", "sum(price)"), "La función sum no está disponible para columnas calculadas."},
	    {formula("x", "row_number() OVER ()"), "Usa una expresión escalar por fila, sin consultas, agregaciones ni ventanas."},
	    {formula("x", "other_schema.abs(price)"), "La función abs no está disponible para columnas calculadas."},
	    {formula("x", "lower(item ORDER BY item)"), "La función lower no está disponible para columnas calculadas."},
	    {formula("x", "CAST(price AS INTEGER[])"), "Ese tipo de conversión no está disponible en una fórmula."},
	    {formula("x", "t.price"), "Usa nombres de columnas sin tablas ni esquemas."},
	    {formula("x", "nothing + 1"), "La fórmula utiliza una columna desconocida: nothing"},
	    {formula("x", "price LIKE 'a'"), "La fórmula no es compatible con los tipos de estas columnas. Prueba TRY_CAST para convertirlos."},
	    {formula("x", "[price]"), "La función list_value no está disponible para columnas calculadas."},
	    {formula("x", "CAST(price AS INTERVAL)"), "La fórmula debe producir números, texto, fechas o valores sí/no."},
	    {formula("x", "?"), "Usa una expresión escalar por fila, sin consultas, agregaciones ni ventanas."},
	};
	for (const auto& c : cases) {
		auto preview = store_->preview_derived_column(c.definition, std::nullopt, {});
		ASSERT_FALSE(preview) << c.definition.expression;
		EXPECT_EQ(preview.error().text(), c.message) << c.definition.expression;
	}
}

TEST_F(FormulaColumns, AcceptedFormsAndBoundaries) {
	const std::vector<DerivedDefinition> accepted = {
	    formula("a", "main.abs(price)"),
	    formula("b", "CAST(price AS INTEGER)"),
	    formula("c", "CASE WHEN price > 2 AND quantity IN (2, 3) THEN 'big' ELSE coalesce(item, '-') END"),
	    formula("d", "price BETWEEN 1 AND 5 OR item IS NULL OR NOT (quantity = 0)"),
	    formula("e", "item || '-' || upper(item)"),
	    formula("f", "1", std::string(160, 'n')),
	    formula("g", "price +" + std::string(8000 - 8, ' ') + "1"),
	    formula("h", nested("abs", 40, "price")),
	};
	for (const auto& definition : accepted) {
		auto preview = store_->preview_derived_column(definition, std::nullopt, {});
		EXPECT_TRUE(preview) << definition.expression << ": " << preview.error().text();
	}
}

TEST_F(FormulaColumns, ListResultIsRefusedByTheTypeCheck) {
	ASSERT_TRUE(store_->cast_column("tags", VariableKind::Multivalued, store_->info().revision));
	auto preview = store_->preview_derived_column(formula("x", "tags"), std::nullopt, {});
	EXPECT_EQ(preview.error().text(), "La fórmula debe producir números, texto, fechas o valores sí/no.");
}

// Each attempt to reach beyond one scalar expression is refused by the walk,
// before DuckDB runs anything: no file appears and the catalogue is as it was.
TEST_F(FormulaColumns, BreakoutAttemptsAreRefusedAndNothingRuns) {
	ASSERT_TRUE(store_->connection().execute("CREATE TEMP MACRO leak() AS 1"));
	ASSERT_TRUE(create(formula("first", "price * 2")));
	const fs::path canary = dir_ / "canary.txt";
	const std::string c = canary.string();
	const std::string before = catalog();
	struct Case {
		std::string expression;
		std::string message;
		std::string id = "x";
	};
	const std::string function = " no está disponible para columnas calculadas.";
	const std::string parse = "No se pudo interpretar la fórmula SQL. Revisa paréntesis, comillas y nombres de columnas.";
	const std::string scalar = "Usa una expresión escalar por fila, sin consultas, agregaciones ni ventanas.";
	const std::vector<Case> cases = {
	    {"1) , (2", "La fórmula debe devolver un solo valor por fila."},
	    {"1) FROM sales --", parse},
	    {"1 /* unterminated", parse},
	    {"read_csv('/etc/passwd')", "La función read_csv" + function},
	    {"read_text('" + c + "')", "La función read_text" + function},
	    {"getenv('HOME')", "La función getenv" + function},
	    {"current_setting('threads')", "La función current_setting" + function},
	    {"(SELECT count(*) FROM duckdb_tables())", scalar},
	    {"price + (SELECT 1)", scalar},
	    {"leak()", "La función leak" + function},
	    {"1); SELECT (2", "Escribe una sola expresión SQL."},
	    // Only queries have a parse tree to check: any other statement fails the parse.
	    {"1); COPY (SELECT 1) TO '" + c + "'; SELECT (1", parse},
	    {"1); ATTACH '" + c + "' AS other; SELECT (1", parse},
	    {"1); CREATE MACRO m() AS 1; SELECT (1", parse},
	    {"list_transform([1], x -> getenv('HOME'))", "La función list_transform" + function},
	    {"x -> getenv('HOME')", scalar},
	    {nested("abs", 41, "price"), "La fórmula es demasiado compleja."},
	    {"price +" + std::string(8001 - 8, ' ') + "1", "Escribe una fórmula SQL de hasta 8.000 caracteres."},
	    {"first + me", "La fórmula utiliza una columna desconocida: me", "me"},
	};
	for (const auto& attempt : cases) {
		auto preview = store_->preview_derived_column(formula(attempt.id, attempt.expression), std::nullopt, {});
		ASSERT_FALSE(preview) << attempt.expression;
		EXPECT_EQ(preview.error().text(), attempt.message) << attempt.expression;
		EXPECT_FALSE(fs::exists(canary)) << attempt.expression;
		EXPECT_EQ(catalog(), before) << attempt.expression;
	}
	EXPECT_EQ(store_->derived().size(), 1u);
}

TEST_F(FormulaColumns, CreationAddsTheColumnLastAndSurvivesReopening) {
	auto created = create(formula("total", "price * quantity", " Total "));
	ASSERT_TRUE(created) << created.error().text();
	EXPECT_EQ(created->column.name, "Total");
	EXPECT_EQ(created->dataset.columns.back().id, "total");
	EXPECT_EQ(created->dataset.revision, store_->info().revision);
	auto on_formula = create(formula("double_total", "total * 2"));
	ASSERT_TRUE(on_formula) << on_formula.error().text();

	PageRequest request;
	request.dataset_id = store_->info().id;
	request.columns = {"total", "double_total"};
	request.sorting = {SortRule{"total", true}};
	request.limit = 10;
	auto page = store_->query_page(request);
	ASSERT_TRUE(page) << page.error().text();
	ASSERT_EQ(page->rows.size(), 3u);
	EXPECT_EQ(page->rows[0].values.at("total"), Json(12.0));
	EXPECT_EQ(page->rows[0].values.at("double_total"), Json(24.0));

	store_.reset();
	auto reopened = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(reopened);
	ASSERT_EQ(reopened->derived().size(), 2u);
	EXPECT_EQ(reopened->info().columns.back().id, "double_total");
	auto values = reopened->row_values(reopened->info().id + ":1", {"total"});
	ASSERT_TRUE(values) << values.error().text();
	EXPECT_EQ(values->at("total"), Json(12.0));
}

TEST_F(FormulaColumns, CreationNeedsTheStateItsPreviewSaw) {
	const auto definition = formula("total", "price * quantity");
	auto preview = store_->preview_derived_column(definition, std::nullopt, {});
	ASSERT_TRUE(preview);
	const std::string stale = "La fórmula o los datos cambiaron. Revisa de nuevo la vista previa.";
	EXPECT_EQ(store_->create_derived_column(formula("total", "price"), preview->dataset_revision, preview->fingerprint)
	              .error()
	              .text(),
	          stale);
	ASSERT_TRUE(store_->cast_column("code", VariableKind::Categorical, store_->info().revision));
	EXPECT_EQ(store_->create_derived_column(definition, preview->dataset_revision, preview->fingerprint).error().text(),
	          stale);
	auto again = store_->preview_derived_column(definition, std::nullopt, {});
	ASSERT_TRUE(again);
	EXPECT_TRUE(store_->create_derived_column(definition, again->dataset_revision, again->fingerprint));
}

TEST_F(FormulaColumns, AtMostOneHundredTwentyEightFormulas) {
	// Saved in the project and restored at once: one rebuild instead of 128.
	ProjectFile project = store_->current_project(Json(nullptr), Json::array());
	for (int i = 0; i < 128; ++i) {
		project.derived_columns.push_back(formula("f" + std::to_string(i), "price + " + std::to_string(i)));
	}
	ASSERT_TRUE(store_->save_project(project));
	store_.reset();
	store_ = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(store_);
	ASSERT_EQ(store_->derived().size(), 128u);
	auto preview = store_->preview_derived_column(formula("one_more", "price"), std::nullopt, {});
	EXPECT_EQ(preview.error().text(), "Este archivo ya tiene 128 columnas calculadas.");
}

TEST_F(FormulaColumns, FailedSaveLeavesTheStoreAsItWas) {
	const auto definition = formula("total", "price * quantity");
	auto preview = store_->preview_derived_column(definition, std::nullopt, {});
	ASSERT_TRUE(preview);
	const DatasetInfo before = store_->info();
	ReadOnlyDir beside(source_.parent_path());
	ReadOnlyDir storage(store_->pending_project_path().parent_path());
	if (!beside.effective() || !storage.effective()) GTEST_SKIP() << "cannot make a folder read-only here";
	auto created = store_->create_derived_column(definition, preview->dataset_revision, preview->fingerprint);
	ASSERT_FALSE(created);
	EXPECT_TRUE(store_->derived().empty());
	EXPECT_EQ(store_->info(), before);
	PageRequest request;
	request.dataset_id = before.id;
	request.columns = {"total"};
	request.limit = 1;
	EXPECT_FALSE(store_->query_page(request));
}

} // namespace
} // namespace murvanto::data

namespace murvanto::data {
namespace {

// A check once passed is answered again for the same definition and columns
// only; a change of either, or an earlier refusal, is checked anew.
TEST(ValidatedFormulas, KeepOnlyPassesForTheSameDefinitionAndColumns) {
	TempDir dir;
	write_file(dir / "sales.csv", kSales);
	auto store = open_ok(dir / "sales.csv", dir / "storage");
	ASSERT_TRUE(store);
	ValidatedFormulas validated;
	const auto& known = store->info().columns;
	const auto& rid = store->row_id_column();
	const DerivedDefinition total = formula("total", "price * quantity");
	for (int pass = 0; pass < 2; ++pass) {
		auto inputs = validated.validate(store->connection(), total, known, rid);
		ASSERT_TRUE(inputs) << inputs.error().text();
		EXPECT_EQ(*inputs, (std::vector<std::string>{"price", "quantity"}));
	}
	std::vector<Column> renamed = known;
	for (auto& column : renamed) {
		if (column.id == "item") column.name = "total";
	}
	auto taken = validated.validate(store->connection(), total, renamed, rid);
	ASSERT_FALSE(taken);
	EXPECT_EQ(taken.error().text(), validate_formula(store->connection(), total, renamed, rid).error().text());
	const DerivedDefinition escape = formula("escape", "read_text('/etc/passwd')");
	for (int pass = 0; pass < 2; ++pass) {
		auto refused = validated.validate(store->connection(), escape, known, rid);
		ASSERT_FALSE(refused);
		EXPECT_EQ(refused.error().text(), validate_formula(store->connection(), escape, known, rid).error().text());
	}
	std::vector<Column> without_price;
	for (const auto& column : known) {
		if (column.id != "price") without_price.push_back(column);
	}
	EXPECT_FALSE(validated.validate(store->connection(), total, without_price, rid));
}

} // namespace
} // namespace murvanto::data
