#pragma once
// A front door over a storage folder of its own whose Gemini host is a
// loopback stand-in, for tests that define enrichments and run them as the
// page does. Each session's engine gets a fixed key, so the keyring stays out.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame/commands.hpp"
#include "app/service/service.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app::testing {

class EnrichmentDoor : public ::testing::Test {
protected:
	// A fresh folder named after `prefix` and the test, with the data file
	// `csv_name` (not yet written) and settings that point Gemini at `gemini_`.
	void make_folder(const std::string& prefix, const std::string& csv_name);
	// A new service and front door over the folder, as at a program's start.
	void start();
	void TearDown() override;

	// The reply as it reaches the page, its members in the order written.
	OrderedJson ok(const std::string& command, Json args);
	// Opens the data file and gives the session's engine a fixed key.
	Json open();
	// The one enrichment these tests run: a greeting per name.
	static Json definition();
	Json plan_all(const std::string& dataset, std::optional<int> concurrency = std::nullopt);
	Json wait_for(const std::string& run, const std::string& state);
	static void wait_idle(const std::shared_ptr<Session>& session);
	// The "greet" cells of the first `rows` rows, as the page reads them.
	Json cells(const std::string& dataset, size_t rows);
	// Opens `csv_` and closes the window at the crash point, through the
	// program's own closing (statements stopped while the open goes on), then
	// starts the program again.
	void open_and_close_at(const char* point);
	// Opens `csv_` in a child process, this test binary run with `child_test`
	// as its only test, that kills itself (SIGKILL) at the crash point
	// ("name#n": at its n-th passing).
	void open_in_child_killed_at(const char* point, const std::string& child_test);

	std::filesystem::path dir_;
	std::filesystem::path csv_;
	enrichment::testing::FakeService gemini_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
	std::vector<std::shared_ptr<Session>> sessions_;
};

// The child's side of `EnrichmentDoor::open_in_child_killed_at`: true when
// this process is such a child (it then opens the file and dies at the
// point), false in an ordinary run.
bool open_as_child_and_die();

} // namespace murvanto::app::testing
