// The copy of an edited source's earlier job store into the new dataset's,
// on real SQLite files: the bulk copy gives exactly the stores the former
// row-by-row copy gave (kept here as the reference) over generated stores,
// and a copy of a store whose own copy never settled keeps what that copy
// still has to settle.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/store/sqlite.hpp"
#include "enrichment/store/store_copy.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment::job_store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::unique_ptr<sqlite::Connection> open_at(const fs::path& path) {
	auto connection = open_store(path);
	EXPECT_TRUE(connection) << connection.error().text();
	return std::move(*connection);
}

std::vector<std::string> rows_of(sqlite::Connection& connection, const std::string& sql) {
	std::vector<std::string> out;
	auto statement = connection.prepare(sql);
	EXPECT_TRUE(statement) << statement.error().text();
	if (!statement) return out;
	while (true) {
		auto row = (*statement)->step();
		EXPECT_TRUE(row) << row.error().text();
		if (!row || !*row) break;
		out.push_back((*statement)->column_text(0).value() + " | " + (*statement)->column_text(1).value());
	}
	(*statement)->reset();
	return out;
}

// Everything a store holds, row by row, as text.
std::vector<std::string> contents(sqlite::Connection& connection) {
	std::vector<std::string> out;
	for (const char* table : {"metadata", "definitions", "definition_versions", "cells", "jobs"}) {
		for (std::string& row : rows_of(connection, std::string("SELECT id,body FROM ") + table + " ORDER BY id"))
			out.push_back(std::string(table) + ": " + row);
	}
	for (std::string& row : rows_of(connection, "SELECT seq||' '||cell_id,body FROM history ORDER BY seq"))
		out.push_back("history: " + row);
	return out;
}

// The runs' counts a store keeps, row by row, as text.
std::vector<std::string> counts_of(sqlite::Connection& connection) {
	std::vector<std::string> out;
	for (std::string& row : rows_of(connection, "SELECT id,state||' '||coalesce(error,'-')||' '||cells FROM run_summaries ORDER BY id"))
		out.push_back("summary: " + row);
	for (std::string& row : rows_of(connection, "SELECT run_id,state||' '||n FROM run_counts WHERE n<>0 ORDER BY run_id,state"))
		out.push_back("count: " + row);
	for (std::string& row : rows_of(connection, "SELECT run_id,cell_id||' '||n FROM run_cells ORDER BY run_id,cell_id"))
		out.push_back("cell: " + row);
	return out;
}

