// A Parquet file served from loopback and opened in place behaves like the
// same file opened locally; each way the server can fail the trust gives its
// own outcome.
#include <gtest/gtest.h>

#include "data/db/database.hpp"
#include "data/remote/engine_reads.hpp"
#include "data/remote/remote_source.hpp"
#include "data/sources/parquet_columns.hpp"
#include "data/store/store.hpp"
#include "data/testing/parquet_writer.hpp"
#include "data/testing/store_test_util.hpp"
#include "data/testing/web_server.hpp"
#include "data/testing/wide_parquet.hpp"

namespace murvanto::data {
namespace {

using testing::TempDir;
using testing::WebServer;

// Runs the select in an in-memory database and lets COPY write its result. The small
// ROW_GROUP_SIZE is there so that 5000 rows do not end up in one row group. A failed ASSERT here
// ends this helper alone; the calling test goes on.
void write_parquet(const std::filesystem::path& path, const std::string& select) {
	auto db = db::Database::open(":memory:");
	ASSERT_TRUE(db);
	auto conn = (*db)->connect();
	ASSERT_TRUE(conn);
	auto done = (*conn)->execute("COPY (" + select + ") TO '" + path.string() + "' (FORMAT parquet, ROW_GROUP_SIZE 1000)");
	ASSERT_TRUE(done) << done.error().text();
}

// Each value depends on i alone, so rewriting the file gives the same rows. Row 3 is label3, 1.5,
// 2020-01-04, true. The NULL case is tested first, so row 33 has no flag although 33 is a multiple
// of 3.
constexpr const char* kRows =
    "SELECT i AS n, 'label' || (i % 7) AS label, (i * 0.5)::DOUBLE AS x, DATE '2020-01-01' + i::INTEGER AS d, "
    "CASE WHEN i % 11 = 0 THEN NULL ELSE i % 3 = 0 END AS flag FROM range(5000) t(i)";

// A page as the front-end receives it, with the dataset's own id taken out.
std::string page_text(const DataStore& store, std::vector<Filter> filters, std::vector<SortRule> sorting,
                      std::uint64_t offset, std::vector<std::string> columns = {}) {
	// Asks for a window of 50 rows from offset, which the offsets used in the tests are chosen
	// around.
	PageRequest request{store.info().id, std::move(columns), std::move(filters), std::move(sorting), offset, 50};
	auto page = store.query_page(request);
	EXPECT_TRUE(page) << page.error().text();
	if (!page) return "";
	// Keeps the id from its first colon on, so "abc:12" becomes ":12". An id without a colon would
	// make substr throw.
	for (auto& row : page->rows) row.id = row.id.substr(row.id.find(':'));
	// The revision belongs to the way the source was opened, not to its rows, so it would make
	// equal pages compare as different.
	page->dataset_revision.clear();
	return to_value(*page).dump();
}

// Covers every column of the store, with full sampling so that a choice of sample cannot make two
// stores differ. On failure it returns the empty text, but the EXPECT has already failed the test,
// so two failures cannot pass as a match.
std::string distributions_text(DataStore& store, std::vector<Filter> filters) {
	std::vector<std::string> columns;
	for (const auto& column : store.info().columns) columns.push_back(column.id);
	auto result = store.distributions_with_options(columns, filters, DistributionOptions{FullSampling{}, std::nullopt});
	EXPECT_TRUE(result) << result.error().text();
	return result ? to_value(*result).dump() : "";
}

Result<std::unique_ptr<DataStore>> open_remote(const std::string& url, const std::filesystem::path& storage,
                                               std::vector<std::string>* stages = nullptr) {
	// The third argument is a path that nothing here creates, so every opening in these tests has
	// to succeed without it.
	return DataStore::open_remote_parquet_with_progress(url, storage, storage / "no-such-extension",
	                                                    [stages](std::string_view stage) {
		                                                    // The stage arrives as a view, so its text is copied
		                                                    // to outlive the callback. Tests that pass no vector
		                                                    // ignore the stages.
		                                                    if (stages) stages->emplace_back(stage);
	                                                    });
}

// The order of the members matters: server_ is built from the path of files_ and is destroyed
// before it, so the folder outlasts the server. Files that a test writes later are served too,
// since the server reads the same folder.
class RemoteOpen : public ::testing::Test {
protected:
	void SetUp() override { write_parquet(files_ / "sales.parquet", kRows); }

