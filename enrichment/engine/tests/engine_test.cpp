// The engine's listings on real job store files: what was saved comes back in
// ascending byte order of the ids, as saved, across a reopening, and only
// through the store lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment {
namespace {

namespace fs = std::filesystem;

using testing::open_engine;
using testing::TempDir;

// Ids whose byte order differs from their insertion order and from a
// case-blind or locale-aware order.
const std::vector<std::string> kScrambledIds = {"é", "b", "B", "a", "ab", "a b", "Z"};
// Byte order puts capitals before small letters, and "a b" before "ab" because a space (0x20) is
// below 'b' (0x62). "é" comes last because its first UTF-8 byte, 0xC3, is above every ASCII byte.
const std::vector<std::string> kByteOrderIds = {"B", "Z", "a", "a b", "ab", "b", "é"};

Definition definition_with_id(std::string id) {
	Definition definition;
	definition.id = std::move(id);
	definition.revision = 1;
	return definition;
}

// The id sits in the plan, and it is this id that `run_ids` is expected to give back.
Job job_with_id(std::string id, JobState state) {
	Job job;
	job.plan.id = std::move(id);
	job.plan.dataset_revision = "rev";
	job.state = state;
	return job;
}

// Drops the value and keeps only success or the error, so that listings with different value types
// fit the one function signature used for the broken store.
template <class T>
Status status_of(const Result<T>& result) {
	if (!result) return fail(result.error());
	return {};
}

class EngineListing : public ::testing::Test {
protected:
	void SetUp() override { reopen(); }

	void reopen() {
		// The fixture lets go of its old engine before the same file is opened again, so the new
		// one has to read what is on disk.
		engine_.reset();
		auto engine = open_engine(path_);
		ASSERT_TRUE(engine) << engine.error().text();
		engine_ = std::move(*engine);
	}

	void save_definition(const Definition& definition) {
		// The guard lives until the helper returns, so the lock is free again when the test calls
		// a listing, which takes the lock for itself.
		auto guard = engine_->store.lock();
		ASSERT_TRUE(guard);
		ASSERT_TRUE(job_store::upsert(guard->connection(), "definitions", definition.id, to_json(definition)));
	}

	void save_job(const Job& job) {
		auto guard = engine_->store.lock();
		ASSERT_TRUE(guard);
		ASSERT_TRUE(job_store::save_job(guard->connection(), job));
	}

	std::vector<std::string> definition_ids() {
		auto listed = engine_->list_definitions();
		// An ASSERT cannot be used in a function that returns a value. A failed listing is
		// therefore recorded here and gives an empty vector.
		EXPECT_TRUE(listed) << listed.error().text();
		std::vector<std::string> ids;
		if (listed) {
			for (const auto& definition : *listed) ids.push_back(definition.id);
		}
		return ids;
	}

	// The order of these members matters: `path_` is built from `dir_`, and destruction runs in
	// reverse, so the engine reference goes before the directory.
	TempDir dir_;
	fs::path path_ = dir_.path() / "ds_0123.jobs.sqlite";
	std::shared_ptr<Engine> engine_;
};

TEST_F(EngineListing, ANewStoreListsNothing) {
	auto definitions = engine_->list_definitions();
	ASSERT_TRUE(definitions) << definitions.error().text();
	EXPECT_TRUE(definitions->empty());
	auto runs = engine_->run_ids();
	ASSERT_TRUE(runs) << runs.error().text();
	EXPECT_TRUE(runs->empty());
}

TEST_F(EngineListing, DefinitionsComeInByteOrderOfTheirIds) {
	for (const auto& id : kScrambledIds) save_definition(definition_with_id(id));
	EXPECT_EQ(definition_ids(), kByteOrderIds);
}

TEST_F(EngineListing, RunIdsComeInByteOrder) {
	for (const auto& id : kScrambledIds) save_job(job_with_id(id, JobState::Completed));
	auto runs = engine_->run_ids();
	ASSERT_TRUE(runs) << runs.error().text();
	EXPECT_EQ(*runs, kByteOrderIds);
}

TEST_F(EngineListing, DefinitionsComeBackAsSavedWithoutChecks) {
	// Neither a known provider nor a column kind: the listing does not judge.
	Definition odd = definition_with_id("odd");
	odd.provider = "nobody";
	odd.output_kind = "not-a-kind";
	// One dependency that does not exist and one on the definition itself: a listing that resolved
	// dependencies would stumble on either.
	odd.depends_on = {"missing", "odd"};
	odd.revision = 0;
	Definition plain = definition_with_id("plain");
	plain.name = "Resumen";
	plain.prompt = "Resume {{texto}}";
	plain.input_columns = {"texto"};
	plain.output_column = "resumen";
	plain.output_kind = "text";
	// Saved against id order: "odd" sorts before "plain", so the expected vector also shows that
	// insertion order plays no part.
	save_definition(plain);
	save_definition(odd);
	auto listed = engine_->list_definitions();
	ASSERT_TRUE(listed) << listed.error().text();
	EXPECT_EQ(*listed, (std::vector<Definition>{odd, plain}));
}

TEST_F(EngineListing, ListingsOutliveTheEngine) {
	save_definition(definition_with_id("d2"));
	save_definition(definition_with_id("d1"));
	save_job(job_with_id("run-2", JobState::Running));
	save_job(job_with_id("run-1", JobState::Completed));
	reopen();
	EXPECT_EQ(definition_ids(), (std::vector<std::string>{"d1", "d2"}));
	auto runs = engine_->run_ids();
	ASSERT_TRUE(runs) << runs.error().text();
	EXPECT_EQ(*runs, (std::vector<std::string>{"run-1", "run-2"}));
}

TEST_F(EngineListing, ABrokenStoreAnswersUnavailable) {
	try {
		auto guard = engine_->store.lock();
		ASSERT_TRUE(guard);
		// The exception leaves the block while the guard is alive, so unwinding destroys the
		// guard. The listings below must then report the store as unavailable, although the file
		// itself was not touched.
		throw std::runtime_error("fallo a mitad");
	} catch (const std::runtime_error&) {
	}
	const std::vector<std::pair<const char*, std::function<Status(Engine&)>>> listings = {
	    {"list_definitions", [](Engine& engine) { return status_of(engine.list_definitions()); }},
	    {"run_ids", [](Engine& engine) { return status_of(engine.run_ids()); }},
	};
	for (const auto& [name, listing] : listings) {
		SCOPED_TRACE(name);
		Status listed = listing(*engine_);
		ASSERT_FALSE(listed);
		EXPECT_EQ(listed.error().text(), kStoreUnavailable);
	}
}

TEST_F(EngineListing, ADamagedBodyFailsTheListing) {
	{
		auto guard = engine_->store.lock();
		ASSERT_TRUE(guard);
		// The two bodies are damaged in different ways: "{" is not complete JSON, while "[]"
		// parses but is an array where an object is expected.
		ASSERT_TRUE(job_store::upsert(guard->connection(), "definitions", "bad", "{"));
		ASSERT_TRUE(job_store::upsert(guard->connection(), "jobs", "bad", "[]"));
	}
	EXPECT_FALSE(engine_->list_definitions());
	EXPECT_FALSE(engine_->run_ids());
}

} // namespace
} // namespace murvanto::enrichment
