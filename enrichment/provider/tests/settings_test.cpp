/*
 * Checks how service addresses are accepted and where they come from. check_host normalises or
 * refuses a single address, and ServiceHosts::load picks each host from the environment, the
 * settings file or, for Gemini, a default. The tests that load hosts share a fixture that clears
 * the two environment variables first, because values left over from the developer's shell would
 * override the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "enrichment/provider/settings.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment::provider {
namespace {

TEST(CheckHost, AcceptsHttpsAndLoopbackHttpOnly) {
	const std::pair<const char*, const char*> cases[] = {
	    {"https://generativelanguage.googleapis.com", "https://generativelanguage.googleapis.com"},
	    {"https://api.example:8443/", "https://api.example:8443"},
	    {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
	    {"http://localhost:9", "http://localhost:9"},
	    {"http://[::1]:9", "http://[::1]:9"},
	    {"http://api.example", nullptr},
	    {"http://127.0.0.1.example", nullptr},
	    {"ftp://api.example", nullptr},
	    {"https://", nullptr},
	    {"https://api.example/v1", nullptr},
	    {"https://user@api.example", nullptr},
	    {"https://api.example?x=1", nullptr},
	    {"api.example", nullptr},
	};
	for (const auto& [value, expected] : cases) {
		auto got = check_host(value, "MURVANTO_BRISQ_HOST");
		if (expected) {
			ASSERT_TRUE(got) << value;
			EXPECT_EQ(*got, expected);
		} else {
			ASSERT_FALSE(got) << value;
			EXPECT_EQ(got.error().text(), "El ajuste MURVANTO_BRISQ_HOST no es una dirección https válida");
		}
	}
}

class HostSettings : public ::testing::Test {
protected:
	void SetUp() override {
		for (const char* name : {kGeminiHostVariable, kBrisqHostVariable}) {
			if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
			unsetenv(name);
		}
	}
	// Both variables are cleared before the saved ones return, so a value set by a test does not
	// survive when the variable was absent at the start.
	void TearDown() override {
		unsetenv(kGeminiHostVariable);
		unsetenv(kBrisqHostVariable);
		for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
	}
	std::filesystem::path write_settings(const std::string& text) {
		auto path = dir.path() / "settings.json";
		// The temporary stream closes at the end of this statement, so the text is on disk before
		// load opens the file. A second call overwrites the same file.
		std::ofstream(path) << text;
		return path;
	}
	std::vector<std::pair<std::string, std::string>> saved;
	testing::TempDir dir;
};

// Each host carries its own result: a missing Brisq address must not stop Gemini from being used
// with its default.
TEST_F(HostSettings, DefaultsAndMissingBrisqHost) {
	auto hosts = ServiceHosts::load(dir.path() / "absent.json");
	ASSERT_TRUE(hosts.gemini);
	EXPECT_EQ(*hosts.gemini, kGeminiDefaultHost);
	ASSERT_FALSE(hosts.brisq);
	EXPECT_EQ(hosts.brisq.error().text(),
	          "Falta la dirección del servicio: define MURVANTO_BRISQ_HOST o \"brisqHost\" en el archivo de ajustes");
}

TEST_F(HostSettings, FileAndEnvironment) {
	auto file = write_settings(R"({"geminiHost":"https://g.example","brisqHost":"https://b.example/"})");
	auto from_file = ServiceHosts::load(file);
	EXPECT_EQ(from_file.gemini.value_or(""), "https://g.example");
	EXPECT_EQ(from_file.brisq.value_or(""), "https://b.example");
	setenv(kBrisqHostVariable, "http://127.0.0.1:5000", 1);
	auto overridden = ServiceHosts::load(file);
	EXPECT_EQ(overridden.brisq.value_or(""), "http://127.0.0.1:5000");
	// The Brisq variable is still set at this point, so the check looks at Gemini, which has no
	// variable and depends on the broken file.
	auto broken = ServiceHosts::load(write_settings("{nope"));
	ASSERT_FALSE(broken.gemini);
	EXPECT_EQ(broken.gemini.error().text(), "El archivo de ajustes no es un objeto JSON válido");
}

} // namespace
} // namespace murvanto::enrichment::provider
