// The formula columns of an edited source's earlier project: each is kept when
// it builds over the file's columns and the formulas kept before it, up to the
// limit, in its order; the others are named in the notice, in theirs. The
// expected outcome comes from a model of that rule over generated formulas,
// so both the one build with every formula and the formula-by-formula build
// after a refusal are held to it.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "data/project/project_file.hpp"
#include "data/store/store.hpp"
#include "data/store/view_chain.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

constexpr const char* kBefore = "a,b,gone,num\n1,2,3,4\n5,6,7,8\n";
// "gone" is gone and "num" now holds texts.
constexpr const char* kAfter = "a,b,num\n1,2,x\n5,6,y\n";
constexpr const char* kDropped = "Se quitaron las columnas calculadas que usan columnas que ya no existen: ";
constexpr const char* kOverLimit =
    "Este archivo ya tiene 128 columnas calculadas; se quitaron las que superan el límite: ";

struct Generated {
	std::vector<DerivedDefinition> formulas;
	std::vector<std::string> kept;    // ids, in order
	std::vector<std::string> dropped; // names, in order
	std::vector<std::string> over_limit; // names, in order
};

std::string lower(std::string text) {
	for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

// `count` formulas, each binding or not by how it is made, and what the rule
// keeps of them. Without `refusals` every formula builds on its own terms
// (those that read an earlier formula, or take an earlier one's name, still
// depend on it).
Generated generate(std::mt19937& random, std::size_t count, bool refusals) {
	Generated out;
	std::vector<std::string> kept_names;
	auto pick = [&](std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random); };
	for (std::size_t i = 0; i < count; ++i) {
		const std::string id = "f" + std::to_string(i);
		DerivedDefinition formula{id, "F" + std::to_string(i), ""};
		bool builds = true;
		const std::size_t kind = i == 0 ? 0 : pick(refusals ? 6 : 3);
		switch (kind) {
		case 0: formula.expression = "a + " + std::to_string(i); break;
		case 1: {
			// Reads an earlier formula: builds only when that one was kept.
			const std::size_t j = pick(i);
			formula.expression = "CAST(f" + std::to_string(j) + " AS VARCHAR) || 'x'";
			builds = std::find(out.kept.begin(), out.kept.end(), "f" + std::to_string(j)) != out.kept.end();
			break;
		}
		case 2: {
			// Takes an earlier formula's name (in other letters): refused
			// only when that one was kept.
			const std::size_t j = pick(i);
			formula.name = lower(out.formulas[j].name);
			formula.expression = "b * 2";
			break;
		}
		case 3: formula.expression = "gone * 2"; builds = false; break;
		case 4: formula.expression = "abs(num)"; builds = false; break;
		default: formula.expression = "a +"; builds = false; break;
		}
		const bool name_taken =
		    std::find(kept_names.begin(), kept_names.end(), lower(formula.name)) != kept_names.end();
		if (out.kept.size() >= kMaxSavedDerived) {
			out.over_limit.push_back(formula.name);
		} else if (builds && !name_taken) {
			out.kept.push_back(id);
			kept_names.push_back(lower(formula.name));
		} else {
			out.dropped.push_back(formula.name);
		}
		out.formulas.push_back(std::move(formula));
	}
	return out;
}

class FormulaCarryOver : public ::testing::Test {
protected:
	// Opens the file as it was, gives its project `formulas` (as if written
	// by hand), edits the file and opens it again.
	std::unique_ptr<DataStore> carry(const std::string& label, const std::vector<DerivedDefinition>& formulas) {
		const fs::path folder = dir_ / label;
		fs::create_directories(folder);
		const fs::path source = folder / "data.csv";
		write_file(source, kBefore);
		{
			auto store = open_ok(source, folder / "storage");
			if (!store) return nullptr;
			ProjectFile project = store->current_project(Json(), Json::array());
			project.derived_columns = formulas;
			auto value = project_to_value(project);
			EXPECT_TRUE(value);
			if (!value) return nullptr;
			EXPECT_TRUE(write_json_atomic(store->project_path(), *value));
		}
		write_file(source, kAfter);
		return open_ok(source, folder / "storage");
	}

	static std::vector<std::string> derived_ids(const DataStore& store) {
		std::vector<std::string> out;
		for (const auto& formula : store.derived()) out.push_back(formula.id);
		return out;
	}

	static std::string dropped_sentence(const std::vector<std::string>& names, const char* opening = kDropped) {
		std::string out = opening;
		for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
		return out + ".";
	}

	TempDir dir_;
};

