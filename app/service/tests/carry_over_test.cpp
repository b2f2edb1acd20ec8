// A CSV file edited after its enrichment ran, through the front door: the
// reopened file keeps its definitions, formula and result columns and every
// answered cell whose row's inputs the edit left alone; the other cells are
// stale, or blocked when their row or input column is gone, and no value is
// shown for a row it was not asked for. A run under way when the file is
// edited pauses and goes on over the reopened file.
#include "app/frame/commands.hpp"
#include "app/commands/enrichment_commands.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/service/run_workers.hpp"
#include "app/testing/enrichment_door.hpp"
#include "app/testing/test_calls.hpp"
#include "common/crash_points.hpp"
#include "data/db/database.hpp"
#include "data/store/store.hpp"
#include "enrichment/testing/fake_service.hpp"

extern char** environ;

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using enrichment::testing::FakeReply;
using enrichment::testing::SeenRequest;
using testing::call;

constexpr const char* kChanged = "Source changed; reopen the file to create a new dataset revision";
constexpr const char* kPeople = "name,city\nana,Lima\nbea,Quito\ncid,Cusco\n";

// The answer names the row it was asked for, so a value shown on another row
// after the edit would be seen.
FakeReply greeting_for(const SeenRequest& request, const std::vector<std::string>& names) {
	std::string value = "?";
	for (const auto& name : names) {
		if (request.body.find("\\\"" + name + "\\\"") != std::string::npos) value = "hi " + name;
	}
	return FakeReply{200,
	                 R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\")" + value +
	                     R"(\"}"}]}}]})"};
}

