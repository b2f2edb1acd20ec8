// The formula-column and type-change commands through the front door, on a
// real CSV file, dataset store and job store in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/commands/column_commands.hpp"
#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

// Gives the dispatcher a real event sink that discards what it gets, since these tests look at
// replies alone.
class NoEvents final : public EventSink {
public:
	void emit(const std::string&, const Json&) override {}
};

// Opens a small CSV through the commands themselves and keeps the whole open_dataset reply,
// because the tests need its id and its first revision.
class ColumnCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-column-commands-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		csv_ = dir_ / "codes.csv";
		// The label column is built for the type change: two whole numbers, one word and one
		// blank. The stream is a temporary, so the file is closed and complete at the end of this
		// statement, before open_dataset reads it.
		std::ofstream(csv_) << "label,amount\n3,1.5\n4,2\nx,3\n,4\n";
		restart();
		dataset_ = ok("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}});
		id_ = dataset_["id"].get<std::string>();
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	// Builds a new service and door over the same projects folder. Open datasets belong to the old
	// service, so a test must open the file again afterwards, and what it then finds was saved on
	// disk.
	void restart() {
		door_.reset();
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, std::make_shared<NoEvents>(), command_table());
	}
	// The reply as it reaches the page, its members in the order written.
	OrderedJson ok(const std::string& command, Json args) {
		// A refused command marks the test as failed but does not stop it: the caller gets an
		// empty value and goes on.
		auto outcome = call(*door_, command, std::move(args));
		EXPECT_TRUE(outcome.answered && outcome.reply) << command << ": " << text_of(outcome);
		return outcome.reply ? *outcome.reply : OrderedJson();
	}
	std::string error(const std::string& command, Json args) {
		return testing::failure_of(*door_, command, std::move(args));
	}
	// Without a revision the member is left out, which is the request of a user who has not yet
	// seen a preview. The column is always label.
	Json cast(Json kind, std::optional<std::string> revision) {
		Json request = {{"datasetId", id_}, {"column", "label"}, {"kind", std::move(kind)}};
		if (revision) request["expectedRevision"] = *revision;
		return Json{{"request", request}};
	}
	Json formula(std::string expression) const {
		return {{"id", "doubled"}, {"name", "Doubled"}, {"expression", std::move(expression)}};
	}
	// Looks the session up in the current service at each call, so it stays right after a restart.
	// The dataset must be open, because the result is used unchecked.
	std::shared_ptr<Session> session() { return *service_->session(id_); }
	// Writes a job record straight into the store without starting a worker, so a test can put a
	// run in any state. Saving the same run again replaces its state, as the step from Queued to
	// Paused below relies on. The store lock is released on return, before the next command needs
	// it.
	void save_job(const std::string& run, enrichment::JobState state) {
		enrichment::Job job;
		job.plan.id = run;
		job.plan.dataset_revision = dataset_["revision"].get<std::string>();
		job.state = state;
		auto guard = session()->engine()->store.lock();
		ASSERT_TRUE(guard);
		ASSERT_TRUE(enrichment::job_store::save_job(guard->connection(), job));
	}

	fs::path dir_;
	fs::path csv_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
	Json dataset_;
	std::string id_;
};

