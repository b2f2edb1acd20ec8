// A program killed during the first open of a large CSV leaves the dataset's
// cache database half-made beside its opening mark: the next start removes
// both, and the file then opens as at first. Complete datasets stay, and so
// does a first open another running program is making, which then finishes.
#include "app/frame/startup.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/crash_points.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildStorage = "MV_UNFINISHED_CHILD_STORAGE";
constexpr const char* kChildFile = "MV_UNFINISHED_CHILD_FILE";
constexpr const char* kChildEnd = "MV_UNFINISHED_CHILD_END";
constexpr const char* kChildPipes = "MV_UNFINISHED_CHILD_PIPES";
constexpr int kRows = 300000;

fs::path fresh_dir(const std::string& name) {
	auto dir = fs::temp_directory_path() / ("mv-unfinished-" + std::to_string(::getpid()) + "-" + name);
	fs::remove_all(dir);
	fs::create_directories(dir);
	return dir;
}

// Rows of several types, so the import writes each kind of column: about
// 13 MB, a cache of several of the engine's row groups.
void write_large_csv(const fs::path& path) {
	std::ofstream out(path);
	out << "id,name,score,day,flag\n";
	for (int row = 0; row < kRows; ++row) {
		out << row << ",name " << (static_cast<long long>(row) * 7919) % 100003 << "," << (row % 1000) / 8.0 << ",2024-"
		    << (row % 12 + 1) << "-" << (row % 28 + 1) << "," << (row % 3 == 0 ? "true" : "false") << "\n";
	}
}

// The files of the storage folder that belong to a dataset (its database,
// log, spill folder and opening mark), by name.
std::set<std::string> dataset_files(const fs::path& storage) {
	std::set<std::string> names;
	for (const auto& entry : fs::directory_iterator(storage)) {
		const std::string name = entry.path().filename().native();
		if (name.starts_with("ds_")) names.insert(name);
	}
	return names;
}

std::set<std::string> minus(const std::set<std::string>& all, const std::set<std::string>& kept) {
	std::set<std::string> out;
	for (const auto& name : all) {
		if (!kept.contains(name)) out.insert(name);
	}
	return out;
}

ino_t inode_of(const fs::path& path) {
	struct stat st {};
	return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Opened {
	std::optional<std::uint64_t> rows;
	bool imported = false;
	std::string error;
};

Opened open_in(AppService& service, const fs::path& file) {
	Opened out;
	auto info = service.open_with_progress(file.string(), std::nullopt, [&](std::string_view phase) {
		if (phase == "import") out.imported = true;
	});
	if (info) {
		out.rows = info->row_count;
	} else {
		out.error = info.error().text();
	}
	return out;
}

// Runs this test binary as a child that opens `file` with `storage` as the
// program's storage and ends as `end` says: "point name" or "point name#n"
// kills it (SIGKILL) at that crash point's n-th passing, "bytes n" lets it
// write files of n bytes at most (the system kills it with SIGXFSZ when the
// open writes past them), "pause name" stops it at the crash point until a
// byte arrives on `pipes` (after it sent one). Answers its pid.
pid_t start_child(const fs::path& storage, const fs::path& file, const std::string& end, const std::string& pipes = "") {
	::setenv(kChildStorage, storage.c_str(), 1);
	::setenv(kChildFile, file.c_str(), 1);
	::setenv(kChildEnd, end.c_str(), 1);
	::setenv(kChildPipes, pipes.c_str(), 1);
	std::string self = fs::read_symlink("/proc/self/exe").string();
	std::string filter = "--gtest_filter=UnfinishedOpenChild.OpensTheFileAndEnds";
	char* argv[] = {self.data(), filter.data(), nullptr};
	pid_t child = 0;
	const int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
	for (const char* name : {kChildStorage, kChildFile, kChildEnd, kChildPipes}) ::unsetenv(name);
	EXPECT_EQ(spawned, 0);
	return spawned == 0 ? child : -1;
}

int wait_for(pid_t child) {
	int status = 0;
	while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	return status;
}

// The child's side.
TEST(UnfinishedOpenChild, OpensTheFileAndEnds) {
	const char* storage = std::getenv(kChildStorage);
	if (!storage || !*storage) GTEST_SKIP() << "only run as the child of the unfinished open tests";
	const std::string end = std::getenv(kChildEnd);
	if (end.starts_with("bytes ")) {
		const rlim_t bytes = std::stoull(end.substr(6));
		const rlimit size{bytes, bytes};
		const rlimit no_core{0, 0};
		::setrlimit(RLIMIT_CORE, &no_core);
		// The limit holds for every file written: output sent to a file
		// would meet it before the open does.
		const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
		::dup2(nowhere, STDOUT_FILENO);
		::dup2(nowhere, STDERR_FILENO);
		::setrlimit(RLIMIT_FSIZE, &size);
	} else {
		const bool pause = end.starts_with("pause ");
		std::string point = pause ? end.substr(6) : end;
		int passing = 1;
		if (auto mark = point.rfind('#'); mark != std::string::npos) {
			passing = std::atoi(point.c_str() + mark + 1);
			point.resize(mark);
		}
		int from_parent = -1;
		int to_parent = -1;
		if (pause) std::sscanf(std::getenv(kChildPipes), "%d,%d", &from_parent, &to_parent);
		auto passed = std::make_shared<std::atomic<int>>(0);
		set_crash_point_hook([=](std::string_view reached) {
			if (reached != point || ++*passed != passing) return;
			if (!pause) ::kill(::getpid(), SIGKILL);
			char byte = 1;
			if (::write(to_parent, &byte, 1) != 1 || ::read(from_parent, &byte, 1) != 1) ::_exit(4);
		});
	}
	AppService service(storage);
	auto opened = service.open_with_progress(std::getenv(kChildFile), std::nullopt, [](std::string_view) {});
	::_exit(opened ? 0 : 3);
}

class UnfinishedOpen : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fresh_dir(info->name());
		paths_ = {dir_ / "data", dir_ / "resources"};
		storage_ = dir_ / "data" / "projects";
		large_ = dir_ / "large.csv";
		write_large_csv(large_);
		// A dataset opened whole before, as a complete one among the leftovers.
		std::ofstream(dir_ / "done.csv") << "a,b\n1,x\n2,y\n";
		auto service = setup(paths_);
		ASSERT_TRUE(service) << service.error().text();
		ASSERT_EQ(open_in(**service, dir_ / "done.csv").rows, std::optional<std::uint64_t>(2));
		complete_ = dataset_files(storage_);
		for (const auto& name : complete_) {
			if (name.ends_with(".duckdb")) complete_database_ = storage_ / name;
		}
		ASSERT_FALSE(complete_database_.empty());
		complete_inode_ = inode_of(complete_database_);
	}
	void TearDown() override { fs::remove_all(dir_); }

	// The files of the large file's dataset.
	std::set<std::string> large_files() { return minus(dataset_files(storage_), complete_); }

	void expect_complete_dataset_kept() {
		EXPECT_EQ(inode_of(complete_database_), complete_inode_) << "the complete dataset's database went";
	}

	fs::path dir_;
	StartupPaths paths_;
	fs::path storage_;
	fs::path large_;
	std::set<std::string> complete_;
	fs::path complete_database_;
	ino_t complete_inode_ = 0;
};