class CarryOver : public testing::EnrichmentDoor {
protected:
	void SetUp() override {
		make_folder("mv-carry-over-", "people.csv");
		write(kPeople);
		answer_names({"ana", "bea", "bex", "cid", "dan", "zed"});
		start();
	}
	void write(const std::string& text) { std::ofstream(csv_, std::ios::trunc) << text; }
	void answer_names(std::vector<std::string> names) {
		gemini_.reply_by([names](const SeenRequest& request) { return greeting_for(request, names); });
	}
	// Ten rows "r0" … "r9" of one city, as file text; their names go to `names`.
	static std::string ten_rows(std::vector<std::string>& names) {
		std::string text = "name,city\n";
		for (int row = 0; row < 10; ++row) {
			names.push_back("r" + std::to_string(row));
			text += names.back() + ",x\n";
		}
		return text;
	}
	// Six names at `csv_`, each answered, then "bea" edited to "bex" after a
	// restart: the edited file of the carry-over cases.
	void answer_crew_then_edit() {
		std::string text = "name\n";
		for (const char* name : {"ana", "bea", "cid", "dan", "eva", "fel"}) text += std::string(name) + "\n";
		write(text);
		const std::string old_id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
		ASSERT_EQ(run_all(old_id).at("succeeded"), 6);
		restart();
		text.replace(text.find("bea"), 3, "bex");
		write(text);
	}
	// Opens the edited crew file and checks that every answer but the edited
	// row's holds, applied, and that one call is left to plan. The notice
	// says so, once; `whole` when no earlier open has shown any of it, so
	// that it also says where the earlier project is kept and what of it was
	// recovered, once each, and one copy of the project is kept aside.
	// Returns the dataset id.
	std::string expect_crew_carried(bool whole) {
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		const std::string notice = reopened.value("notice", "");
		auto times = [&](const std::string& part) {
			size_t count = 0;
			for (auto at = notice.find(part); at != std::string::npos; at = notice.find(part, at + 1)) ++count;
			return count;
		};
		EXPECT_EQ(times("5 siguen respondidas, 1 quedó desactualizada y 0 quedaron bloqueadas"), 1u) << notice;
		const std::string kept_aside = "; el proyecto anterior se conserva como " + csv_.filename().string() +
		                               ".murvanto.kept-";
		EXPECT_EQ(times(kept_aside), whole ? 1u : 0u) << notice;
		EXPECT_EQ(times("Se recuperó 1 columna de resultados."), whole ? 1u : 0u) << notice;
		size_t kept_copies = 0;
		for (const auto& entry : fs::directory_iterator(dir_)) {
			if (entry.path().filename().string().starts_with(csv_.filename().string() + ".murvanto.kept-")) ++kept_copies;
		}
		EXPECT_EQ(kept_copies, 1u);
		EXPECT_EQ(column_values(id, "greet"),
		          (std::vector<Json>{"hi ana", Json(), "hi cid", "hi dan", "hi eva", "hi fel"}));
		Json carried = cells(id, 6);
		for (size_t row = 0; row < 6; ++row) {
			EXPECT_EQ(carried[row].at("state"), row == 1 ? "stale" : "succeeded") << "row " << row;
			EXPECT_EQ(carried[row].at("applied"), row != 1) << "row " << row;
		}
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), 1);
		return id;
	}
	void add_formula(const std::string& dataset, const std::string& id, const std::string& expression) {
		Json formula = {{"id", id}, {"name", id}, {"expression", expression}};
		Json preview =
		    ok("preview_derived_column", {{"request", {{"datasetId", dataset}, {"formula", formula}, {"rowIds", nullptr}}}});
		ok("create_derived_column", {{"request",
		                              {{"datasetId", dataset},
		                               {"formula", formula},
		                               {"expectedRevision", preview["datasetRevision"]},
		                               {"expectedFingerprint", preview["fingerprint"]}}}});
	}
	// Plans every row, runs it to its end and waits for its worker.
	Json run_all(const std::string& dataset) {
		const std::string run = plan_all(dataset).at("id").get<std::string>();
		ok("start_run", {{"planId", run}});
		Json done = wait_for(run, "completed");
		for (const auto& session : sessions_) wait_idle(session);
		return done;
	}
	// The values of one column of every row, as the table shows them.
	std::vector<Json> column_values(const std::string& dataset, const std::string& column) {
		auto session = service_->session(dataset);
		auto store = lock_store(*(*session)->store());
		std::vector<Json> out;
		auto rows = (**store)->row_ids({}, 0, 100);
		for (const auto& row : *rows) {
			auto values = (**store)->row_values(row, {column});
			out.push_back(values ? values->at(column) : Json("error: " + values.error().text()));
		}
		return out;
	}
	static std::vector<std::string> column_ids(const Json& dataset) {
		std::vector<std::string> out;
		for (const auto& column : dataset.at("columns")) out.push_back(column.at("id").get<std::string>());
		return out;
	}

	// A new process over the same storage folder, as after a restart.
	void restart() {
		for (const auto& session : sessions_) wait_idle(session);
		sessions_.clear();
		door_.reset();
		start();
	}
	// Opens `csv_` in a child process that kills itself (SIGKILL) at the point.
	void open_and_kill_at(const char* point) {
		open_in_child_killed_at(point, "CarryOverChild.OpensTheEditedFileAndDies");
	}
};

