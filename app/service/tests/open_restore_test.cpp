// What an open restores from the dataset's job store, and the engine's data
// adapter over the session's store.
#include "app/frame/commands.hpp"
#include "app/service/data_adapter.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;

// Checks what opening a dataset brings back from its job store, and which phases it reports on the
// way. A test opens a small CSV, writes definitions and finished runs straight into the job store,
// replaces the service with a new one over the same folder and opens the CSV again. The first open
// must come before the saving, because the job store is reached through the session it registers.
// PhaseLog gathers the phase names so that tests can compare their order. The last test calls the
// engine's data adapter directly, through the same kind of session.
class PhaseLog {
public:
	// The returned function keeps a pointer to this log, so the log must outlive the open that
	// reports to it.
	PhaseCallback callback() {
		return [this](std::string_view phase) { phases.emplace_back(phase); };
	}
	std::vector<std::string> phases;
};

class OpenRestore : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		// The process id and the test name keep tests that run at the same time out of each
		// other's folders.
		dir_ = fs::temp_directory_path() / ("mv-open-restore-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		csv_ = dir_ / "scores.csv";
		std::ofstream(csv_) << "name,score\nana,1\nbea,2\ncid,3\n";
		service_ = std::make_shared<AppService>(dir_ / "projects");
	}
	void TearDown() override {
		// The service goes before the folder, so the files are not deleted under a service the
		// fixture still holds.
		service_.reset();
		fs::remove_all(dir_);
	}
	data::DatasetInfo open(PhaseLog& log) {
		auto info = service_->open_with_progress(csv_.string(), std::nullopt, log.callback());
		EXPECT_TRUE(info) << info.error().message;
		// A failed open is recorded and an empty info returned, so the caller goes on with an
		// empty id instead of reading a missing value.
		return info ? *info : data::DatasetInfo{};
	}
	std::shared_ptr<Session> session_of(const std::string& id) {
		auto session = service_->session(id);
		EXPECT_TRUE(session) << session.error().message;
		return session ? *session : nullptr;
	}
	// Saves records into the dataset's job store, as earlier runs of the
	// program would have, then starts a new process over the same storage.
	void save_and_restart(const std::string& id, const std::vector<enrichment::Definition>& definitions,
	                      const std::vector<std::string>& run_ids) {
		auto session = session_of(id);
		{
			// The inner block ends this lock on the job store before the session is let go.
			auto connection = session->engine()->store.lock();
			ASSERT_TRUE(connection);
			for (const auto& definition : definitions) {
				ASSERT_TRUE(enrichment::job_store::upsert(connection->connection(), "definitions", definition.id,
				                                          enrichment::to_json(definition)));
			}
			for (const auto& run : run_ids) {
				enrichment::Job job;
				// A finished run with little more than an id and a revision is enough: the tests
				// only ask which session owns the run.
				job.plan.id = run;
				job.plan.dataset_revision = "r";
				job.state = enrichment::JobState::Completed;
				ASSERT_TRUE(enrichment::job_store::upsert(connection->connection(), "jobs", run,
				                                          enrichment::to_json(job)));
			}
		}
		// This reference would keep the old session alive after its service. The new service is
		// built before the assignment lets the old one go, but the next open comes after both
		// steps.
		session.reset();
		service_ = std::make_shared<AppService>(dir_ / "projects");
	}
	static enrichment::Definition definition(const std::string& id, const std::string& kind) {
		enrichment::Definition out;
		out.id = id;
		out.name = "Result " + id;
		out.provider = "gemini";
		out.model = "gemini-2.5-flash";
		out.prompt = "Classify {{name}}";
		out.input_columns = {"name"};
		out.output_column = "out_" + id;
		// The kind is taken as plain text, unchecked, so that a test can save one that no column
		// has.
		out.output_kind = kind;
		out.revision = 1;
		return out;
	}

	fs::path dir_;
	fs::path csv_;
	std::shared_ptr<AppService> service_;
};

TEST_F(OpenRestore, SavedDefinitionsGetTheirColumnsAndSavedRunsTheirPlans) {
	PhaseLog first;
	const std::string id = open(first).id;
	save_and_restart(id, {definition("e1", "text"), definition("e2", "numeric"), definition("e3", "categorical")},
	                 {"run-1", "run-2"});

	PhaseLog log;
	auto info = service_->open_with_progress(csv_.string(), std::nullopt, log.callback());
	ASSERT_TRUE(info) << info.error().message;
	const auto& phases = log.phases;
	EXPECT_EQ(info->id, id);
	ASSERT_FALSE(phases.empty());
	EXPECT_EQ(phases.back(), "ready");
	EXPECT_EQ(phases[phases.size() - 2], "restore");
	auto session = session_of(id);
	{
		auto store = session->store()->lock();
		ASSERT_TRUE(store);
		std::vector<std::string> ids;
		for (const auto& column : (**store)->result_columns()) ids.push_back(column.id);
		// The columns come back in the order e1, e2, e3, which is why index 1 below is the numeric
		// e2.
		EXPECT_EQ(ids, (std::vector<std::string>{"out_e1", "out_e2", "out_e3"}));
		EXPECT_EQ((**store)->result_columns()[1].kind, data::VariableKind::Numeric);
		EXPECT_EQ((**store)->result_columns()[1].name, "Result e2");
	}
	for (const char* run : {"run-1", "run-2"}) {
		auto owner = service_->plan_session(run);
		ASSERT_TRUE(owner) << run;
		// Compares addresses: the run must lead to the very session that is registered, not to an
		// equal one.
		EXPECT_EQ(owner->get(), session.get());
	}
	EXPECT_FALSE(service_->plan_session("run-3"));
}

