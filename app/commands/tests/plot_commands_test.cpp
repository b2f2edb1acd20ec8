// The chart commands through the front door on a real CSV and store: chart
// queries in both modes, and chart exports with their limits, encodings and
// never-replace publication.
#include "app/commands/plot_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/commands/export_commands.hpp"
#include "app/frame/commands.hpp"
#include "app/service/file_access.hpp"
#include "app/testing/test_calls.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_file;
using testing::text_of;
using testing::write_file;

// Eleven bytes: its Base64 text ends in padding.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHD";

// Each test gets its own folder, service and dispatcher, with people.csv already open. The tests
// then send commands through door_ and check the reply or the refusal text, so the whole path from
// JSON arguments to answer is covered.
class PlotCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		// The process id and test name keep tests running side by side out of each other's
		// folders. A leftover with the same name is removed first, so old exports cannot make a
		// destination look taken.
		dir_ = fs::temp_directory_path() / ("mv-plot-commands-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "data");
		fs::create_directories(dir_ / "out");
		// The fifth row has no score on purpose: it still counts as a row, but it cannot be drawn
		// as a point or enter a mean.
		write_file(dir_ / "data" / "people.csv",
		           "id,score,city\n1,10,Lima\n2,20,Quito\n3,30,Lima\n4,40,Cusco\n5,,Lima\n");
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
		auto opened =
		    call(*door_, "open_dataset", Json{{"path", (dir_ / "data" / "people.csv").string()}, {"sheet", nullptr}});
		// A fatal failure here makes GoogleTest skip the test body but still run TearDown, so no
		// test goes on with an empty dataset id.
		ASSERT_TRUE(opened.reply) << text_of(opened);
		id_ = (*opened.reply)["id"];
		revision_ = (*opened.reply)["revision"];
	}
	void TearDown() override {
		// The fixture lets go of the dispatcher and the service before deleting the folder they
		// work in.
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	// Starts from a complete request and replaces whole members with the given ones. The defaults
	// hold no measure, so an aggregate request must bring its own: plot({}) by itself is refused.
	Json plot(Json members) const {
		Json request = {{"datasetId", id_}, {"filters", Json::array()}, {"mode", "aggregate"},
		                {"dimensions", Json::array()}, {"measures", Json::array()}, {"limit", 100}};
		for (auto& [key, value] : members.items()) request[key] = value;
		return Json{{"request", request}};
	}
	Json chart(const fs::path& path, const std::string& format, const std::string& encoding,
	           const std::string& content) const {
		return Json{{"request",
		             {{"path", path.string()}, {"format", format}, {"encoding", encoding}, {"content", content},
		              {"name", "Chart"}}}};
	}
	void expect_no_staging() const { EXPECT_TRUE(testing::staging_leftovers(dir_ / "projects").empty()); }

	fs::path dir_;
	std::string id_;
	std::string revision_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(PlotCommands, AggregateQueryAnswersChartRows) {
	// The filter id >= 2 leaves four of five rows: Quito 20, Lima 30, Cusco 40 and Lima without a
	// score. Lima therefore counts 2 while its mean is 30.0 over the one score present; without
	// the filter the mean would be 20.0.
	auto outcome = call(*door_, "query_plot",
	                    plot({{"dimensions", Json::array({{{"column", "city"}, {"binning", "exact"}}})},
	                          {"measures", Json::array({{{"column", "score"}, {"stat", "mean"}}, {{"stat", "count"}}})},
	                          // Ties in the count keep the natural order, in the same direction.
	                          {"sort", "count"},
	                          {"descending", true},
	                          {"filters", Json::array({{{"kind", "numeric"}, {"column", "id"}, {"min", 2}}})}}));
	ASSERT_TRUE(outcome.reply) << text_of(outcome);
	// The whole text is compared, which also fixes the member order and the fact that measures
	// travel as strings. Only the revision is spliced in, from the reply that opened the file.
	EXPECT_EQ(text_of(outcome),
	          R"({"rows":[)"
	          R"({"d0":"Lima","d0End":null,"d0EndInclusive":false,"d0StartExclusive":false,"m0":"30.0","m1":"2"},)"
	          R"({"d0":"Quito","d0End":null,"d0EndInclusive":false,"d0StartExclusive":false,"m0":"20.0","m1":"1"},)"
	          R"({"d0":"Cusco","d0End":null,"d0EndInclusive":false,"d0StartExclusive":false,"m0":"40.0","m1":"1"}],)"
	          R"("matchedRows":4,"totalRows":5,"plottedRows":4,"truncated":false,"datasetRevision":")" +
	              revision_ + R"(","selectionMethod":"allGroups"})");
}