// The copy as it was made before it went to SQL: every row decoded,
// renamed and written one by one.
Status reference_copy(sqlite::Connection& connection, const fs::path& from, std::string_view from_prefix,
                      std::string_view to_prefix, const std::vector<std::string>& taken_columns,
                      const std::vector<std::string>& old_revisions) {
	auto opened = sqlite::Connection::open(from, {.create = false, .read_only = true});
	MV_RETURN_IF_ERROR(opened);
	std::unique_ptr<sqlite::Connection> old = std::move(*opened);
	auto rows = [&](const std::string& sql) { return rows_of(*old, sql); };
	auto split = [](const std::string& row) {
		const size_t bar = row.find(" | ");
		return std::make_pair(row.substr(0, bar), row.substr(bar + 3));
	};
	auto rename = [&](CellKey key) {
		key.row_id = renamed_row(key.row_id, from_prefix, to_prefix);
		return key;
	};
	return in_transaction(connection, [&]() -> Status {
		for (const std::string& text : rows("SELECT id,body FROM metadata ORDER BY id")) {
			auto [id, body] = split(text);
			if (id == "formatVersion" || id == kUnsettledCarryId) continue;
			MV_RETURN_IF_ERROR(upsert(connection, "metadata", id, body));
		}
		std::vector<std::string> skipped;
		for (const std::string& text : rows("SELECT id,body FROM definitions ORDER BY id")) {
			auto [id, body] = split(text);
			MV_ASSIGN_OR_RETURN(Definition definition, from_json<Definition>(body));
			bool taken = false;
			for (const std::string& column : taken_columns) taken = taken || ascii_iequals(column, definition.output_column);
			if (taken) {
				skipped.push_back(definition.id);
				continue;
			}
			MV_RETURN_IF_ERROR(upsert(connection, "definitions", id, body));
		}
		for (const std::string& text : rows("SELECT id,body FROM definition_versions ORDER BY id")) {
			auto [id, body] = split(text);
			MV_RETURN_IF_ERROR(upsert(connection, "definition_versions", id, body));
		}
		for (const std::string& text : rows("SELECT id,body FROM cells ORDER BY id")) {
			MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(split(text).second));
			cell.key = rename(std::move(cell.key));
			cell.applied = false;
			MV_RETURN_IF_ERROR(put_cell(connection, cell));
		}
		for (const std::string& text : rows("SELECT seq,body FROM history ORDER BY seq")) {
			MV_ASSIGN_OR_RETURN(Cell entry, from_json<Cell>(split(text).second));
			entry.key = rename(std::move(entry.key));
			MV_RETURN_IF_ERROR(append_history(connection, entry));
		}
		for (const std::string& text : rows("SELECT id,body FROM jobs ORDER BY id")) {
			MV_ASSIGN_OR_RETURN(Job job, from_json<Job>(split(text).second));
			for (CellKey& key : job.plan.cells) key = rename(std::move(key));
			MV_RETURN_IF_ERROR(upsert(connection, "jobs", job.plan.id, to_json(job)));
		}
		return upsert(connection, "metadata", kUnsettledCarryId,
		              unsettled_carry_body(UnsettledCarry{old_revisions, skipped}));
	});
}

// Values of every kind the answers hold, with the texts JSON escapes.
Json generated_value(std::mt19937& random) {
	static const std::vector<std::string> kTexts = {"hi", "é ñ 漢字", "quote \" back \\ slash", "line\nbreak\ttab",
	                                                "\x01 control", "applied\":true", "{\"key\":{\"rowId\":\"x"};
	switch (random() % 6) {
	case 0: return Json(kTexts[random() % kTexts.size()]);
	case 1: return Json(static_cast<int64_t>(random()) - (1ll << 31));
	case 2: return Json(static_cast<double>(random()) / 7.0);
	case 3: return Json::array({Json(true), Json(nullptr), Json(kTexts[random() % kTexts.size()])});
	case 4: return Json{{"applied", true}, {"rowId", "old:1"}, {"n", 1e15}};
	default: return Json(1e-5);
	}
}