	TempDir files_;
	TempDir storage_;
	WebServer server_{files_.path()};
};

TEST_F(RemoteOpen, PagesFiltersAndDistributionsMatchTheLocalFile) {
	auto local = testing::open_ok(files_ / "sales.parquet", storage_ / "local");
	std::vector<std::string> stages;
	auto remote = open_remote(server_.base() + "/sales.parquet", storage_ / "remote", &stages);
	ASSERT_TRUE(remote) << remote.error().text();
	DataStore& r = **remote;
	// The whole vector is compared, so a repeated, extra or swapped stage fails as well.
	EXPECT_EQ(stages, (std::vector<std::string>{"inspect", "prepare"}));
	EXPECT_TRUE(r.is_remote());
	EXPECT_EQ(r.info().name, "sales.parquet");
	EXPECT_EQ(r.info().source_path, server_.base() + "/sales.parquet");
	EXPECT_EQ(r.info().row_count, 5000u);
	EXPECT_EQ(to_value(r.info().columns).dump(), to_value(local->info().columns).dump());
	// Both filters leave enough rows for offset 120 to fall inside the result: x from 100 to 900
	// means n from 200 to 1800, and label3 is found in 714 rows.
	const std::vector<std::vector<Filter>> filter_sets = {
	    {},
	    {NumericFilter{"x", 100.0, 900.0}},
	    {TextFilter{"label", {"label3"}, TextMode::Any, false}},
	};
	for (const auto& filters : filter_sets) {
		EXPECT_EQ(page_text(r, filters, {}, 0), page_text(*local, filters, {}, 0));
		// No two rows share an x, so this order has no ties and both stores must return the same
		// rows at offset 120.
		EXPECT_EQ(page_text(r, filters, {{"x", true}}, 120), page_text(*local, filters, {{"x", true}}, 120));
		EXPECT_EQ(distributions_text(r, filters), distributions_text(*local, filters));
	}
}

TEST_F(RemoteOpen, ExportsMatchTheLocalFile) {
	auto local = testing::open_ok(files_ / "sales.parquet", storage_ / "local");
	auto remote = open_remote(server_.base() + "/sales.parquet", storage_ / "remote");
	ASSERT_TRUE(remote) << remote.error().text();
	// Writes one export and returns the bytes of the file. The label has just seven values, so n
	// is the second sort key: without it, rows with equal labels could come in any order and the
	// byte comparison would be unreliable.
	auto export_of = [&](const DataStore& store, const char* name) {
		ExportRequest request;
		request.path = (storage_ / name).string();
		request.filters = {NumericFilter{"n", 10.0, 4000.0}};
		request.sorting = {{"label", false}, {"n", true}};
		request.columns = {"n", "label", "x", "d", "flag"};
		auto written = store.export_dataset(request);
		EXPECT_TRUE(written) << written.error().text();
		return testing::read_file(storage_ / name);
	};
	const std::string from_remote = export_of(**remote, "remote.csv");
	// Rules out a match between two empty files.
	EXPECT_FALSE(from_remote.empty());
	EXPECT_EQ(from_remote, export_of(*local, "local.csv"));
}

TEST_F(RemoteOpen, OverHttpsToo) {
	WebServer secure(files_.path(), storage_.path());
	// The client has to trust the server's own certificate before the opening, or the HTTPS
	// connection would be refused.
	testing::trust_certificate(secure.certificate());
	auto local = testing::open_ok(files_ / "sales.parquet", storage_ / "local");
	auto remote = open_remote(secure.base() + "/sales.parquet", storage_ / "remote");
	ASSERT_TRUE(remote) << remote.error().text();
	EXPECT_EQ(page_text(**remote, {}, {{"n", true}}, 10), page_text(*local, {}, {{"n", true}}, 10));
}

TEST_F(RemoteOpen, SameRevisionSameDatasetAndItsSavedView) {
	auto first = open_remote(server_.base() + "/sales.parquet", storage_.path());
	ASSERT_TRUE(first) << first.error().text();
	const std::string id = (*first)->info().id;
	Json view = Json::parse(R"({"formatVersion":1,"filters":[],"sorting":[],"columns":{"order":["n","x"]},"variablePanel":{"order":["x","n"]}})");
	auto saved = (*first)->save_view(view);
	ASSERT_TRUE(saved) << saved.error().text();
	EXPECT_FALSE(saved->beside_source);
	// A URL has no folder to write beside, so the view goes into the storage folder under the
	// dataset id. The second opening can find it just because it arrives at the same id.
	EXPECT_TRUE(std::filesystem::exists(storage_ / (id + ".remote.murvanto.json")));
	// Closes the store before the same storage is opened again, so whatever the second one loads
	// must have come from disk.
	first->reset();
	auto again = open_remote(server_.base() + "/sales.parquet", storage_.path());
	ASSERT_TRUE(again) << again.error().text();
	EXPECT_EQ((*again)->info().id, id);
	auto loaded = (*again)->load_view();
	// Two separate checks: the load did not fail, and it found a view.
	ASSERT_TRUE(loaded && *loaded);
	EXPECT_EQ((**loaded)["columns"], view["columns"]);
}

// The store stays open while the file behind its URL is replaced. The first query shows that the
// source was good until then, so the later failures come from the replacement and not from the
// opening.
TEST_F(RemoteOpen, AReplacedFileIsAChangedSource) {
	auto remote = open_remote(server_.base() + "/sales.parquet", storage_.path());
	ASSERT_TRUE(remote) << remote.error().text();
	EXPECT_TRUE((*remote)->query_page(PageRequest{(*remote)->info().id, {}, {}, {}, 0, 10}));
	// The path and columns stay the same and just the rows drop from 5000 to 4000, so the change
	// must be noticed from the served file itself.
	write_parquet(files_ / "sales.parquet", std::string(kRows) + " LIMIT 4000");
	auto page = (*remote)->query_page(PageRequest{(*remote)->info().id, {}, {}, {}, 0, 10});
	ASSERT_FALSE(page);
	EXPECT_EQ(page.error().kind, ErrorKind::SourceChanged);
	// DuckDB's own reads under the pin (blocks it has not cached yet) fail the
	// same way between two checks.
	auto direct = (*remote)->connection().query("SELECT max(x) FROM mv_base");
	ASSERT_FALSE(direct);
	// A query on the connection skips the store's own check, so the failure is recognised by its
	// sentence, which must be the one that source_changed gives.
	EXPECT_EQ(direct.error().text(), Error::source_changed().text());
	auto reopened = open_remote(server_.base() + "/sales.parquet", storage_.path());
	ASSERT_TRUE(reopened) << reopened.error().text();
	// The old store is still open on the same storage and keeps its old id. The new revision needs
	// a different one, or views and cached results of the replaced file would be taken for its
	// own.
	EXPECT_NE((*reopened)->info().id, (*remote)->info().id);
	EXPECT_EQ((*reopened)->info().row_count, 4000u);
}

TEST_F(RemoteOpen, ARedirectKeepsTheGivenUrlAndReadsTheFinalOne) {
	auto remote = open_remote(server_.base() + "/r/1/abs/sales.parquet", storage_.path());
	ASSERT_TRUE(remote) << remote.error().text();
	// The URL as given remains the name of the source, while the signature holds the address
	// reached after the redirect.
	EXPECT_EQ((*remote)->info().source_path, server_.base() + "/r/1/abs/sales.parquet");
	EXPECT_EQ((*remote)->signature().remote->resolved_url, server_.base() + "/sales.parquet");
	EXPECT_EQ((*remote)->info().row_count, 5000u);
}

TEST_F(RemoteOpen, RevisionChecksByHeadOrByFallback) {
	// The path segment after /b/ picks how the server misbehaves. In both of these modes the
	// opening and a later check_source must still succeed, each with its own storage so that
	// neither finds what the other left.
	for (const char* modes : {"head405", "headnocl"}) {
		auto remote = open_remote(server_.base() + "/b/" + modes + "/sales.parquet", storage_ / modes);
		ASSERT_TRUE(remote) << modes << ": " << remote.error().text();
		EXPECT_TRUE((*remote)->check_source()) << modes;
	}
	auto redirected = open_remote(server_.base() + "/b/headredirect/sales.parquet", storage_ / "redirect");
	// Here the revision cannot be confirmed, and the failure comes at the opening rather than at
	// the first query.
	ASSERT_FALSE(redirected);
	EXPECT_EQ(redirected.error().text(), "No se pudo validar la revisión del archivo remoto.");
}

TEST_F(RemoteOpen, UntrustedServersRequireADownload) {
	for (const char* modes : {"ignore-range", "weak", "noetag"}) {
		auto remote = open_remote(server_.base() + "/b/" + modes + "/sales.parquet", storage_.path());
		ASSERT_FALSE(remote) << modes;
		// The kind is what lets a caller tell this case, where a download would help, from a plain
		// failure. The three modes must not differ in kind or sentence.
		EXPECT_EQ(remote.error().kind, ErrorKind::RemoteDownloadRequired) << modes;
		EXPECT_EQ(remote.error().text(), "El servidor requiere descargar el archivo para abrirlo de forma fiable.");
	}
}

TEST_F(RemoteOpen, ProbeChecksTheFileShape) {
	// Builds the footer length as Parquet stores it, four bytes with the lowest first: 101 gives
	// 65 00 00 00 in hex, and 67108865 gives 01 00 00 04.
	auto footer_of = [](std::uint32_t n) {
		std::string s(4, '\0');
		for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
		return s;
	};
	const std::string padding(100, 'x');
	struct Case {
		const char* name;
		std::string bytes;
		const char* error; // nullptr: the probe passes
	};
	// Each file breaks one part of the shape. The first has 11 bytes, one less than the two
	// markers and the length need; the second has exactly 12 and passes, as the probe does not
	// parse the footer. In the last two the length is 64 MiB plus one, and 101 where 100 bytes lie
	// between the first marker and the length.
	const std::vector<Case> cases = {
	    {"short.parquet", "PAR1abcPAR1", "Archivo Parquet remoto demasiado corto."},
	    {"twelve.parquet", "PAR1" + footer_of(0) + "PAR1", nullptr},
	    {"other.parquet", "CSV1" + padding + footer_of(0) + "PAR1", "La URL no contiene un archivo Parquet compatible."},
	    {"tail.parquet", "PAR1" + padding + footer_of(0) + "PARX", "El archivo remoto no tiene un pie Parquet válido."},
	    {"huge.parquet", "PAR1" + padding + footer_of(67108865) + "PAR1",
	     "Metadatos Parquet remotos demasiado grandes o inválidos."},
	    {"long.parquet", "PAR1" + padding + footer_of(101) + "PAR1",
	     "Metadatos Parquet remotos demasiado grandes o inválidos."},
	};
	for (const auto& c : cases) {
		testing::write_file(files_ / c.name, c.bytes);
		auto probed = remote::probe(server_.base() + "/" + c.name);
		// A passing case has no error to read, so it must leave the loop before the checks below.
		if (!c.error) {
			EXPECT_TRUE(probed) << c.name << ": " << probed.error().text();
			continue;
		}
		ASSERT_FALSE(probed) << c.name;
		EXPECT_EQ(probed.error().text(), c.error) << c.name;
	}
}

TEST_F(RemoteOpen, AColumnNamedLikeTheRowNumberIsRefused) {
	write_parquet(files_ / "clash.parquet", "SELECT 1 AS file_row_number, 2 AS b");
	auto remote = open_remote(server_.base() + "/clash.parquet", storage_.path());
	ASSERT_FALSE(remote);
	// The whole file is refused, since a column of that name could not be told apart from the row
	// number that identifies each row.
	EXPECT_EQ(remote.error().text(), "Source column conflicts with reserved row identity");
}

TEST_F(RemoteOpen, OpeningMakesOnlyTheProbeFooterAndEngineReads) {
	server_.reset_stats();
	auto remote = open_remote(server_.base() + "/sales.parquet", storage_.path());
	ASSERT_TRUE(remote) << remote.error().text();
	const auto stats = server_.stats();
	// The server never had to send the whole file in one answer.
	EXPECT_EQ(stats.full, 0u);
	// Ranges may overlap, so the total can exceed the file's size, but reading everything twice
	// would fail.
	EXPECT_LT(stats.bytes, std::filesystem::file_size(files_ / "sales.parquet") * 2);
}


TEST_F(RemoteOpen, AWideFilesFirstPageTakesAFewRequests) {
	write_parquet(files_ / "wide.parquet", testing::wide_parquet_select());
	auto local = testing::open_ok(files_ / "wide.parquet", storage_ / "local");
	auto remote = open_remote(server_.base() + "/wide.parquet", storage_ / "remote");
	ASSERT_TRUE(remote) << remote.error().text();
	std::vector<std::string> all;
	for (const auto& column : local->info().columns) all.push_back(column.id);
	// Fixes the width the request limit below is meant for; a narrower file would make that limit
	// easy to meet.
	ASSERT_EQ(all.size(), 66u);
	// Drops the requests of the opening, so the count below is that of the first page alone.
	server_.reset_stats();
	const std::string first = page_text(**remote, {}, {}, 0, all);
	const auto stats = server_.stats();
	EXPECT_LE(stats.requests, 4u); // the revision check and the chunks
	EXPECT_EQ(stats.full, 0u);
	EXPECT_EQ(first, page_text(*local, {}, {}, 0, all));
	// Looks for a real cell, so that two pages lacking their values do not count as equal.
	EXPECT_NE(first.find("\"c12\":\"v0\""), std::string::npos);
	// Later pages are compared too, since a filter, a sort or a far offset reads other parts of
	// the file than the first page.
	const std::vector<Filter> filters = {NumericFilter{"c1", 10.0, 90.0}};
	const std::vector<SortRule> sorting = {{"c2", false}, {"c0", true}};
	EXPECT_EQ(page_text(**remote, filters, sorting, 5, all), page_text(*local, filters, sorting, 5, all));
	EXPECT_EQ(page_text(**remote, {}, {}, 450, all), page_text(*local, {}, {}, 450, all));
}

TEST_F(RemoteOpen, Int96DatesPastTheEnginesRangeAreLeftEmptyAsInTheLocalFile) {
	namespace pq = testing::parquet;
	std::vector<std::string> ids, stamps;
	// Rows 7, 1007 and 2007 of the 3000 get the far date, which is where the 3 in the notice and
	// the row list further down come from. The others are consecutive days from 2024-01-01.
	for (int i = 0; i < 3000; ++i) {
		ids.push_back(pq::int32(i));
		// Every 1000th row past the engine's 64-bit microsecond count.
		stamps.push_back(i % 1000 == 7 ? pq::int96(pq::julian_day(358138, 1, 1), 0)
		                               : pq::int96(pq::julian_day(2024, 1, 1) + i, 0));
	}
	testing::write_file(files_ / "stamps.parquet",
	                    pq::file({{"id", pq::Physical::Int32, std::nullopt, false, ids},
	                              {"t", pq::Physical::Int96, std::nullopt, false, stamps}}));
	const std::string url = server_.base() + "/stamps.parquet";
	auto local = testing::open_ok(files_ / "stamps.parquet", storage_ / "local");
	ASSERT_TRUE(local);
	// The sentence is spelled out once for the local file; the remote notice is then compared with
	// the local one.
	ASSERT_EQ(local->info().notice, "3 valores de la columna t son fechas demasiado lejanas en el pasado o en el futuro "
	                                "para leerlas y se dejaron vacíos.");

	// What the scan alone asks of the server, the footer being known.
	server_.reset_stats();
	{
		auto probed = remote::probe(url);
		ASSERT_TRUE(probed) << probed.error().text();
		// A second reset, because the probe has just made requests of its own. What remains is the
		// cost of the scan, which takes the footer from the probe instead of fetching it again.
		server_.reset_stats();
		auto reads = remote::engine_reads(probed->source, remote::EngineHttpSettings{});
		ASSERT_TRUE(reads) << reads.error().text();
		auto found = int96_past_range(*reads, probed->footer_block);
		ASSERT_TRUE(found) << found.error().text();
		ASSERT_EQ(found->size(), 1u);
		EXPECT_EQ(found->front().rows, (std::vector<std::uint64_t>{7, 1007, 2007}));
	}
	const auto scan = server_.stats();
	// With no requests here, the comparison of the two openings at the end would hold even if
	// nothing were cached.
	EXPECT_GT(scan.requests, 0u);

	std::vector<testing::WebServer::Stats> openings;
	for (int opening = 0; opening < 2; ++opening) {
		SCOPED_TRACE(opening == 0 ? "first opening" : "reopened");
		server_.reset_stats();
		// Both rounds use the same storage folder, which is how the second one gets at the cached
		// result of the first.
		auto remote = open_remote(url, storage_ / "remote");
		ASSERT_TRUE(remote) << remote.error().text();
		// Taken before any page is read, so that the two openings are compared on opening alone.
		openings.push_back(server_.stats());
		EXPECT_EQ((*remote)->info().notice, local->info().notice);
		// Each window of 50 rows holds one of the far dates: 0 to 49 has row 7, 980 to 1029 has
		// row 1007, and 2000 to 2049 has row 2007.
		for (std::uint64_t offset : {0u, 980u, 2000u}) {
			EXPECT_EQ(page_text(**remote, {}, {}, offset), page_text(*local, {}, {}, offset)) << offset;
		}
		auto distributions =
		    (*remote)->distributions_with_options({"t"}, {}, DistributionOptions{FullSampling{}, std::nullopt});
		ASSERT_TRUE(distributions) << distributions.error().text();
		ASSERT_TRUE(distributions->variables.front().statistics);
		// The emptied dates count as missing values in the statistics as well as in the pages.
		EXPECT_EQ(distributions->variables.front().statistics->missing, 3u);
	}
	// The reopening finds the scan's result in the cache: it asks the server
	// for everything the first opening did but the scan.
	EXPECT_EQ(openings[1].requests + scan.requests, openings[0].requests);
	EXPECT_EQ(openings[1].bytes + scan.bytes, openings[0].bytes);
	EXPECT_EQ(openings[1].full, 0u);
}

TEST_F(RemoteOpen, FootersTheEngineCannotTakeGiveTheLocalSentences) {
	for (const auto& c : testing::parquet::refused_files("data.parquet")) {
		SCOPED_TRACE(c.label);
		// The URL is the same for every case, so a fresh storage folder keeps one file's results
		// from reaching the next.
		TempDir folder;
		testing::write_file(files_ / "data.parquet", c.bytes);
		auto remote = open_remote(server_.base() + "/data.parquet", folder.path());
		ASSERT_FALSE(remote);
		EXPECT_EQ(remote.error().text(), c.sentence);
	}
}

TEST_F(RemoteOpen, ADecimalThatStatesItsPrecisionAloneReadsAsTheLocalFile) {
	const auto decimals = testing::parquet::decimals_without_scale();
	testing::write_file(files_ / "decimals.parquet", decimals.bytes);
	auto local = testing::open_ok(files_ / "decimals.parquet", storage_ / "local");
	ASSERT_TRUE(local);
	// The second round opens over the storage that the first one filled, so a cached result must
	// give the same columns and values as a fresh read.
	for (int opening = 0; opening < 2; ++opening) {
		SCOPED_TRACE(opening == 0 ? "first opening" : "reopened");
		auto remote = open_remote(server_.base() + "/decimals.parquet", storage_ / "remote");
		ASSERT_TRUE(remote) << remote.error().text();
		EXPECT_EQ((*remote)->info().row_count, decimals.rows.size());
		EXPECT_EQ(to_value((*remote)->info().columns).dump(), to_value(local->info().columns).dump());
		// Sorting by the decimal column also compares how the values are ordered, not just how
		// they are written.
		EXPECT_EQ(page_text(**remote, {}, {{"huge", false}}, 0), page_text(*local, {}, {{"huge", false}}, 0));
	}
}

TEST_F(RemoteOpen, ADecimalScaledByItsLogicalTypeReadsAsTheLocalFile) {
	const auto decimals = testing::parquet::decimals_scaled_by_logical_type();
	testing::write_file(files_ / "decimals.parquet", decimals.bytes);
	auto local = testing::open_ok(files_ / "decimals.parquet", storage_ / "local");
	ASSERT_TRUE(local);
	std::vector<std::string> types;
	for (const auto& column : local->info().columns) types.push_back(column.data_type);
	// Checks the local types against the expected ones first, since the local store is the
	// reference for everything below.
	EXPECT_EQ(types, decimals.types);
	for (int opening = 0; opening < 2; ++opening) {
		SCOPED_TRACE(opening == 0 ? "first opening" : "reopened");
		auto remote = open_remote(server_.base() + "/decimals.parquet", storage_ / "remote");
		ASSERT_TRUE(remote) << remote.error().text();
		EXPECT_EQ(to_value((*remote)->info().columns).dump(), to_value(local->info().columns).dump());
		EXPECT_EQ(page_text(**remote, {}, {}, 0), page_text(*local, {}, {}, 0));
		// Matching the local page would not show a scale that both got wrong, so one scaled value
		// is looked for by its digits.
		EXPECT_NE(page_text(**remote, {}, {}, 0, {"price"}).find("\"123.45\""), std::string::npos);
	}
}

TEST(RemoteDisplayName, LastSegmentAsWritten) {
	// The query is dropped and percent escapes stay as they are. A URL without a last segment, or
	// text that is no URL, gets the fallback name.
	const std::pair<const char*, const char*> cases[] = {
	    {"https://h.example/data/sales.parquet", "sales.parquet"},
	    {"https://h.example/data/", "Remote Parquet"},
	    {"https://h.example", "Remote Parquet"},
	    {"https://h.example/a/my%20file.parquet?x=1", "my%20file.parquet"},
	    {"not a url", "Remote Parquet"},
	};
	for (auto [url, name] : cases) EXPECT_EQ(remote::display_name(url), name) << url;
}

TEST_F(RemoteOpen, FilesTooWideToOpenAreRefusedAtOnce) {
	std::string select = "SELECT ";
	// Makes 3073 columns, one more than the limit in the sentence below, with a comma before each
	// but the first.
	for (int k = 0; k < 3073; ++k) select += std::string(k ? "," : "") + "'x' AS c" + std::to_string(k);
	write_parquet(files_ / "wide.parquet", select);
	auto remote = open_remote(server_.base() + "/wide.parquet", storage_ / "remote");
	ASSERT_FALSE(remote);
	EXPECT_EQ(remote.error().text(), "Parquet file has 3073 columns; files of up to 3072 columns can be opened");
}

} // namespace
} // namespace murvanto::data