TEST_F(CarryOver, AnEditedFileKeepsTheAnswersWhoseRowsItLeftAlone) {
	struct Case {
		const char* label;
		const char* edited;
		// The cell state of each row after reopening ("" for a row never asked).
		std::vector<std::string> states;
		// The enrichment values the table shows.
		std::vector<Json> values;
		std::vector<std::string> columns;
		// The next plan's calls, and the values once it ran; none for a plan
		// that cannot run.
		std::optional<int> next_calls;
		std::vector<Json> after;
		const char* notice;
	};
	const Json none;
	const std::vector<Case> cases = {
	    {"an edited row",
	     "name,city\nana,Lima\nbex,Quito\ncid,Cusco\n",
	     {"succeeded", "stale", "succeeded"},
	     {"hi ana", none, "hi cid"},
	     {"name", "city", "greet", "loud", "town"},
	     1,
	     {"hi ana", "hi bex", "hi cid"},
	     "2 siguen respondidas, 1 quedó desactualizada y 0 quedaron bloqueadas"},
	    {"an appended row",
	     "name,city\nana,Lima\nbea,Quito\ncid,Cusco\ndan,Puno\n",
	     {"succeeded", "succeeded", "succeeded", "pending"},
	     {"hi ana", "hi bea", "hi cid", none},
	     {"name", "city", "greet", "loud", "town"},
	     1,
	     {"hi ana", "hi bea", "hi cid", "hi dan"},
	     "3 siguen respondidas, 0 quedaron desactualizadas y 0 quedaron bloqueadas"},
	    {"an inserted first row",
	     "name,city\nzed,Tacna\nana,Lima\nbea,Quito\ncid,Cusco\n",
	     {"stale", "stale", "stale", "pending"},
	     {none, none, none, none},
	     {"name", "city", "greet", "loud", "town"},
	     4,
	     {"hi zed", "hi ana", "hi bea", "hi cid"},
	     "0 siguen respondidas, 3 quedaron desactualizadas y 0 quedaron bloqueadas"},
	    {"a removed input column",
	     "city\nLima\nQuito\nCusco\n",
	     {"blocked", "blocked", "blocked"},
	     {none, none, none},
	     {"city", "greet", "town"},
	     std::nullopt,
	     {},
	     "0 siguen respondidas, 0 quedaron desactualizadas y 3 quedaron bloqueadas"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.label);
		// A file of its own per case: each edit sets its own project aside.
		csv_ = dir_ / (std::string("people-") + std::to_string(&c - cases.data()) + ".csv");
		write(kPeople);
		const std::string old_id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
		add_formula(old_id, "loud", "upper(name)");
		add_formula(old_id, "town", "lower(city)");
		Json done = run_all(old_id);
		ASSERT_EQ(done.at("succeeded"), 3) << done.dump();
		ASSERT_EQ(column_values(old_id, "greet"), (std::vector<Json>{"hi ana", "hi bea", "hi cid"}));
		const fs::path old_store = dir_ / "projects" / (old_id + ".jobs.sqlite");
		const size_t asked = gemini_.requests().size();

		write(c.edited);
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		ASSERT_NE(id, old_id);
		EXPECT_EQ(column_ids(reopened), c.columns);
		const std::string notice = reopened.value("notice", "");
		EXPECT_NE(notice.find("Del conjunto anterior se copiaron 1 enriquecimiento y " +
		                      std::to_string(c.states.size() - (c.states.back() == "pending" ? 1 : 0)) +
		                      (c.states.size() == 1 ? " celda" : " celdas") + " con su historial"),
		          std::string::npos)
		    << notice;
		EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;

		// The definition, every cell with its history, and the values that hold.
		Json listed = ok("list_enrichments", {{"datasetId", id}});
		ASSERT_EQ(listed.size(), 1u);
		EXPECT_EQ(listed[0].at("prompt"), "Greet {{name}}");
		Json carried = cells(id, c.states.size());
		for (size_t row = 0; row < c.states.size(); ++row) {
			EXPECT_EQ(carried[row].at("state"), c.states[row]) << "row " << row;
			if (c.states[row] == "pending") continue;
			Json history = ok("get_cell_history", {{"datasetId", id}, {"cell", carried[row].at("key")}});
			EXPECT_EQ(history.size(), 1u) << "row " << row;
			EXPECT_EQ(carried[row].at("applied"), c.states[row] == "succeeded") << "row " << row;
		}
		EXPECT_EQ(column_values(id, "greet"), c.values);
		if (std::find(c.columns.begin(), c.columns.end(), "loud") != c.columns.end()) {
			EXPECT_EQ(column_values(id, "loud")[0], c.label == std::string("an inserted first row") ? "ZED" : "ANA");
		}

		// Copied, not moved: the old dataset's store and answers are as they were.
		ASSERT_TRUE(fs::exists(old_store));
		Json old_cells = cells(old_id, 3);
		for (const auto& cell : old_cells) EXPECT_EQ(cell.at("state"), "succeeded");

		// The next plan asks only for what is out of date or new.
		if (c.next_calls) {
			Json plan = plan_all(id);
			EXPECT_EQ(plan.at("estimatedCalls"), *c.next_calls);
			Json again = run_all(id);
			EXPECT_EQ(again.at("state"), "completed") << again.dump();
			EXPECT_EQ(gemini_.requests().size() - asked, static_cast<size_t>(*c.next_calls));
			EXPECT_EQ(column_values(id, "greet"), c.after);
		}
	}
}