TEST_F(PlotCommands, PointsQueryAnswersStatistics) {
	auto outcome = call(*door_, "query_plot", plot({{"mode", "points"}, {"pointColumns", {"id", "score", "city"}}}));
	ASSERT_TRUE(outcome.reply) << text_of(outcome);
	const Json& reply = *outcome.reply;
	// The row without a score is left out, so 4 of the 5 rows are plotted.
	EXPECT_EQ(reply["plottedRows"], 4);
	EXPECT_EQ(reply["rows"].size(), 4u);
	// d0, d1 and d2 follow the order of pointColumns, here id, score and city.
	EXPECT_EQ(reply["rows"][0], Json::parse(R"({"id":"0","d0":"1","d1":"10","d2":"Lima"})"));
	EXPECT_EQ(reply["selectionMethod"], "allPoints");
	// Every plotted score is ten times its id, which gives a slope of 10 and a correlation of 1.
	// The correlation is compared with a tolerance because it is a floating-point result.
	EXPECT_EQ(reply["statistics"]["slope"], 10.0);
	EXPECT_NEAR(reply["statistics"]["correlation"].get<double>(), 1.0, 1e-12);
}

TEST_F(PlotCommands, RefusalsReachTheFrontEndUnchanged) {
	// This request has no measure either, so the answer also shows that the limit is checked
	// before the measures.
	EXPECT_EQ(text_of(call(*door_, "query_plot", plot({{"limit", 20000}}))),
	          "error: Plot limit must be between 1 and 10000");
	EXPECT_EQ(text_of(call(*door_, "query_plot", plot({}))), "error: At least one measure is required");
	// A negative limit fails while the arguments are being read, so the message names the argument
	// and its type instead of the range 1 to 10000.
	EXPECT_EQ(text_of(call(*door_, "query_plot", plot({{"limit", -1}}))),
	          "error: invalid args `request` for command `query_plot`: invalid value: integer `-1`, expected u32");
	// The measures are missing here as well; the unknown dataset is reported first.
	EXPECT_EQ(text_of(call(*door_, "query_plot", plot({{"datasetId", "ds_missing"}}))),
	          "error: Abre primero el archivo de datos");
	auto filter = call(*door_, "query_plot",
	                   plot({{"measures", Json::array({{{"stat", "count"}}})},
	                         {"filters", Json::array({{{"kind", "numeric"}, {"column", "nope"}, {"min", 2}}})}}));
	EXPECT_FALSE(filter.reply);
	// The request's own checks come before the filters are turned into SQL
	// and counted: a limit out of range is named even beside a bad filter.
	EXPECT_EQ(text_of(call(*door_, "query_plot",
	                       plot({{"limit", 20000},
	                             {"measures", Json::array({{{"stat", "count"}}})},
	                             {"filters", Json::array({{{"kind", "numeric"}, {"column", "nope"}, {"min", 2}}})}}))),
	          "error: Plot limit must be between 1 and 10000");
	// Each of the 257 filters names a column that does not exist, yet the answer is about their
	// number: they are counted before any column is looked up.
	Json many = Json::array();
	for (int i = 0; i < 257; ++i) many.push_back({{"kind", "numeric"}, {"column", "nope"}, {"min", i}});
	EXPECT_EQ(text_of(call(*door_, "query_plot",
	                       plot({{"measures", Json::array({{{"stat", "count"}}})}, {"filters", many}}))),
	          "error: Too many plot fields");
}

TEST_F(PlotCommands, ExportWritesEachFormat) {
	struct Case {
		const char* name;
		const char* format;
		const char* encoding;
		std::string content;
		std::string written;
	};
	// An empty SVG is accepted and writes an empty file, while empty PNG content is refused in the
	// next test. kPng stops three bytes after the signature and is still accepted, so a complete
	// image is not required.
	const Case cases[] = {
	    {"chart.svg", "svg", "utf8", "<svg>ñ</svg>", "<svg>ñ</svg>"},
	    {"empty.svg", "svg", "utf8", "", ""},
	    {"chart.csv", "csv", "utf8", "a,b\n1,2\n", "a,b\n1,2\n"},
	    {"chart.png", "png", "base64", base64_encode(kPng), kPng},
	};
	for (const auto& c : cases) {
		const fs::path out = dir_ / "out" / c.name;
		auto outcome = call(*door_, "export_plot", chart(out, c.format, c.encoding, c.content));
		ASSERT_TRUE(outcome.reply) << c.name << ": " << text_of(outcome);
		// The reply is the destination path itself, as a bare JSON string.
		EXPECT_EQ(*outcome.reply, Json(out.string()));
		EXPECT_EQ(read_file(out), c.written) << c.name;
	}
	expect_no_staging();
}