TEST_F(ColumnCommands, FormulaPreviewAndCreationAnswerInWireOrder) {
	Json preview = ok("preview_derived_column",
	                  {{"request", {{"datasetId", id_}, {"formula", formula("amount * 2")}, {"rowIds", nullptr}}}});
	// The preview computes three of the four rows and still reports the full count in totalRows.
	// The first value is 1.5 * 2 = 3.0, and inputColumns lists the column the formula reads.
	EXPECT_EQ(preview["rows"].size(), 3u);
	EXPECT_EQ(preview["rows"][0]["value"], 3.0);
	EXPECT_EQ(preview["totalRows"], 4);
	EXPECT_EQ(preview["inputColumns"], Json::array({"amount"}));

	// Creation must send back the revision and fingerprint of the preview, which tie the new
	// column to the formula and data the user saw.
	Json created = ok("create_derived_column", {{"request",
	                                             {{"datasetId", id_},
	                                              {"formula", formula("amount * 2")},
	                                              {"expectedRevision", preview["datasetRevision"]},
	                                              {"expectedFingerprint", preview["fingerprint"]}}}});
	EXPECT_EQ(created["column"]["id"], "doubled");
	EXPECT_EQ(created["dataset"]["columns"].back()["id"], "doubled");
	EXPECT_TRUE(created["save"].contains("path"));

	// A fresh service has nothing in memory, so finding the column after reopening proves that it
	// was saved with the project.
	restart();
	Json reopened = ok("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}});
	EXPECT_EQ(reopened["columns"].back()["id"], "doubled");
}

TEST_F(ColumnCommands, EnvelopesRefuseUnknownAndMissingMembers) {
	EXPECT_NE(error("create_derived_column", {{"request",
	                                           {{"datasetId", id_},
	                                            {"formula", formula("1")},
	                                            {"expectedRevision", "r"}}}})
	              .find("missing field `expectedFingerprint`"),
	          std::string::npos);
	// rowIds belongs to the preview request. Creation refuses it even when it is null, because the
	// name of the member is what counts.
	EXPECT_NE(error("create_derived_column", {{"request",
	                                           {{"datasetId", id_},
	                                            {"formula", formula("1")},
	                                            {"expectedRevision", "r"},
	                                            {"expectedFingerprint", "f"},
	                                            {"rowIds", nullptr}}}})
	              .find("unknown field `rowIds`"),
	          std::string::npos);
	Json described = formula("1");
	described["description"] = "x";
	EXPECT_NE(error("preview_derived_column", {{"request", {{"datasetId", id_}, {"formula", described}}}})
	              .find("unknown field `description`"),
	          std::string::npos);
	// Row ids are the dataset id, a colon and the row's index. Four of them go past the limit of
	// three, and the request is refused instead of being cut short.
	const std::string base = id_ + ":";
	EXPECT_EQ(error("preview_derived_column",
	                {{"request",
	                  {{"datasetId", id_},
	                   {"formula", formula("1")},
	                   {"rowIds", {base + "0", base + "1", base + "2", base + "3"}}}}}),
	          "La vista previa admite como máximo 3 filas.");
	EXPECT_EQ(error("create_derived_column", {{"request",
	                                           {{"datasetId", id_},
	                                            {"formula", formula("1")},
	                                            {"expectedRevision", "old"},
	                                            {"expectedFingerprint", "old"}}}}),
	          "La fórmula o los datos cambiaron. Revisa de nuevo la vista previa.");
}

TEST_F(ColumnCommands, CastPreviewThenApplyAgainstItsRevision) {
	Json preview = ok("analysis_preview_cast", cast("numeric", std::nullopt));
	// Of 3, 4, x and a blank, the blank counts as null, leaving three values, and x is the one
	// that cannot become a number.
	EXPECT_EQ(preview["invalidCount"], 1);
	EXPECT_EQ(preview["nonNullCount"], 3);
	EXPECT_EQ(preview["physicalType"], "BIGINT");
	// The same request without a revision is refused, so a type change cannot skip its preview.
	EXPECT_EQ(error("analysis_cast", cast("numeric", std::nullopt)), columns::kPreviewFirst);
	Json result = ok("analysis_cast", cast("numeric", preview["datasetRevision"].get<std::string>()));
	EXPECT_NE(result["dataset"]["revision"], preview["datasetRevision"]);
	EXPECT_EQ(result["dataset"]["typeOverrides"]["label"], "numeric");
	EXPECT_TRUE(result["save"].contains("path"));
	// The first change gave the dataset a new revision, so the one from the old preview no longer
	// matches, even for another kind.
	EXPECT_EQ(error("analysis_cast", cast("text", preview["datasetRevision"].get<std::string>())),
	          "La vista previa de conversión ha caducado. Vuelve a elegir el tipo.");
}

// Two separate things hold a type change back: a worker in the session's set of active runs, and a
// queued job in the store. Each has its own message, and the test takes them one at a time.
TEST_F(ColumnCommands, CastWaitsForEnrichmentWork) {
	const std::string revision = dataset_["revision"].get<std::string>();
	{
		// The block ends the lock on the active runs before the commands below run, since they
		// have to look at the same set.
		auto live = session()->active_runs().lock();
		ASSERT_TRUE(live);
		(*live)->insert("run-1");
	}
	save_job("run-1", enrichment::JobState::Paused);
	// The preview runs at any time; the live worker comes before the missing revision.
	ok("analysis_preview_cast", cast("numeric", std::nullopt));
	// The run is stored as Paused but its worker is still listed as active, and that is enough to
	// refuse. The answer is the same with and without a revision, so this check comes first.
	EXPECT_EQ(error("analysis_cast", cast("numeric", std::nullopt)), columns::kRunsLive);
	EXPECT_EQ(error("analysis_cast", cast("numeric", revision)), columns::kRunsLive);
	{
		auto live = session()->active_runs().lock();
		(*live)->clear();
	}
	// No worker is active now, and run-1 remains stored as Paused, so it is the queued run-2 that
	// refuses the change. Once it is Paused too, the same revision is accepted, which also shows
	// that the refusals changed nothing.
	save_job("run-2", enrichment::JobState::Queued);
	EXPECT_EQ(error("analysis_cast", cast("numeric", revision)), columns::kRunsWaiting);
	save_job("run-2", enrichment::JobState::Paused);
	ok("analysis_cast", cast("numeric", revision));
}

} // namespace
} // namespace murvanto::app
