#include "app/frame/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
	auto dir = fs::temp_directory_path() / ("mv-startup-" + std::to_string(::getpid()) + "-" + name);
	fs::remove_all(dir);
	return dir;
}

TEST(Startup, SetupCreatesTheStorageAndPointsAtTheExtension) {
	auto dir = fresh_dir("create");
	for (int attempt = 0; attempt < 2; ++attempt) { // an existing directory is no error
		auto service = setup({dir / "data", dir / "resources"});
		ASSERT_TRUE(service) << service.error().message;
		EXPECT_TRUE(fs::is_directory(dir / "data" / "projects"));
		EXPECT_EQ((*service)->storage_dir(), dir / "data" / "projects");
		// Only a path: the file need not exist.
		ASSERT_TRUE((*service)->extension_path());
		EXPECT_EQ(*(*service)->extension_path(),
		          dir / "resources" / "httpfs" / "linux_amd64" / "httpfs.duckdb_extension");
	}
	fs::remove_all(dir);
}

TEST(Startup, SetupFailsWithTheSystemsSentence) {
	auto dir = fresh_dir("blocked");
	fs::create_directories(dir);
	std::ofstream(dir / "data") << "a file where the directory should be";
	auto service = setup({dir / "data", dir / "resources"});
	ASSERT_FALSE(service);
	EXPECT_NE(service.error().message.find("(os error"), std::string::npos) << service.error().message;
	fs::remove_all(dir);
}

TEST(Startup, DefaultPathsFollowTheBaseDirectoryRules) {
	const char* saved_xdg = std::getenv("XDG_DATA_HOME");
	const char* saved_home = std::getenv("HOME");
	std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
	::setenv("HOME", "/home/ana", 1);
	::setenv("XDG_DATA_HOME", "/srv/data", 1);
	auto paths = default_paths("/opt/murvanto/bin/murvanto");
	EXPECT_EQ(paths.data_dir, fs::path("/srv/data/com.orbisfield.murvanto"));
	EXPECT_EQ(paths.resource_dir, fs::path("/opt/murvanto/bin"));
	for (const char* ignored : {"", "relative/dir"}) {
		::setenv("XDG_DATA_HOME", ignored, 1);
		EXPECT_EQ(default_paths("/x/murvanto").data_dir, fs::path("/home/ana/.local/share/com.orbisfield.murvanto"));
	}
	::unsetenv("XDG_DATA_HOME");
	EXPECT_EQ(default_paths("/x/murvanto").data_dir, fs::path("/home/ana/.local/share/com.orbisfield.murvanto"));
	if (saved_xdg) ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
	if (saved_home) ::setenv("HOME", home.c_str(), 1);
	else ::unsetenv("HOME");
}

} // namespace
} // namespace murvanto::app