// Killed at every step of the open up to its import's commit, and where the
// engine writes the database (a file size it may not pass: the header, the
// first blocks, the table's row groups, the log at the commit), the program
// leaves its half-made files. The next start removes them, and the file then
// opens whole; without a start in between, the next open of the file removes
// them itself and imports the file afresh.
TEST_F(UnfinishedOpen, WhatAKilledFirstOpenLeftIsRemovedAndTheFileOpensWhole) {
	enum class Next { Start, Open };
	const std::vector<std::pair<std::string, Next>> cases = {
	    {"opening mark made", Next::Start},     {"cache database opened", Next::Start},
	    {"source import begun", Next::Start},   {"source import written", Next::Start},
	    {"source import committed", Next::Start}, {"bytes 8192", Next::Start},
	    {"bytes 65536", Next::Start},           {"bytes 1048576", Next::Start},
	    {"bytes 4194304", Next::Start},         {"bytes 8388608", Next::Start},
	    {"source import written", Next::Open},  {"bytes 8388608", Next::Open},
	};
	for (const auto& [end, next] : cases) {
		SCOPED_TRACE("ended at " + end + (next == Next::Start ? ", then a start" : ", then an open"));
		const pid_t child = start_child(storage_, large_, end);
		ASSERT_GT(child, 0);
		const int status = wait_for(child);
		ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed: it ended with " << WEXITSTATUS(status);
		// The test kills where there are files to leave.
		EXPECT_NE(large_files(), std::set<std::string>{});

		std::shared_ptr<AppService> service;
		if (next == Next::Start) {
			auto started = setup(paths_);
			ASSERT_TRUE(started) << started.error().text();
			service = *started;
			EXPECT_EQ(large_files(), std::set<std::string>{}) << "left after the next start";
		} else {
			service = std::make_shared<AppService>(storage_);
		}
		expect_complete_dataset_kept();
		const Opened later = open_in(*service, large_);
		EXPECT_EQ(later.rows, std::optional<std::uint64_t>(kRows)) << later.error;
		EXPECT_TRUE(later.imported);
		for (const auto& name : large_files()) EXPECT_FALSE(name.ends_with(".opening")) << name;
		service.reset();
		// The next round's open is a first one again.
		for (const auto& name : large_files()) fs::remove_all(storage_ / name);
	}
}

// A program that starts while another is in the middle of a first open
// leaves that open's files alone: the open finishes, and its dataset is
// complete for the next open, which imports nothing.
TEST_F(UnfinishedOpen, AFirstOpenAnotherProgramIsMakingStays) {
	int to_child[2];
	int from_child[2];
	ASSERT_EQ(::pipe(to_child), 0);
	ASSERT_EQ(::pipe(from_child), 0);
	const std::string pipes = std::to_string(to_child[0]) + "," + std::to_string(from_child[1]);
	const pid_t child = start_child(storage_, large_, "pause source import written", pipes);
	ASSERT_GT(child, 0);
	::close(to_child[0]);
	::close(from_child[1]);
	char byte = 0;
	ASSERT_EQ(::read(from_child[0], &byte, 1), 1) << "the child never reached the point";
	const std::set<std::string> making = large_files();
	EXPECT_NE(making, std::set<std::string>{});

	auto service = setup(paths_);
	ASSERT_TRUE(service) << service.error().text();
	EXPECT_EQ(large_files(), making);
	expect_complete_dataset_kept();

	ASSERT_EQ(::write(to_child[1], &byte, 1), 1);
	::close(to_child[1]);
	::close(from_child[0]);
	const int status = wait_for(child);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's open did not finish";
	for (const auto& name : large_files()) EXPECT_FALSE(name.ends_with(".opening")) << name;

	service = setup(paths_);
	ASSERT_TRUE(service) << service.error().text();
	const Opened later = open_in(**service, large_);
	EXPECT_EQ(later.rows, std::optional<std::uint64_t>(kRows)) << later.error;
	EXPECT_FALSE(later.imported);
}

} // namespace
} // namespace murvanto::app