// A store as a dataset leaves it: definitions (one whose column is taken
// in the new file), versions, cells and histories of rows of the old
// dataset and a few others, jobs with plans, and metadata rows.
void fill(sqlite::Connection& connection, std::mt19937& random, const std::string& prefix) {
	const std::vector<std::string> definitions = {"greet", "tag\"q", "town"};
	Status made = in_transaction(connection, [&]() -> Status {
		for (const std::string& id : definitions) {
			Definition definition;
			definition.id = id;
			definition.name = "n " + id;
			definition.provider = "gemini";
			definition.model = "m";
			definition.prompt = "Say {{name}}";
			definition.input_columns = {"name"};
			definition.output_column = id == "town" ? "City" : "out_" + std::to_string(&id - definitions.data());
			definition.output_kind = "text";
			definition.revision = random() % 3;
			MV_RETURN_IF_ERROR(upsert(connection, "definitions", id, to_json(definition)));
			MV_RETURN_IF_ERROR(
			    upsert(connection, "definition_versions", definition_version_id(id, definition.revision), to_json(definition)));
		}
		const std::vector<CellState> states = {CellState::Pending, CellState::Succeeded, CellState::Failed,
		                                       CellState::Stale, CellState::Blocked};
		std::vector<CellKey> keys;
		for (int row = 0; row < 60; ++row) {
			std::string row_id = random() % 10 == 0 ? "elsewhere:" + std::to_string(row) : prefix + std::to_string(row);
			for (const std::string& id : definitions) {
				if (random() % 4 == 0) continue;
				Cell cell = Cell::fresh(CellKey{row_id, id});
				cell.state = states[random() % states.size()];
				cell.generation = random() % 5;
				cell.definition_revision = random() % 3;
				cell.fingerprint = std::string(64, "0123456789abcdef"[random() % 16]);
				if (random() % 2) cell.input_snapshot = {{"name", generated_value(random)}};
				if (random() % 3) cell.value = generated_value(random);
				if (random() % 4 == 0) cell.error = "retryable: " + generated_value(random).dump();
				cell.attempts = random() % 3;
				cell.applied = random() % 3 != 0;
				for (int entry = static_cast<int>(random() % 3); entry > 0; --entry) {
					MV_RETURN_IF_ERROR(append_history(connection, cell));
					cell.generation += 1;
				}
				MV_RETURN_IF_ERROR(put_cell(connection, cell));
				keys.push_back(cell.key);
			}
		}
		// Gaps in the history's sequence, as deleted entries leave.
		MV_RETURN_IF_ERROR(connection.execute_batch("DELETE FROM history WHERE seq % 7 = 3"));
		for (int run = 0; run < 2; ++run) {
			Job job;
			job.plan.id = "run-" + std::to_string(run);
			job.plan.dataset_revision = "rev";
			job.plan.cells = keys;
			job.plan.cell_count = keys.size();
			job.state = run == 0 ? JobState::Paused : JobState::Completed;
			MV_RETURN_IF_ERROR(upsert(connection, "jobs", job.plan.id, to_json(job)));
			MV_RETURN_IF_ERROR(save_calls(connection, job.plan.id, 3 + run));
		}
		return remember_unstarted_pause(connection, "run-1");
	});
	ASSERT_TRUE(made) << made.error().text();
}

TEST(StoreCopy, TheBulkCopyGivesWhatTheRowByRowCopyGave) {
	TempDir dir;
	struct Case {
		const char* label;
		std::string from_prefix;
		std::string to_prefix;
	};
	const std::vector<Case> cases = {
	    {"dataset ids", "d1:", "d2:"},
	    {"a longer new id", "a:", "a-much-longer-id:"},
	    {"ids JSON escapes", "q\"\\é:", "n\ttab:"},
	    {"no old prefix", "", "new:"},
	};
	for (uint32_t seed = 1; seed <= 6; ++seed) {
		for (const Case& c : cases) {
			SCOPED_TRACE(std::string(c.label) + " seed " + std::to_string(seed));
			const std::string tag = std::to_string(seed) + "-" + std::to_string(&c - cases.data());
			std::mt19937 random(seed);
			const fs::path old_path = dir.path() / ("old-" + tag + ".sqlite");
			{
				auto old = open_at(old_path);
				ASSERT_NO_FATAL_FAILURE(fill(*old, random, c.from_prefix.empty() ? "d1:" : c.from_prefix));
			}
			const std::vector<std::string> taken = {"name", "city"};
			const std::vector<std::string> revisions = {"r1", "r0"};
			auto reference = open_at(dir.path() / ("reference-" + tag + ".sqlite"));
			Status referenced = reference_copy(*reference, old_path, c.from_prefix, c.to_prefix, taken, revisions);
			ASSERT_TRUE(referenced) << referenced.error().text();
			auto bulk = open_at(dir.path() / ("bulk-" + tag + ".sqlite"));
			auto copied = copy_from(*bulk, old_path, c.from_prefix, c.to_prefix, taken, revisions);
			ASSERT_TRUE(copied) << copied.error().text();
			ASSERT_TRUE(*copied);
			EXPECT_EQ((*copied)->skipped, std::vector<std::string>{"town"});
			EXPECT_EQ(contents(*bulk), contents(*reference));
			// Counted once after the bulk write, as row by row.
			EXPECT_EQ(counts_of(*bulk), counts_of(*reference));
			EXPECT_FALSE(counts_of(*bulk).empty());
			// Every copied cell reads back as a cell.
			auto cells = list_table<Cell>(*bulk, "cells");
			ASSERT_TRUE(cells) << cells.error().text();
			EXPECT_EQ((*copied)->cells, cells->size());
			EXPECT_GT(cells->size(), 0u);
		}
	}
}