TEST_F(FormulaCarryOver, GeneratedMixesAreKeptAndDroppedAsTheRuleSays) {
	std::mt19937 random(20261216);
	struct Round {
		std::size_t count;
		bool refusals;
	};
	// Without refusals the one build with every formula answers; with them
	// the formulas are built one over another; past the limit either way.
	const Round rounds[] = {{12, false}, {30, true}, {1, true}, {25, true}, {40, false}, {140, true}, {131, false}};
	for (std::size_t round = 0; round < std::size(rounds); ++round) {
		const Generated generated = generate(random, rounds[round].count, rounds[round].refusals);
		const std::string label = "round-" + std::to_string(round);
		auto store = carry(label, generated.formulas);
		ASSERT_TRUE(store) << label;
		EXPECT_EQ(derived_ids(*store), generated.kept) << label;
		const std::string notice = store->info().notice.value_or("");
		const std::pair<const std::vector<std::string>*, const char*> sentences[] = {
		    {&generated.dropped, kDropped}, {&generated.over_limit, kOverLimit}};
		for (const auto& [names, opening] : sentences) {
			if (names->empty()) {
				EXPECT_EQ(notice.find(opening), std::string::npos) << label << ": " << notice;
			} else {
				EXPECT_NE(notice.find(dropped_sentence(*names, opening)), std::string::npos) << label << ": " << notice;
			}
		}
		// The columns are the kept formulas over the edited file, in their
		// order, and they read as they should.
		const auto& columns = store->info().columns;
		ASSERT_EQ(columns.size(), 3 + generated.kept.size()) << label;
		for (std::size_t i = 0; i < generated.kept.size(); ++i) EXPECT_EQ(columns[3 + i].id, generated.kept[i]) << label;
		auto rows = store->row_ids({}, 0, 1);
		ASSERT_TRUE(rows && rows->size() == 1) << label;
		auto values = store->row_values(rows->front(), {"f0"});
		ASSERT_TRUE(values) << label << ": " << values.error().text();
		EXPECT_EQ(values->at("f0"), Json(1)) << label;
		// What was carried is the dataset's project now: the next opening
		// builds the same chain from it, and says nothing once the first has
		// answered with its notice.
		const auto kept = derived_ids(*store);
		const fs::path source = dir_ / label / "data.csv";
		ASSERT_TRUE(store->forget_shown_notice()) << label;
		store.reset();
		auto again = open_ok(source, dir_ / label / "storage");
		ASSERT_TRUE(again) << label;
		EXPECT_EQ(derived_ids(*again), kept) << label;
		EXPECT_FALSE(again->info().notice) << label;
	}
}

// More formulas than a dataset may hold: those past the limit are named as
// such, not as formulas over columns that no longer exist.
TEST_F(FormulaCarryOver, FormulasPastTheLimitAreNamedAsSuch) {
	const struct {
		std::size_t count;
		std::size_t gone_at; // a formula over a gone column, or none
		std::vector<std::string> missing;
		std::size_t first_over;
	} cases[] = {
	    {200, 200, {}, 128},
	    {129, 200, {}, 128},
	    {128, 200, {}, 128},
	    {200, 3, {"F3"}, 129},
	};
	for (std::size_t round = 0; round < std::size(cases); ++round) {
		const auto& c = cases[round];
		std::vector<DerivedDefinition> formulas;
		for (std::size_t i = 0; i < c.count; ++i) {
			const std::string n = std::to_string(i);
			formulas.push_back({"f" + n, "F" + n, i == c.gone_at ? "gone + 1" : "a + " + n});
		}
		const std::string label = "limit-" + std::to_string(round);
		auto store = carry(label, formulas);
		ASSERT_TRUE(store) << label;
		EXPECT_EQ(store->derived().size(), std::min(c.count - c.missing.size(), kMaxSavedDerived)) << label;
		std::vector<std::string> over;
		for (std::size_t i = c.first_over; i < c.count; ++i) over.push_back("F" + std::to_string(i));
		const std::string notice = store->info().notice.value_or("");
		const std::pair<const std::vector<std::string>*, const char*> sentences[] = {{&c.missing, kDropped},
		                                                                            {&over, kOverLimit}};
		for (const auto& [names, opening] : sentences) {
			if (names->empty()) {
				EXPECT_EQ(notice.find(opening), std::string::npos) << label << ": " << notice;
			} else {
				EXPECT_NE(notice.find(dropped_sentence(*names, opening)), std::string::npos) << label << ": " << notice;
			}
		}
	}
}

TEST_F(FormulaCarryOver, AFullSetOfFormulasCarriesOver) {
	// One formula of 128 reads a gone column, so the formulas are also
	// built one over another; before, each was built with a rebuild of the
	// whole chain, and such an opening gave no answer for minutes.
	std::vector<DerivedDefinition> formulas;
	for (std::size_t i = 0; i < kMaxSavedDerived; ++i) {
		const std::string n = std::to_string(i);
		const std::string expression = i == 64 ? "gone + 1" : (i == 0 ? "a * 2" : "f" + std::to_string(i - 1) + " + b");
		formulas.push_back({"f" + n, "F" + n, i == 65 ? "f0 + 1" : expression});
	}
	auto store = carry("full", formulas);
	ASSERT_TRUE(store);
	EXPECT_EQ(store->derived().size(), kMaxSavedDerived - 1);
	EXPECT_NE(store->info().notice.value_or("").find(dropped_sentence({"F64"})), std::string::npos)
	    << store->info().notice.value_or("");
}

} // namespace
} // namespace murvanto::data

