// An open that is importing holds only its own file: commands of other
// datasets, commands that need none and opens of other files answer
// meanwhile; a second open of the same file waits for the first.
#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "app/testing/test_calls.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

// Stops the thread that reaches it until the test lets it go.
class Gate {
public:
	bool wait_reached(std::chrono::milliseconds bound) {
		std::unique_lock<std::mutex> lock(mutex_);
		return cv_.wait_for(lock, bound, [&] { return reached_; });
	}
	void release() {
		std::lock_guard<std::mutex> lock(mutex_);
		released_ = true;
		cv_.notify_all();
	}

protected:
	// `lock` holds `mutex_`.
	void hold(std::unique_lock<std::mutex>& lock) {
		reached_ = true;
		cv_.notify_all();
		cv_.wait(lock, [&] { return released_; });
	}

	std::mutex mutex_;

private:
	std::condition_variable cv_;
	bool reached_ = false;
	bool released_ = false;
};

// Holds an open at one phase until the test lets it go.
class PhaseGate : public Gate {
public:
	explicit PhaseGate(std::string phase) : phase_(std::move(phase)) {}
	PhaseCallback callback() {
		return [this](std::string_view phase) {
			std::unique_lock<std::mutex> lock(mutex_);
			seen_.emplace_back(phase);
			if (phase == phase_) hold(lock);
		};
	}
	std::vector<std::string> seen() {
		std::lock_guard<std::mutex> lock(mutex_);
		return seen_;
	}

private:
	std::string phase_;
	std::vector<std::string> seen_;
};

// Lets the gate go when a failed assertion leaves the test early, so the
// held open can end and its future be joined.
struct ReleaseOnExit {
	Gate& gate;
	~ReleaseOnExit() { gate.release(); }
};

// While an open of one file is held: the same file opened again, which must
// wait for it, and another file, which must not.
struct OpensAlongside {
	std::future<Result<data::DatasetInfo>> again, other;
	std::atomic<bool> again_done{false};

	void begin(AppService& service, const fs::path& held, const fs::path& other_file) {
		again = std::async(std::launch::async, [this, &service, held] {
			auto info = service.open_with_progress(held.string(), std::nullopt, silent_progress());
			again_done = true;
			return info;
		});
		other = std::async(std::launch::async, [&service, other_file] {
			return service.open_with_progress(other_file.string(), std::nullopt, silent_progress());
		});
	}
};

class OpenLock : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-open-lock-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		for (const char* name : {"open.csv", "slow.csv", "queued.csv"}) {
			std::ofstream(dir_ / name) << "name,score\nana,1\nbea,2\ncid,3\n" << name << ",4\n";
		}
		service_ = std::make_shared<AppService>(dir_ / "projects");
		// Few task workers: lookups that waited for the import would take
		// them all, and the command that needs no dataset would wait too.
		Runtime::Options options;
		options.task_workers = 2;
		door_ = make_dispatcher(service_, nullptr, command_table(), options);
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	std::string open_through_door(const fs::path& path) {
		auto outcome = call(*door_, "open_dataset", Json{{"path", path.string()}});
		EXPECT_TRUE(outcome.reply) << text_of(outcome);
		return outcome.reply ? (*outcome.reply)["id"].get<std::string>() : "";
	}

	fs::path dir_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(OpenLock, OtherDatasetsAndDatasetFreeCommandsAnswerDuringAnImport) {
	const std::string open_id = open_through_door(dir_ / "open.csv");
	ASSERT_FALSE(open_id.empty());

	PhaseGate gate("import");
	auto slow = std::async(std::launch::async, [&] {
		return service_->open_with_progress((dir_ / "slow.csv").string(), std::nullopt, gate.callback());
	});
	ReleaseOnExit releaser{gate};
	ASSERT_TRUE(gate.wait_reached(std::chrono::minutes(5)));

	// More lookups than task workers, all at once, then the other commands.
	std::vector<std::future<testing::Outcome>> lookups;
	for (int i = 0; i < 8; ++i) {
		lookups.push_back(std::async(std::launch::async, [&] {
			return call(*door_, "get_dataset", Json{{"datasetId", open_id}});
		}));
	}
	const Json page = {{"request",
	                    {{"datasetId", open_id},
	                     {"columns", {"name", "score"}},
	                     {"filters", Json::array()},
	                     {"sorting", Json::array()},
	                     {"offset", 0},
	                     {"limit", 10}}}};
	auto paged = call(*door_, "query_page", page);
	ASSERT_TRUE(paged.answered) << "a page of another dataset waited for the import";
	ASSERT_TRUE(paged.reply) << text_of(paged);
	EXPECT_EQ((*paged.reply)["filteredCount"], 4);
	EXPECT_EQ((*paged.reply)["rows"].size(), 4u);
	for (auto& lookup : lookups) {
		auto outcome = lookup.get();
		ASSERT_TRUE(outcome.answered) << "a lookup waited for the import";
		EXPECT_EQ((*outcome.reply)["id"], open_id);
	}
	auto key = call(*door_, "has_provider_key", Json{{"provider", "nobody"}});
	EXPECT_TRUE(key.answered) << "a command that needs no dataset waited for the import";
	auto last = call(*door_, "get_last_source", Json::object());
	ASSERT_TRUE(last.answered && last.reply) << text_of(last);
	// The import has not ended: the last source is still the first open.
	EXPECT_EQ((*last.reply)["path"], fs::canonical(dir_ / "open.csv").string());
	// The dataset being opened is not registered before its open ends.
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", "ds_x"}})),
	          "error: Abre primero el archivo de datos");

	gate.release();
	auto slow_info = slow.get();
	ASSERT_TRUE(slow_info) << slow_info.error().message;
	EXPECT_EQ(gate.seen(), (std::vector<std::string>{"inspect", "import", "prepare", "restore", "ready"}));
	EXPECT_TRUE(service_->session(slow_info->id));
}