// A store of the first format (made before the runs' counts were kept)
// holds its work in the same tables: it copies as a store of this format.
TEST(StoreCopy, AStoreOfTheFirstFormatCopiesAsOneOfThisFormat) {
	TempDir dir;
	std::mt19937 random(11);
	const fs::path old_path = dir.path() / "first.sqlite";
	{
		auto old = open_at(old_path);
		ASSERT_NO_FATAL_FAILURE(fill(*old, random, "a:"));
		ASSERT_TRUE(old->execute_batch(drop_earlier_run_counts()));
		ASSERT_TRUE(upsert(*old, "metadata", "formatVersion", "1"));
	}
	auto reference = open_at(dir.path() / "reference.sqlite");
	Status referenced = reference_copy(*reference, old_path, "a:", "b:", {}, {"rev-a"});
	ASSERT_TRUE(referenced) << referenced.error().text();
	auto store = open_at(dir.path() / "new.sqlite");
	auto copied = copy_from(*store, old_path, "a:", "b:", {}, {"rev-a"});
	ASSERT_TRUE(copied) << copied.error().text();
	ASSERT_TRUE(*copied);
	EXPECT_EQ(contents(*store), contents(*reference));
	EXPECT_EQ(counts_of(*store), counts_of(*reference));
}

TEST(StoreCopy, ACopyOfAnUnsettledCopyKeepsWhatItHadToSettle) {
	TempDir dir;
	std::mt19937 random(7);
	const fs::path first = dir.path() / "first.sqlite";
	{
		auto store = open_at(first);
		ASSERT_NO_FATAL_FAILURE(fill(*store, random, "a:"));
	}
	// The first edit's copy, never settled (the program ended during it).
	const fs::path second = dir.path() / "second.sqlite";
	{
		auto store = open_at(second);
		auto copied = copy_from(*store, first, "a:", "b:", {"city"}, {"rev-a"});
		ASSERT_TRUE(copied && *copied);
	}
	// The second edit's copy of it.
	auto store = open_at(dir.path() / "third.sqlite");
	auto copied = copy_from(*store, second, "b:", "c:", {"other"}, {"rev-b"});
	ASSERT_TRUE(copied && *copied);
	auto mark = read_unsettled_carry(*store);
	ASSERT_TRUE(mark && *mark);
	EXPECT_EQ((*mark)->old_revisions, (std::vector<std::string>{"rev-b", "rev-a"}));
	EXPECT_EQ((*mark)->skipped, std::vector<std::string>{"town"});

	// A settled store copies with only its own dataset's revisions.
	ASSERT_TRUE(forget_unsettled_carry(*store));
	auto fourth = open_at(dir.path() / "fourth.sqlite");
	ASSERT_TRUE(copy_from(*fourth, dir.path() / "third.sqlite", "c:", "d:", {}, {"rev-c"}));
	mark = read_unsettled_carry(*fourth);
	ASSERT_TRUE(mark && *mark);
	EXPECT_EQ((*mark)->old_revisions, std::vector<std::string>{"rev-c"});
	EXPECT_TRUE((*mark)->skipped.empty());
}