TEST_F(OpenRestore, AnOutputKindThatIsNoColumnKindFailsTheOpen) {
	PhaseLog first;
	const std::string id = open(first).id;
	// Kinds are matched by case, so "TEXT" is unknown. The valid e1 beside it shows that one bad
	// definition is enough to fail the whole open.
	save_and_restart(id, {definition("e1", "text"), definition("e2", "TEXT")}, {"run-1"});
	// Removes the record of the first open, so that a file found at the end could only come from
	// the failed one.
	fs::remove(dir_ / "projects" / "last-source.json");
	PhaseLog log;
	auto info = service_->open_with_progress(csv_.string(), std::nullopt, log.callback());
	ASSERT_FALSE(info);
	EXPECT_EQ(info.error().message,
	          "unknown variant `TEXT`, expected one of `numeric`, `date`, `boolean`, `categorical`, `multivalued`, "
	          "`text`");
	EXPECT_EQ(std::count(log.phases.begin(), log.phases.end(), "restore"), 0);
	EXPECT_EQ(std::count(log.phases.begin(), log.phases.end(), "ready"), 0);
	// The failed open leaves nothing half registered: neither the session nor run-1, whose own
	// record is valid.
	EXPECT_FALSE(service_->session(id));
	EXPECT_FALSE(service_->plan_session("run-1"));
	EXPECT_FALSE(fs::exists(dir_ / "projects" / "last-source.json"));
}

TEST_F(OpenRestore, FirstOpenPhasesAndAStoreOpenedUnderATakenId) {
	PhaseLog log;
	auto info = open(log);
	// Four phases are the first one and the last three compared below; fewer would make that range
	// meaningless.
	ASSERT_GE(log.phases.size(), 4u);
	EXPECT_EQ(log.phases.front(), "inspect");
	EXPECT_EQ((std::vector<std::string>(log.phases.end() - 3, log.phases.end())),
	          (std::vector<std::string>{"prepare", "restore", "ready"}));
	// A store of the same dataset reached by another road: the open session answers.
	auto store = data::DataStore::open(csv_.string(), std::nullopt, dir_ / "projects");
	ASSERT_TRUE(store) << store.error().message;
	PhaseLog attach;
	// The map's lock is held across the attach, which is handed the map itself, and then still
	// covers the count at the end.
	auto map = lock_store(service_->sessions());
	ASSERT_TRUE(map);
	auto attached = service_->attach_store(std::move(*store), **map, attach.callback(), nullptr);
	ASSERT_TRUE(attached) << attached.error().message;
	EXPECT_EQ(*attached, info);
	// Only "ready" is reported: with a session already registered, nothing is prepared or restored
	// again.
	EXPECT_EQ(attach.phases, (std::vector<std::string>{"ready"}));
	EXPECT_EQ((*map)->size(), 1u);
}

TEST_F(OpenRestore, TheDataAdapterReadsAndWritesUnderTheStoreLock) {
	PhaseLog log;
	const auto info = open(log);
	auto session = session_of(info.id);
	auto& data = *session->engine()->data;
	auto revision = data.dataset_revision();
	ASSERT_TRUE(revision) << revision.error().message;
	EXPECT_EQ(*revision, info.revision);

	// A row identity is the dataset id, a colon and a row number from zero, so ":1" is the second
	// row, bea. With three rows, ":9" is well formed but does not exist, while another dataset's
	// id is refused as an identity.
	auto inputs = data.read_inputs(info.id + ":1", {"name"});
	ASSERT_TRUE(inputs) << inputs.error().message;
	EXPECT_EQ(inputs->revision, info.revision);
	EXPECT_EQ(inputs->values.at("name"), "bea");
	EXPECT_EQ(data.read_inputs(info.id + ":9", {"name"}).error().message, "Row does not exist");
	EXPECT_EQ(data.read_inputs("ds_other:1", {"name"}).error().message, "Invalid row identity");

	// Only a registered result column takes a value.
	EXPECT_FALSE(data.apply_result(info.id + ":1", "name", Json("x"), "f"));
	// Registers the column out_e1 in the store. The write to "name" above fails because that is a
	// source column.
	ASSERT_TRUE(ensure_output(*session, definition("e1", "text")));
	ASSERT_TRUE(data.apply_result(info.id + ":1", "out_e1", Json("label"), "f"));
	auto written = data.read_inputs(info.id + ":1", {"out_e1"});
	ASSERT_TRUE(written) << written.error().message;
	EXPECT_EQ(written->values.at("out_e1"), "label");

	// The file changed on disk: no revision, no write.
	std::ofstream(csv_, std::ios::app) << "dan,4\n";
	EXPECT_EQ(data.dataset_revision().error().message,
	          "Source changed; reopen the file to create a new dataset revision");
	// Refused although the column is registered and took a value a moment ago: the source is
	// checked at the write as well.
	EXPECT_EQ(data.apply_result(info.id + ":1", "out_e1", Json("again"), "f").error().message,
	          "Source changed; reopen the file to create a new dataset revision");

	// A poisoned store lock: the local store is unavailable.
	session->store()->lock()->poison();
	// The file is still changed at this point, so the different message shows that the lock is
	// looked at before the source.
	EXPECT_EQ(data.dataset_revision().error().message, "Almacén local no disponible");
	EXPECT_EQ(data.read_inputs(info.id + ":1", {"name"}).error().message, "Almacén local no disponible");
}

} // namespace
} // namespace murvanto::app