TEST_F(OpenLock, OpensOfOneFileStayOneAtATime) {
	// Futures first: the gate is let go before any of them is waited for.
	std::future<Result<data::DatasetInfo>> slow;
	OpensAlongside alongside;
	PhaseGate gate("import");
	ReleaseOnExit releaser{gate};
	slow = std::async(std::launch::async, [&] {
		return service_->open_with_progress((dir_ / "slow.csv").string(), std::nullopt, gate.callback());
	});
	ASSERT_TRUE(gate.wait_reached(std::chrono::minutes(5)));
	// The same file again waits, and then reuses the session the first open
	// registers instead of opening its database a second time. Another file
	// opens meanwhile.
	alongside.begin(*service_, dir_ / "slow.csv", dir_ / "queued.csv");
	ASSERT_EQ(alongside.other.wait_for(std::chrono::minutes(5)), std::future_status::ready)
	    << "another file's open waited for an import";
	auto second = alongside.other.get();
	ASSERT_TRUE(second) << second.error().message;
	EXPECT_TRUE(service_->session(second->id));
	EXPECT_FALSE(alongside.again_done.load());
	gate.release();
	auto first = slow.get();
	auto third = alongside.again.get();
	ASSERT_TRUE(first && third);
	EXPECT_NE(first->id, second->id);
	EXPECT_EQ(third->id, first->id);
	auto map = lock_store(service_->sessions());
	ASSERT_TRUE(map);
	EXPECT_EQ((*map)->size(), 2u);
}

// Holds an opening that carries an edited file's formulas over until the
// test lets it go.
class CarryOverGate : public Gate {
public:
	CarryOverGate() {
		data::DataStore::set_carry_over_hook([this](const std::string&) {
			std::unique_lock<std::mutex> lock(mutex_);
			hold(lock);
		});
	}
	~CarryOverGate() {
		release();
		data::DataStore::set_carry_over_hook(nullptr);
	}
};

TEST_F(OpenLock, CarryingFormulasOverHoldsOnlyTheEditedFile) {
	const fs::path edited = dir_ / "edited.csv";
	std::ofstream(edited) << "name,score\nana,1\nbea,2\n";
	auto opened = service_->open_with_progress(edited.string(), std::nullopt, silent_progress());
	ASSERT_TRUE(opened) << opened.error().message;
	{
		auto session = service_->session(opened->id);
		ASSERT_TRUE(session);
		auto store = lock_store(*(*session)->store());
		ASSERT_TRUE(store);
		const data::DerivedDefinition doubled{"doubled", "Doubled", "score * 2"};
		auto preview = (**store)->preview_derived_column(doubled, std::nullopt, {});
		ASSERT_TRUE(preview) << preview.error().text();
		ASSERT_TRUE((**store)->create_derived_column(doubled, preview->dataset_revision, preview->fingerprint));
	}
	std::ofstream(edited, std::ios::trunc) << "name,score\nana,1\nbea,2\ncid,3\n";

	// Futures first: the gate is let go before any of them is waited for.
	std::future<Result<data::DatasetInfo>> carrying;
	OpensAlongside alongside;
	std::optional<CarryOverGate> gate(std::in_place);
	carrying = std::async(std::launch::async, [&] {
		return service_->open_with_progress(edited.string(), std::nullopt, silent_progress());
	});
	ASSERT_TRUE(gate->wait_reached(std::chrono::minutes(5)));
	alongside.begin(*service_, edited, dir_ / "open.csv");
	ASSERT_EQ(alongside.other.wait_for(std::chrono::minutes(5)), std::future_status::ready)
	    << "another file's open waited for the carry-over";
	auto other_info = alongside.other.get();
	ASSERT_TRUE(other_info) << other_info.error().message;
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_FALSE(alongside.again_done.load()) << "the same file's open did not wait for the carry-over";
	gate.reset();

	auto carried = carrying.get();
	auto reused = alongside.again.get();
	ASSERT_TRUE(carried && reused);
	EXPECT_NE(carried->id, opened->id);
	EXPECT_EQ(reused->id, carried->id);
	EXPECT_EQ(carried->columns.back().id, "doubled");
	EXPECT_EQ(carried->row_count, std::optional<std::uint64_t>(3));
}

} // namespace
} // namespace murvanto::app
