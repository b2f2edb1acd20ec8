// The requests the front-end's chart builder writes for every kind of chart
// (replayed from the fixture its tests keep current) go through `query_plot`
// on a real dataset with the same columns, and each is answered with rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "app/commands/plot_commands.hpp"
#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_file;
using testing::text_of;
using testing::write_file;

// Months across a year boundary and a leap day; a missing city and score.
constexpr const char* kPeople =
    "city,score,amount,day,member,note\n"
    "Lima,10,1.5,2023-11-05,true,a\n"
    "Quito,20,2.5,2023-12-31,false,b\n"
    "Lima,30,-3.5,2024-01-01,true,a\n"
    "Cusco,40,4.5,2024-02-29,false,c\n"
    "Lima,,5.5,2024-03-10,true,a\n"
    ",60,6.5,2024-03-11,false,b\n"
    "Quito,70,7.5,2024-04-01,true,a\n"
    "Lima,80,8.5,2024-05-20,false,c\n";

TEST(ChartRequests, EveryKindIsAnswered) {
	const fs::path dir = fs::temp_directory_path() / ("mv-chart-requests-" + std::to_string(::getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir);
	write_file(dir / "people.csv", kPeople);
	auto service = std::make_shared<AppService>(dir / "projects");
	auto door = make_dispatcher(service, nullptr, command_table());
	auto opened = call(*door, "open_dataset", Json{{"path", (dir / "people.csv").string()}, {"sheet", nullptr}});
	ASSERT_TRUE(opened.reply) << text_of(opened);

	// The kinds the front-end's fixture columns were given.
	std::map<std::string, std::string> kinds;
	for (const auto& column : (*opened.reply)["columns"]) kinds[column["id"]] = column["kind"];
	const std::map<std::string, std::string> expected = {{"city", "categorical"}, {"score", "numeric"},
	                                                     {"amount", "numeric"},    {"day", "date"},
	                                                     {"member", "boolean"}};
	for (const auto& [id, kind] : expected) EXPECT_EQ(kinds[id], kind) << id;

	const Json fixture = Json::parse(read_file(MURVANTO_CHART_REQUESTS));
	ASSERT_GE(fixture.size(), 20u);
	for (const auto& entry : fixture) {
		Json request = entry["query"];
		request["datasetId"] = (*opened.reply)["id"];
		auto outcome = call(*door, "query_plot", Json{{"request", request}});
		ASSERT_TRUE(outcome.reply) << entry["name"] << ": " << text_of(outcome);
		EXPECT_FALSE((*outcome.reply)["rows"].empty()) << entry["name"];
		EXPECT_EQ((*outcome.reply)["datasetRevision"], (*opened.reply)["revision"]) << entry["name"];
	}
	door.reset();
	service.reset();
	fs::remove_all(dir);
}

}  // namespace
}  // namespace murvanto::app
