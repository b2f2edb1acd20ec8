#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.hpp"

namespace murvanto {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
	void SetUp() override {
		dir_ = fs::temp_directory_path() / ("mv-atomic-" + std::to_string(::getpid()) + "-" +
		                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_);
	}
	void TearDown() override { fs::remove_all(dir_); }

	static std::string read(const fs::path& p) {
		std::ifstream in(p, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

	fs::path dir_;
};

TEST_F(AtomicFileTest, ReplaceWritesWholeFileAndLeavesNoTemporary) {
	auto dest = dir_ / "a.json";
	ASSERT_TRUE(write_file_atomic(dest, "one"));
	ASSERT_TRUE(write_file_atomic(dest, "two"));
	EXPECT_EQ(read(dest), "two");
	EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, NoReplaceKeepsTheExistingFile) {
	auto dest = dir_ / "out.csv";
	ASSERT_TRUE(write_file_atomic_no_replace(dest, "first"));
	auto second = write_file_atomic_no_replace(dest, "second");
	ASSERT_FALSE(second);
	EXPECT_EQ(second.error().kind, ErrorKind::Io);
	EXPECT_EQ(second.error().message, "File exists (os error 17)");
	EXPECT_EQ(read(dest), "first");
	EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, TemporaryFileIsOwnerOnlyAndRemovedWhenDropped) {
	fs::path seen;
	{
		auto temp = TempFile::create_in(dir_);
		ASSERT_TRUE(temp);
		seen = temp->path();
		EXPECT_EQ(seen.filename().string().rfind(".tmp", 0), 0u);
		EXPECT_EQ(seen.filename().string().size(), 10u);
		struct stat st {};
		ASSERT_EQ(::stat(seen.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0600u);
	}
	EXPECT_FALSE(fs::exists(seen));
}

TEST_F(AtomicFileTest, MissingFolderIsAnOsError) {
	auto result = write_file_atomic(dir_ / "nope" / "x", "data");
	ASSERT_FALSE(result);
	EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

TEST_F(AtomicFileTest, WriteViaFixedTemporaryName) {
	ASSERT_TRUE(write_file_via(dir_ / "last-source.tmp", dir_ / "last-source.json", "{}"));
	EXPECT_EQ(read(dir_ / "last-source.json"), "{}");
	EXPECT_FALSE(fs::exists(dir_ / "last-source.tmp"));
}

} // namespace
} // namespace murvanto