TEST(StoreCopy, AMissingOrForeignOldStoreFailsAndCopiesNothing) {
	TempDir dir;
	auto store = open_at(dir.path() / "new.sqlite");
	EXPECT_FALSE(copy_from(*store, dir.path() / "absent.sqlite", "a:", "b:", {}, {}));
	{
		auto old = open_at(dir.path() / "old.sqlite");
		ASSERT_TRUE(upsert(*old, "metadata", "formatVersion", "99"));
	}
	auto refused = copy_from(*store, dir.path() / "old.sqlite", "a:", "b:", {}, {});
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().message, kMadeByNewer);
	EXPECT_EQ(contents(*store), (std::vector<std::string>{"metadata: formatVersion | 2"}));
	{
		auto old = open_at(dir.path() / "zero.sqlite");
		ASSERT_TRUE(upsert(*old, "metadata", "formatVersion", "0"));
	}
	refused = copy_from(*store, dir.path() / "zero.sqlite", "a:", "b:", {}, {});
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().message, kIncompatibleVersion);
	EXPECT_EQ(contents(*store), (std::vector<std::string>{"metadata: formatVersion | 2"}));
	// A damaged history body fails the copy, which leaves nothing behind (a
	// cell body that is not JSON cannot be stored: its index reads it).
	{
		auto old = open_at(dir.path() / "damaged.sqlite");
		ASSERT_TRUE(old->execute_batch("INSERT INTO history(cell_id,body) VALUES('x','{not json')"));
	}
	EXPECT_FALSE(copy_from(*store, dir.path() / "damaged.sqlite", "a:", "b:", {}, {}));
	EXPECT_EQ(contents(*store), (std::vector<std::string>{"metadata: formatVersion | 2"}));
}

// A store that holds no work (the store of a dataset whose opening ended
// before its own copy was made) copies nothing, not even the mark of a copy
// to settle: the work is to be taken from further back.
TEST(StoreCopy, AStoreThatHoldsNoWorkCopiesNothing) {
	TempDir dir;
	{
		auto empty = open_at(dir.path() / "empty.sqlite");
		ASSERT_TRUE(upsert(*empty, "metadata", "calls:x", "1"));
	}
	auto store = open_at(dir.path() / "new.sqlite");
	auto copied = copy_from(*store, dir.path() / "empty.sqlite", "a:", "b:", {}, {"rev-a"});
	ASSERT_TRUE(copied) << copied.error().text();
	EXPECT_FALSE(*copied);
	EXPECT_EQ(contents(*store), (std::vector<std::string>{"metadata: formatVersion | 2"}));
	auto mark = read_unsettled_carry(*store);
	ASSERT_TRUE(mark);
	EXPECT_FALSE(*mark);
}

// A store that lacks some of its tables, or all (its making cut short by a
// process's end), never held work: it copies nothing and fails nothing, and
// the work is to be taken from further back.
TEST(StoreCopy, AStoreWithoutEveryTableCopiesNothing) {
	const std::vector<std::vector<std::string>> leftovers = {{}, {"metadata"}, {"metadata", "definitions", "cells"}};
	TempDir dir;
	auto store = open_at(dir.path() / "new.sqlite");
	int made = 0;
	for (const auto& left : leftovers) {
		SCOPED_TRACE(std::to_string(left.size()) + " tables");
		const fs::path cut = dir.path() / ("cut" + std::to_string(made++) + ".sqlite");
		{
			auto old = sqlite::Connection::open(cut, {});
			ASSERT_TRUE(old);
			ASSERT_TRUE((*old)->execute_batch(kJournalBatch));
			for (const std::string& table : left)
				ASSERT_TRUE((*old)->execute_batch("CREATE TABLE " + table + "(id TEXT PRIMARY KEY,body TEXT NOT NULL)"));
		}
		auto copied = copy_from(*store, cut, "a:", "b:", {}, {"rev-a"});
		ASSERT_TRUE(copied) << copied.error().text();
		EXPECT_FALSE(*copied);
		EXPECT_EQ(contents(*store), (std::vector<std::string>{"metadata: formatVersion | 2"}));
	}
}

} // namespace
} // namespace murvanto::enrichment::job_store