namespace murvanto::data {
namespace {

// The chain built against stand-ins stands for the chain built view after
// view: over generated formulas (numbers, texts with growing steps, dates,
// conversions of formula and source columns), both give the same views,
// the same described columns and the same values; a formula that does not
// build fails both with the same sentence.
class QuickChain : public ::testing::Test {
protected:
	void TearDown() override { ViewChain::set_faithful_builds_for_tests(false); }

	struct Built {
		Result<std::vector<Column>> columns = std::vector<Column>{};
		std::vector<std::string> views;
		std::vector<std::string> values;
	};

	Built build(DataStore& store, bool faithful) {
		ViewChain::set_faithful_builds_for_tests(faithful);
		Built out;
		// A chain of other views first, so that nothing of it is left over.
		(void)store.connection().execute("DROP VIEW IF EXISTS mv_data");
		out.columns = store.rebuild_views();
		ViewChain::set_faithful_builds_for_tests(false);
		if (!out.columns) return out;
		auto views = store.connection().query(
		    "SELECT view_name || ': ' || sql FROM duckdb_views() WHERE temporary AND view_name LIKE 'mv_%' ORDER BY 1");
		EXPECT_TRUE(views) << views.error().text();
		if (views) {
			for (const auto& row : views->rows) out.views.push_back(row[0].as_text().value_or(""));
		}
		auto rows = store.connection().query("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM mv_data ORDER BY 1");
		EXPECT_TRUE(rows) << rows.error().text();
		if (rows) {
			for (const auto& row : rows->rows) {
				std::string line;
				for (const auto& cell : row) line += cell.as_text().value_or("NULL") + "|";
				out.values.push_back(line);
			}
		}
		return out;
	}

	TempDir dir_;
};

TEST_F(QuickChain, GivesTheChainBuiltViewAfterView) {
	const fs::path source = dir_ / "mixed.csv";
	std::string csv = "n,x,label,day\n";
	for (int row = 0; row < 40; ++row) {
		csv += std::to_string(row * 7 % 23) + "," + std::to_string(row) + ".5,w" + std::to_string(row % 5) + ",2024-0" +
		       std::to_string(1 + row % 9) + "-1" + std::to_string(row % 10) + "\n";
	}
	write_file(source, csv);
	auto store = open_ok(source, dir_ / "storage");
	ASSERT_TRUE(store);

	std::mt19937 random(4242);
	auto pick = [&](std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random); };
	const char* shapes[] = {
	    "n * 2 + x", "upper(label) || '-' || CAST(n AS VARCHAR)", "replace(label, 'w', 'ww')", "year(day) + n",
	    "CASE WHEN n > 10 THEN 'big' ELSE 'small' END", "x / NULLIF(n, 0)", "date_trunc('month', day)",
	    "concat(label, label)", "n > 5", "round(x, 1)",
	};
	const VariableKind kinds[] = {VariableKind::Text, VariableKind::Categorical, VariableKind::Date,
	                              VariableKind::Boolean, VariableKind::Multivalued};
	for (int round = 0; round < 6; ++round) {
		std::vector<DerivedDefinition> formulas;
		std::map<std::string, VariableKind> overrides;
		const std::size_t count = 1 + pick(24);
		for (std::size_t i = 0; i < count; ++i) {
			std::string expression = shapes[pick(std::size(shapes))];
			// Some read an earlier formula.
			if (i > 0 && pick(3) == 0) expression = "CAST(g" + std::to_string(pick(i)) + " AS VARCHAR) || label";
			const std::string id = "g" + std::to_string(i);
			formulas.push_back({id, "G" + std::to_string(i), expression});
			if (pick(4) == 0) overrides[id] = kinds[pick(std::size(kinds))];
		}
		if (round % 2 == 1) overrides["label"] = VariableKind::Text;
		store->set_chain_for_tests(formulas, overrides);
		const std::size_t quick_before = ViewChain::quick_builds_for_tests();
		const Built quick = build(*store, false);
		// The build against stand-ins answered, not the road it stands for.
		EXPECT_EQ(ViewChain::quick_builds_for_tests(), quick_before + 1) << round;
		const Built faithful = build(*store, true);
		ASSERT_TRUE(faithful.columns) << round << ": " << faithful.columns.error().text();
		ASSERT_TRUE(quick.columns) << round << ": " << quick.columns.error().text();
		EXPECT_EQ(*quick.columns, *faithful.columns) << round;
		EXPECT_EQ(quick.views, faithful.views) << round;
		EXPECT_EQ(quick.values, faithful.values) << round;
		EXPECT_EQ(quick.values.size(), 40u) << round;

		// A formula over a column that is not there fails both alike.
		formulas.insert(formulas.begin() + static_cast<std::ptrdiff_t>(pick(formulas.size() + 1)),
		                DerivedDefinition{"bad", "Bad", "missing * 2"});
		store->set_chain_for_tests(formulas, overrides);
		const Built quick_bad = build(*store, false);
		const Built faithful_bad = build(*store, true);
		ASSERT_FALSE(quick_bad.columns) << round;
		ASSERT_FALSE(faithful_bad.columns) << round;
		EXPECT_EQ(quick_bad.columns.error().text(), faithful_bad.columns.error().text()) << round;
	}
}

} // namespace
} // namespace murvanto::data