TEST_F(PlotCommands, ExportRefusesBadContentAndTakenNames) {
	// The length is given because the data holds a zero byte; without it the string would end
	// after four bytes. The Base64 is valid, so only the missing PNG signature can cause the
	// refusal.
	const std::string jpeg = base64_encode(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
	std::string unpadded = base64_encode(kPng);
	while (unpadded.back() == '=') unpadded.pop_back();
	// Eleven bytes encode to 16 characters ending in one "=", so the stripped text has 15. If
	// there had been no padding to strip, the case below would send valid content.
	ASSERT_NE(unpadded, base64_encode(kPng));
	const fs::path out = dir_ / "out" / "x";
	struct Case {
		const char* format;
		const char* encoding;
		std::string content;
		std::string_view message;
	};
	// In the last three cases the content is valid Base64, so the refusal comes from the pairing
	// of format and encoding: PNG takes only base64, CSV and SVG only utf8.
	const Case cases[] = {
	    {"png", "base64", "", plot_commands::kBadPng},
	    {"png", "base64", unpadded, plot_commands::kBadPng},
	    {"png", "base64", jpeg, plot_commands::kBadPng},
	    {"png", "base64", "not base64!", plot_commands::kBadPng},
	    {"png", "utf8", base64_encode(kPng), plot_commands::kWrongEncoding},
	    {"csv", "base64", "YQ==", plot_commands::kWrongEncoding},
	    {"svg", "base64", "YQ==", plot_commands::kWrongEncoding},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(text_of(call(*door_, "export_plot", chart(out, c.format, c.encoding, c.content))),
		          "error: " + std::string(c.message))
		    << c.format << " " << c.content;
	}
	// All the refused cases share this destination, so one check covers them.
	EXPECT_FALSE(fs::exists(out));

	const fs::path taken = dir_ / "out" / "taken.svg";
	write_file(taken, "keep me");
	// An ordinary existence check follows links and reports a dangling one as absent. It must
	// still count as taken, or the export would replace the link or write through it.
	const fs::path dangling = dir_ / "out" / "dangling.svg";
	fs::create_symlink(dir_ / "out" / "nowhere", dangling);
	for (const auto& path : {taken, dangling}) {
		EXPECT_EQ(text_of(call(*door_, "export_plot", chart(path, "svg", "utf8", "<svg/>"))),
		          "error: " + std::string(file_export::kDestinationTaken));
	}
	EXPECT_EQ(read_file(taken), "keep me");
	EXPECT_TRUE(fs::is_symlink(dangling));
	// Joining an empty name leaves a path that ends in a separator and so has no file name.
	EXPECT_EQ(text_of(call(*door_, "export_plot", chart(dir_ / "out" / "", "svg", "utf8", "<svg/>"))),
	          "error: " + std::string(file_export::kBadDestination));
	expect_no_staging();
}

TEST(PlotExportBytes, SizeCaps) {
	using plot_commands::export_bytes;
	const auto request = [](wire::ChartFormat format, wire::ChartEncoding encoding, std::string content) {
		return wire::ExportPlot{"/unused", format, encoding, std::move(content)};
	};
	// Exactly 70,000,000 bytes of content pass the first cap (and meet the encoding check).
	auto at_cap = export_bytes(request(wire::ChartFormat::Png, wire::ChartEncoding::Utf8,
	                                   std::string(plot_commands::kMaxContentBytes, 'A')));
	// PNG with utf8 is a pairing that is refused after the size check, so this message proves the
	// content got past the first cap without any decoding.
	EXPECT_EQ(at_cap.error().text(), plot_commands::kWrongEncoding);
	auto over_cap = export_bytes(request(wire::ChartFormat::Png, wire::ChartEncoding::Utf8,
	                                     std::string(plot_commands::kMaxContentBytes + 1, 'A')));
	EXPECT_EQ(over_cap.error().text(), plot_commands::kTooLarge);
	// A PNG decoding to exactly 50,000,000 bytes is kept; one byte more is too large.
	std::string image = kPng;
	// Growing the string keeps the signature and fills the rest with zeros. Its Base64 text has
	// 66,666,668 characters, below the 70,000,000 cap, so only the file cap is being tested.
	image.resize(plot_commands::kMaxFileBytes, '\0');
	auto largest = export_bytes(request(wire::ChartFormat::Png, wire::ChartEncoding::Base64, base64_encode(image)));
	ASSERT_TRUE(largest) << largest.error().text();
	EXPECT_EQ(largest->size(), plot_commands::kMaxFileBytes);
	// 50,000,001 bytes encode to the same 66,666,668 characters, only without padding. The text
	// length cannot tell the two images apart; the decoded size has to be checked.
	image.push_back('\0');
	auto larger = export_bytes(request(wire::ChartFormat::Png, wire::ChartEncoding::Base64, base64_encode(image)));
	EXPECT_EQ(larger.error().text(), plot_commands::kTooLarge);
	// One byte over the file cap is still far below the content cap, so this shows that text
	// formats are held to the file cap too.
	auto svg = export_bytes(request(wire::ChartFormat::Svg, wire::ChartEncoding::Utf8,
	                                std::string(plot_commands::kMaxFileBytes + 1, '<')));
	EXPECT_EQ(svg.error().text(), plot_commands::kTooLarge);
}

} // namespace
} // namespace murvanto::app