// The file replaced by an export of the enriched table: its new column has
// the result column's id, so the definition stays behind (a dataset whose
// definition cannot have its column would not open) and the file opens.
TEST_F(CarryOver, ADefinitionWhoseColumnTheFileNowHasStaysBehind) {
	const std::string old_id = open().at("id").get<std::string>();
	ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
	ASSERT_EQ(run_all(old_id).at("succeeded"), 3);

	write("name,city,greet\nana,Lima,hi ana\nbea,Quito,hi bea\ncid,Cusco,hi cid\n");
	for (int attempt = 0; attempt < 2; ++attempt) {
		Json reopened = open();
		EXPECT_EQ(column_ids(reopened), (std::vector<std::string>{"name", "city", "greet"}));
		if (attempt == 0) {
			const std::string notice = reopened.value("notice", "");
			EXPECT_NE(notice.find("No se copiaron los enriquecimientos cuya columna de resultados tiene ahora el nombre "
			                      "de una columna del archivo (siguen en el archivo anterior): greet."),
			          std::string::npos)
			    << notice;
		}
		EXPECT_EQ(ok("list_enrichments", {{"datasetId", reopened.at("id")}}), Json::array());
		// A new process opens it again.
		for (const auto& session : sessions_) wait_idle(session);
		sessions_.clear();
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
	}
}

