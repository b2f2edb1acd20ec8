// The formula columns of an edited source's earlier project: each is kept when
// it builds over the file's columns and the formulas kept before it, up to the
// limit, in its order; the others are named in the notice, in theirs. The
// expected outcome comes from a model of that rule over generated formulas,
// so both the one build with every formula and the formula-by-formula build
// after a refusal are held to it.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "data/project/project_file.hpp"
#include "data/store/store.hpp"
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

struct Generated {
	std::vector<DerivedDefinition> formulas;
	std::vector<std::string> kept;    // ids, in order
	std::vector<std::string> dropped; // names, in order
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
		if (builds && !name_taken && out.kept.size() < kMaxSavedDerived) {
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

	static std::string dropped_sentence(const std::vector<std::string>& names) {
		std::string out = kDropped;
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
		if (generated.dropped.empty()) {
			EXPECT_EQ(notice.find(kDropped), std::string::npos) << label << ": " << notice;
		} else {
			EXPECT_NE(notice.find(dropped_sentence(generated.dropped)), std::string::npos) << label << ": " << notice;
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
		// builds the same chain from it.
		const auto kept = derived_ids(*store);
		const fs::path source = dir_ / label / "data.csv";
		store.reset();
		auto again = open_ok(source, dir_ / label / "storage");
		ASSERT_TRUE(again) << label;
		EXPECT_EQ(derived_ids(*again), kept) << label;
		EXPECT_FALSE(again->info().notice) << label;
	}
}

TEST_F(FormulaCarryOver, AFullSetOfFormulasCarriesOverInSeconds) {
	// One formula of 128 reads a gone column, so the formulas are also
	// built one over another; before, each was built with a rebuild of the
	// whole chain, and such an opening gave no answer for minutes.
	std::vector<DerivedDefinition> formulas;
	for (std::size_t i = 0; i < kMaxSavedDerived; ++i) {
		const std::string n = std::to_string(i);
		const std::string expression = i == 64 ? "gone + 1" : (i == 0 ? "a * 2" : "f" + std::to_string(i - 1) + " + b");
		formulas.push_back({"f" + n, "F" + n, i == 65 ? "f0 + 1" : expression});
	}
	const auto start = std::chrono::steady_clock::now();
	auto store = carry("full", formulas);
	const auto took = std::chrono::steady_clock::now() - start;
	ASSERT_TRUE(store);
	EXPECT_EQ(store->derived().size(), kMaxSavedDerived - 1);
	EXPECT_NE(store->info().notice.value_or("").find(dropped_sentence({"F64"})), std::string::npos)
	    << store->info().notice.value_or("");
	// A bound far above the time it takes, far below the time it took.
	EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
}

} // namespace
} // namespace murvanto::data
