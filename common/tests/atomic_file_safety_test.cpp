// The fixed-name temporary write never follows a link nor truncates another
// file; temporary files take the mode they are asked for, less the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.hpp"

namespace murvanto {
namespace {

namespace fs = std::filesystem;

class AtomicFileSafety : public ::testing::Test {
protected:
	void SetUp() override {
		dir_ = fs::temp_directory_path() / ("mv-atomic-safety-" + std::to_string(::getpid()) + "-" +
		                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_);
		victim_ = dir_ / "victim.txt";
		std::ofstream(victim_) << "keep me";
	}
	void TearDown() override { fs::remove_all(dir_); }

	static std::string read(const fs::path& p) {
		std::ifstream in(p, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	static unsigned mode_of(const fs::path& p) {
		struct stat st {};
		EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
		return st.st_mode & 07777;
	}

	fs::path dir_;
	fs::path victim_;
};

TEST_F(AtomicFileSafety, WhateverHoldsTheTemporaryNameIsReplacedNotWrittenThrough) {
	const fs::path tmp = dir_ / "state.tmp";
	const fs::path dest = dir_ / "state.json";
	using Plant = void (*)(const fs::path& tmp, const fs::path& victim);
	const std::pair<const char*, Plant> cases[] = {
	    {"nothing", [](const fs::path&, const fs::path&) {}},
	    {"a leftover of an earlier run", [](const fs::path& t, const fs::path&) { std::ofstream(t) << "old"; }},
	    {"a symbolic link to another file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
	    {"a dangling symbolic link",
	     [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.parent_path() / "nowhere", t); }},
	    {"a hard link to another file", [](const fs::path& t, const fs::path& v) { fs::create_hard_link(v, t); }},
	};
	int round = 0;
	for (const auto& [name, plant] : cases) {
		plant(tmp, victim_);
		const std::string text = "{\"round\":" + std::to_string(++round) + "}";
		ASSERT_TRUE(write_file_via(tmp, dest, text)) << name;
		EXPECT_EQ(read(dest), text) << name;
		EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << name;
		EXPECT_EQ(read(victim_), "keep me") << name;
		EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << name;
		EXPECT_FALSE(fs::is_symlink(dest)) << name;
	}
}

TEST_F(AtomicFileSafety, TemporaryFilesTakeTheirModeLessTheUmask) {
	struct Case {
		mode_t umask;
		unsigned asked;
		unsigned expected;
	};
	const Case cases[] = {{022, 0666, 0644}, {027, 0666, 0640}, {077, 0666, 0600}, {0, 0600, 0600}, {022, 0600, 0600}};
	for (const auto& c : cases) {
		const mode_t previous = ::umask(c.umask);
		auto temp = TempFile::create_in(dir_, c.asked);
		::umask(previous);
		ASSERT_TRUE(temp) << temp.error().message;
		EXPECT_EQ(mode_of(temp->path()), c.expected) << std::oct << c.umask << " " << c.asked;
	}
	// The plain form and the synced writes stay owner-only.
	const mode_t previous = ::umask(0);
	ASSERT_TRUE(write_file_atomic(dir_ / "project.json", "{}"));
	ASSERT_TRUE(write_file_atomic_no_replace(dir_ / "other.json", "{}"));
	::umask(previous);
	EXPECT_EQ(mode_of(dir_ / "project.json"), 0600u);
	EXPECT_EQ(mode_of(dir_ / "other.json"), 0600u);
}

TEST_F(AtomicFileSafety, FoldersAreSyncedAndAMissingOneIsReported) {
	EXPECT_TRUE(sync_directory(dir_));
	EXPECT_TRUE(sync_directory(""));
	auto missing = sync_directory(dir_ / "missing");
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
	// A write whose folder is synced after the rename still answers success.
	ASSERT_TRUE(write_file_atomic(dir_ / "synced.json", "[]"));
	EXPECT_EQ(read(dir_ / "synced.json"), "[]");
}

} // namespace
} // namespace murvanto