// Answers held by the provider while the file is edited: the run pauses with
// its answers kept; after reopening it is resumed and asks only for the cells
// it did not have, over the edited rows.
TEST_F(CarryOver, AnEditDuringARunPausesItAndTheReopenedFileResumesIt) {
	std::vector<std::string> names;
	std::string text = ten_rows(names);
	names.push_back("s8");
	write(text);
	std::promise<void> release;
	std::shared_future<void> held = release.get_future().share();
	gemini_.reply_by([names, held](const SeenRequest& request) {
		FakeReply reply = greeting_for(request, names);
		for (const char* late : {"\\\"r4\\\"", "\\\"r5\\\""}) {
			if (request.body.find(late) != std::string::npos) reply.hold = held;
		}
		return reply;
	});
	const std::string old_id = open().at("id").get<std::string>();
	ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
	const std::string run = plan_all(old_id, 2).at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	for (int i = 0; i < 400 && gemini_.requests().size() < 6; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	ASSERT_EQ(gemini_.requests().size(), 6u);

	std::string edited = text;
	edited.replace(edited.find("r8,"), 3, "s8,");
	write(edited);
	release.set_value();
	Json paused = wait_for(run, "paused");
	// The answers that came back after the edit are kept under the inputs
	// they were asked with.
	EXPECT_EQ(paused, (Json{{"id", run}, {"state", "paused"}, {"succeeded", 6}, {"failed", 0}, {"pending", 4},
	                        {"error", kChanged}}));
	wait_idle(sessions_.front());
	Json old_cells = cells(old_id, 10);
	for (size_t row = 0; row < 10; ++row) EXPECT_NE(old_cells[row].at("state"), "failed") << row;

	Json reopened = open();
	const std::string id = reopened.at("id").get<std::string>();
	const std::string notice = reopened.value("notice", "");
	// Rows 4 and 5 held: their answers hold over the edited file. The four
	// cells never answered (row 8 among them) are not counted.
	EXPECT_NE(notice.find("6 celdas con su historial: 6 siguen respondidas, 0 quedaron desactualizadas y 0 quedaron "
	                      "bloqueadas"),
	          std::string::npos)
	    << notice;
	EXPECT_NE(notice.find("Una ejecución quedó en pausa; reanúdala para seguir con las celdas copiadas."),
	          std::string::npos)
	    << notice;
	// The notice names no internal run id.
	EXPECT_EQ(notice.find(run), std::string::npos) << notice;
	Json carried = ok("get_run_status", {{"runId", run}});
	EXPECT_EQ(carried.at("state"), "paused");
	EXPECT_EQ(carried.at("succeeded"), 6);

	EXPECT_EQ(ok("resume_run", {{"runId", run}}), Json(nullptr));
	Json done = wait_for(run, "completed");
	// Completed, it no longer carries the pause's sentence.
	EXPECT_EQ(done, (Json{{"id", run}, {"state", "completed"}, {"succeeded", 10}, {"failed", 0}, {"pending", 0},
	                      {"error", nullptr}}));
	wait_idle(sessions_.back());
	EXPECT_EQ(gemini_.requests().size(), 10u);
	std::vector<Json> expected;
	for (int row = 0; row < 10; ++row) expected.push_back(Json("hi " + std::string(row == 8 ? "s8" : names[row])));
	EXPECT_EQ(column_values(id, "greet"), expected);
}

// Answers that come back while the file is truncated, appended to or
// removed are kept under the inputs they were asked with: the run pauses,
// and once the file is back (or opened again as edited) they show in the
// table without being asked for again.
TEST_F(CarryOver, AnswersArrivingWhileTheFileChangesAreKept) {
	struct Case {
		const char* label;
		// The file while the answers are out; none removes it.
		std::optional<std::string> during;
		// Whether the file as it was is written back before it is opened again.
		bool restored;
		// The calls the next plan over the reopened file makes.
		int next_calls;
	};
	std::string text = "name,city\n";
	std::vector<std::string> names;
	// Ten rows, so that the plan's order (by row identity text) is the rows' order.
	for (int row = 0; row < 11; ++row) {
		names.push_back("r" + std::to_string(row));
		if (row < 10) text += names.back() + ",x\n";
	}
	const std::vector<Case> cases = {
	    {"truncated, then put back", std::string("name,city\nr0,x\n"), true, 2},
	    {"appended to", text + "r10,x\n", false, 3},
	    {"removed, then put back", std::nullopt, true, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.label);
		csv_ = dir_ / (std::string("moving-") + std::to_string(&c - cases.data()) + ".csv");
		write(text);
		// The second batch (rows 4 to 7) is held until the file has changed.
		std::promise<void> release;
		std::shared_future<void> held = release.get_future().share();
		gemini_.reply_by([names, held](const SeenRequest& request) {
			FakeReply reply = greeting_for(request, names);
			for (int row = 4; row < 8; ++row) {
				if (request.body.find("\\\"r" + std::to_string(row) + "\\\"") != std::string::npos) reply.hold = held;
			}
			return reply;
		});
		const size_t before = gemini_.requests().size();
		const std::string old_id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
		const std::string run = plan_all(old_id, 4).at("id").get<std::string>();
		ok("start_run", {{"planId", run}});
		for (int i = 0; i < 400 && gemini_.requests().size() - before < 8; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
		ASSERT_EQ(gemini_.requests().size() - before, 8u);

		const std::string expected_at = fs::canonical(csv_).string();
		if (c.during) {
			write(*c.during);
		} else {
			fs::remove(csv_);
		}
		release.set_value();
		Json paused = wait_for(run, "paused");
		EXPECT_EQ(paused.at("state"), "paused");
		// A file gone is said in the program's words, with where it was expected.
		if (!c.during) {
			EXPECT_EQ(paused.at("error"), "El archivo de datos ya no está en " + expected_at +
			                                  "; vuelve a ponerlo allí o ábrelo desde donde esté ahora.");
		}
		wait_idle(sessions_.back());
		Json old_cells = cells(old_id, 8);
		for (size_t row = 0; row < 8; ++row) {
			EXPECT_EQ(old_cells[row].at("state"), "succeeded") << "row " << row;
			EXPECT_EQ(old_cells[row].at("value"), "hi r" + std::to_string(row)) << "row " << row;
		}

		if (c.restored) write(text);
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		ASSERT_NE(id, old_id);
		std::vector<Json> shown = column_values(id, "greet");
		ASSERT_GE(shown.size(), 10u);
		for (size_t row = 0; row < shown.size(); ++row)
			EXPECT_EQ(shown[row], row < 8 ? Json("hi r" + std::to_string(row)) : Json()) << "row " << row;
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), c.next_calls);
		EXPECT_EQ(gemini_.requests().size() - before, 8u);
	}
}

// A run paused with some cells answered and the rest never asked: after an
// edit of one answered row and one unasked row, the notice counts only the
// answers (the edited one outdated), and the unasked cells stay pending.
TEST_F(CarryOver, TheNoticeCountsOnlyAnswersAsOutdated) {
	std::vector<std::string> names;
	std::string text = ten_rows(names);
	names.push_back("s1");
	names.push_back("s8");
	write(text);
	std::promise<void> release;
	std::shared_future<void> held = release.get_future().share();
	gemini_.reply_by([names, held](const SeenRequest& request) {
		FakeReply reply = greeting_for(request, names);
		if (request.body.find("\\\"r4\\\"") != std::string::npos) reply.hold = held;
		return reply;
	});
	const std::string old_id = open().at("id").get<std::string>();
	ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
	const std::string run = plan_all(old_id, 1).at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	for (int i = 0; i < 400 && gemini_.requests().size() < 5; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	ASSERT_EQ(gemini_.requests().size(), 5u);
	ok("pause_run", {{"runId", run}});
	release.set_value();
	wait_idle(sessions_.front());
	Json paused = ok("get_run_status", {{"runId", run}});
	ASSERT_EQ(paused.at("state"), "paused");
	ASSERT_EQ(paused.at("succeeded"), 5);
	ASSERT_EQ(paused.at("pending"), 5);

	std::string edited = text;
	edited.replace(edited.find("r1,"), 3, "s1,");
	edited.replace(edited.find("r8,"), 3, "s8,");
	write(edited);
	Json reopened = open();
	const std::string id = reopened.at("id").get<std::string>();
	const std::string notice = reopened.value("notice", "");
	EXPECT_NE(notice.find("1 enriquecimiento y 5 celdas con su historial: 4 siguen respondidas, 1 quedó desactualizada "
	                      "y 0 quedaron bloqueadas"),
	          std::string::npos)
	    << notice;
	Json carried = cells(id, 10);
	for (size_t row = 0; row < 10; ++row)
		EXPECT_EQ(carried[row].at("state"), row == 1 ? "stale" : row < 5 ? "succeeded" : "pending") << "row " << row;
	EXPECT_EQ(ok("get_run_status", {{"runId", run}}).at("pending"), 6);
	EXPECT_EQ(plan_all(id).at("estimatedCalls"), 6);
}

// The child's side: opens the edited file and kills itself at the named point.
TEST(CarryOverChild, OpensTheEditedFileAndDies) {
	if (!testing::open_as_child_and_die())
		GTEST_SKIP() << "only run as the child of the carry-over crash test";
}

// Killed at each step of an edited file's carry-over, the program loses no
// answer: the next open settles the copy (or finds it settled), the table
// shows every answer that still holds, and the next plan asks only for the
// edited row.
TEST_F(CarryOver, AKillDuringTheCarryOverLosesNoAnswer) {
	// Every point of the open, from before the earlier project is set aside
	// to past the settling's commit: the next open ends as if the first had
	// never begun or had ended whole, never between.
	const std::vector<const char*> points = {
	    "earlier project recorded", "project copies kept aside", "earlier project carried", "carry-over copied",
	    "carry-over reading rows",  "carry-over settled",        "carry-over written",      "carry-over committed",
	};
	answer_names({"ana", "bea", "bex", "cid", "dan", "eva", "fel"});
	for (size_t idx = 0; idx < points.size(); ++idx) {
		const char* point = points[idx];
		SCOPED_TRACE(point);
		csv_ = dir_ / ("crew-" + std::to_string(idx) + ".csv");
		ASSERT_NO_FATAL_FAILURE(answer_crew_then_edit());
		ASSERT_NO_FATAL_FAILURE(open_and_kill_at(point));

		const size_t asked = gemini_.requests().size();
		const std::string id = expect_crew_carried(true);
		// A later open finds nothing left to settle or to put back, and says nothing.
		restart();
		Json again = open();
		EXPECT_EQ(again.value("notice", ""), "");
		EXPECT_EQ(column_values(id, "greet"),
		          (std::vector<Json>{"hi ana", Json(), "hi cid", "hi dan", "hi eva", "hi fel"}));
		EXPECT_EQ(gemini_.requests().size(), asked);
		restart();
	}
}

// The window closed at each step of an edited file's carry-over, through the
// program's own closing (statements stopped while the open goes on): the
// open ends as if it had never begun (the earlier project not yet set aside)
// or with its record of what it carries; a read refused for the closing
// leaves the copy unsettled. After a restart the next open carries and
// settles what is left, says all of it once in its notice, shows every
// answer that still holds and asks only for the edited row.
TEST_F(CarryOver, ClosingTheWindowDuringTheCarryOverLosesNoAnswer) {
	const std::vector<const char*> points = {
	    "earlier project recorded", "project copies kept aside", "earlier project carried", "carry-over copied",
	    "carry-over settling",      "carry-over reading rows",   "carry-over settled",      "carry-over written",
	    "carry-over committed",
	};
	answer_names({"ana", "bea", "bex", "cid", "dan", "eva", "fel"});
	for (size_t idx = 0; idx < points.size(); ++idx) {
		const char* at = points[idx];
		SCOPED_TRACE(at);
		csv_ = dir_ / ("closing-" + std::to_string(idx) + ".csv");
		ASSERT_NO_FATAL_FAILURE(answer_crew_then_edit());
		ASSERT_NO_FATAL_FAILURE(open_and_close_at(at));

		const size_t asked = gemini_.requests().size();
		expect_crew_carried(true);
		EXPECT_EQ(gemini_.requests().size(), asked);
		restart();
		EXPECT_EQ(open().value("notice", ""), "");
		restart();
	}
}

// The window closed after the open answered but before the page read the
// dataset's view, which it does right before it shows the notice (the
// restore phase's end, the page's saves settling): the notice never showed,
// so the next open says it, whole, and the one after says nothing.
TEST_F(CarryOver, AWindowClosedBeforeThePageShowedTheNoticeKeepsItForTheNextOpen) {
	answer_names({"ana", "bea", "bex", "cid", "dan", "eva", "fel"});
	ASSERT_NO_FATAL_FAILURE(answer_crew_then_edit());
	Json answered = ok("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}});
	EXPECT_NE(answered.value("notice", "").find("5 siguen respondidas"), std::string::npos);
	restart();

	const size_t asked = gemini_.requests().size();
	expect_crew_carried(true);
	EXPECT_EQ(gemini_.requests().size(), asked);
	restart();
	EXPECT_EQ(open().value("notice", ""), "");
}

// The file saved again while the copied cells settle (between the check of
// its revision and the read of its rows): the settling keeps no answer from
// a read that failed for it, and leaves the copy to settle, as a closing
// does. Once the file is as it was, the next open settles it.
TEST_F(CarryOver, AFileSavedAgainDuringTheSettlingLeavesTheCopyToSettle) {
	answer_names({"ana", "bea", "bex", "cid", "dan", "eva", "fel"});
	ASSERT_NO_FATAL_FAILURE(answer_crew_then_edit());
	struct timespec saved[2] = {};
	std::atomic<bool> touched{false};
	set_crash_point_hook([&](std::string_view point) {
		if (point != "carry-over reading rows" || touched.exchange(true)) return;
		struct stat st {};
		ASSERT_EQ(::stat(csv_.c_str(), &st), 0);
		saved[0] = st.st_atim;
		saved[1] = st.st_mtim;
		const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
		ASSERT_EQ(::utimensat(AT_FDCWD, csv_.c_str(), later, 0), 0);
	});
	Json first = open();
	set_crash_point_hook(nullptr);
	ASSERT_TRUE(touched.load()) << "the settling never read its rows";
	const std::string notice = first.value("notice", "");
	EXPECT_NE(notice.find("El archivo cambió mientras se revisaban las celdas copiadas; se revisan al abrirlo de nuevo."),
	          std::string::npos)
	    << notice;
	EXPECT_EQ(notice.find("quedaron desactualizadas"), std::string::npos) << notice;

	// The file as it was when the open began: the same dataset opens again.
	ASSERT_EQ(::utimensat(AT_FDCWD, csv_.c_str(), saved, 0), 0);
	restart();
	const size_t asked = gemini_.requests().size();
	EXPECT_EQ(expect_crew_carried(false), first.at("id").get<std::string>());
	EXPECT_EQ(gemini_.requests().size(), asked);
}

// The program ended (killed, or its window closed) while the first edit's
// copy settled, and the file edited again before the next open: the copy of
// that unsettled copy settles against both edits, so only the two edited
// rows' answers are out of date and only they are asked again.
TEST_F(CarryOver, ASecondEditAfterAnUnsettledCarryOverKeepsTheUneditedAnswers) {
	struct Case {
		const char* label;
		bool kill;
	};
	const std::vector<Case> cases = {{"killed", true}, {"window closed", false}};
	answer_names({"ana", "bea", "bex", "cid", "cyd", "dan", "eva", "fel"});
	for (const Case& c : cases) {
		SCOPED_TRACE(c.label);
		csv_ = dir_ / (std::string("twice-") + std::to_string(&c - cases.data()) + ".csv");
		ASSERT_NO_FATAL_FAILURE(answer_crew_then_edit());
		if (c.kill) {
			ASSERT_NO_FATAL_FAILURE(open_and_kill_at("carry-over settling"));
		} else {
			ASSERT_NO_FATAL_FAILURE(open_and_close_at("carry-over settling"));
		}
		write("name\nana\nbex\ncyd\ndan\neva\nfel\n");

		const size_t asked = gemini_.requests().size();
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		const std::string notice = reopened.value("notice", "");
		EXPECT_NE(notice.find("4 siguen respondidas, 2 quedaron desactualizadas y 0 quedaron bloqueadas"),
		          std::string::npos)
		    << notice;
		EXPECT_EQ(column_values(id, "greet"),
		          (std::vector<Json>{"hi ana", Json(), Json(), "hi dan", "hi eva", "hi fel"}));
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), 2);
		EXPECT_EQ(run_all(id).at("succeeded"), 6);
		EXPECT_EQ(gemini_.requests().size(), asked + 2);
		EXPECT_EQ(column_values(id, "greet"),
		          (std::vector<Json>{"hi ana", "hi bex", "hi cyd", "hi dan", "hi eva", "hi fel"}));
		restart();
	}
}

// An answer stored as succeeded but missing from the table (the process
// ended between the two writes, or the table lost it) is put back from the
// store at the next open, without a call.
TEST_F(CarryOver, AnOpenPutsBackAnAnswerTheTableLacks) {
	const std::string id = open().at("id").get<std::string>();
	ok("save_enrichment", {{"datasetId", id}, {"definition", definition()}});
	ASSERT_EQ(run_all(id).at("succeeded"), 3);
	{
		auto session = service_->session(id);
		ASSERT_TRUE(session);
		auto store = lock_store(*(*session)->store());
		ASSERT_TRUE(store);
		ASSERT_TRUE((**store)->apply_results({data::CellUpdate{id + ":1", "greet", (**store)->info().revision, Json()}}));
	}
	const size_t asked = gemini_.requests().size();
	restart();
	open();
	EXPECT_EQ(column_values(id, "greet"), (std::vector<Json>{"hi ana", "hi bea", "hi cid"}));
	EXPECT_EQ(plan_all(id).at("estimatedCalls"), 0);
	EXPECT_EQ(gemini_.requests().size(), asked);
}

} // namespace
} // namespace murvanto::app
