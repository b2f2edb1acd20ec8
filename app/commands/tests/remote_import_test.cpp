// URL imports through the front door against loopback servers of our own:
// Parquet read in place, everything else (and untrusted servers) downloaded
// into "remote-sources" and opened as a local file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/commands/dataset_commands.hpp"
#include "app/frame/commands.hpp"
#include "app/service/remote_sources.hpp"
#include "app/testing/test_calls.hpp"
#include "data/db/database.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/web_server.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

// Recording and reading share one mutex, so a test may read while an import is still emitting.
class Events final : public EventSink {
public:
	void emit(const std::string&, const Json& payload) override {
		std::lock_guard<std::mutex> lock(mutex_);
		// A payload without a phase is recorded as an empty string, so both lists grow together
		// and index i means the same event in each.
		phases_.push_back(payload.value("phase", ""));
		payloads_.push_back(payload);
	}
	// The list is returned by value, so a later emit or clear() does not change what the caller
	// holds.
	std::vector<std::string> phases() {
		std::lock_guard<std::mutex> lock(mutex_);
		return phases_;
	}
	std::vector<Json> payloads() {
		std::lock_guard<std::mutex> lock(mutex_);
		return payloads_;
	}
	void clear() {
		std::lock_guard<std::mutex> lock(mutex_);
		phases_.clear();
		payloads_.clear();
	}

private:
	std::mutex mutex_;
	std::vector<std::string> phases_;
	std::vector<Json> payloads_;
};

// Binary mode writes the bytes unchanged, which the packed body below needs, and truncation lets a
// test replace a file that is already served.
void write_file(const fs::path& path, const std::string& text) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows count from zero: 300 gives n from 0 to 299 and labels v0 to v299. The ASSERT macros
// need a void function, and a failing one leaves only this helper, not the test that called it.
void write_parquet(const fs::path& path, int rows) {
	auto db = data::db::Database::open(":memory:");
	ASSERT_TRUE(db);
	auto conn = (*db)->connect();
	ASSERT_TRUE(conn);
	ASSERT_TRUE((*conn)->execute("COPY (SELECT i AS n, 'v' || i AS label FROM range(" + std::to_string(rows) +
	                             ") t(i)) TO '" + path.string() + "' (FORMAT parquet)"));
}

std::size_t folders_in(const fs::path& dir) {
	// directory_iterator throws on a missing folder, and the downloads folder need not exist
	// before the first download, so a missing one counts as zero. Entries are counted at the top
	// level only.
	if (!fs::exists(dir)) return 0;
	return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class RemoteImport : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		// Process id and test name together give each running test a folder of its own, so
		// parallel runs do not share servers' files or projects.
		dir_ = fs::temp_directory_path() / ("mv-remote-import-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		fs::create_directories(dir_ / "served");
		write_parquet(dir_ / "served" / "sales.parquet", 300);
		write_file(dir_ / "served" / "people.csv", "id,city\n1,Lima\n2,Quito\n3,Cusco\n");
		write_file(dir_ / "served" / "empty.csv", "");
		// The server is given the folder, not a list of files; tests rely on this when they add or
		// rewrite files after SetUp.
		server_ = std::make_unique<data::testing::WebServer>(dir_ / "served");
		service_ = std::make_shared<AppService>(dir_ / "projects");
		// Nothing creates this folder, so no extension can be loaded from it, and the in-place
		// Parquet reads are expected to work all the same.
		service_->set_extension_path(dir_ / "no-such-extension");
		events_ = std::make_shared<Events>();
		door_ = make_dispatcher(service_, events_, command_table());
	}
	// Teardown runs from the front inwards: the door was built over the service, and a dataset
	// read in place has its data on the server. The folder is removed once these references are
	// dropped.
	void TearDown() override {
		door_.reset();
		service_.reset();
		server_.reset();
		fs::remove_all(dir_);
	}
	// A failed import is reported with its URL and gives back a null value, so the caller's
	// comparisons fail one by one instead of dereferencing a missing reply.
	OrderedJson import_ok(const std::string& url) {
		auto outcome = call(*door_, "import_dataset_url", {{"url", url}, {"requestId", "u1"}});
		EXPECT_TRUE(outcome.answered && outcome.reply) << url << ": " << text_of(outcome);
		return outcome.reply ? *outcome.reply : OrderedJson();
	}
	// An import that succeeds or is not answered returns text starting with "unexpected:", so
	// comparing it with the wanted sentence fails and shows what came instead.
	std::string import_error(const std::string& url) {
		auto outcome = call(*door_, "import_dataset_url", {{"url", url}, {"requestId", "u1"}});
		if (!outcome.answered || outcome.reply) return "unexpected: " + text_of(outcome);
		return outcome.reply.error();
	}
	std::string url(const std::string& path) const { return server_->base() + path; }
	fs::path downloads() const { return dir_ / "projects" / "remote-sources"; }

	fs::path dir_;
	std::unique_ptr<data::testing::WebServer> server_;
	std::shared_ptr<AppService> service_;
	std::shared_ptr<Events> events_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(RemoteImport, AParquetUrlIsReadInPlace) {
	Json info = import_ok(url("/sales.parquet"));
	EXPECT_EQ(info["sourcePath"], url("/sales.parquet"));
	EXPECT_EQ(info["name"], "sales.parquet");
	EXPECT_EQ(info["rowCount"], 300);
	// The exact list matters: two inspect events, then prepare, with no download phase between
	// them, is how an in-place read differs from a copied one.
	EXPECT_EQ(events_->phases(), (std::vector<std::string>{"inspect", "inspect", "prepare", "restore", "ready"}));
	EXPECT_EQ(folders_in(downloads()), 0u);
	// The whole text is compared, so key order, the absence of blanks and the null sheet are all
	// part of what is checked.
	EXPECT_EQ(read_file(dir_ / "projects" / "last-source.json"),
	          "{\"path\":\"" + url("/sales.parquet") + "\",\"sheet\":null}");
	// Reading a page proves that the dataset can be queried over its URL, not just opened. The
	// limit is 5, while filteredCount covers all 300 matching rows.
	auto page = call(*door_, "query_page",
	                 {{"request",
	                   {{"datasetId", info["id"]}, {"columns", {"n"}}, {"filters", Json::array()},
	                    {"sorting", Json::array()}, {"offset", 0}, {"limit", 5}}}});
	ASSERT_TRUE(page.reply) << text_of(page);
	EXPECT_EQ((*page.reply)["filteredCount"], 300);
	// The same unchanged URL answers the open session.
	EXPECT_EQ(import_ok(url("/sales.parquet"))["id"], info["id"]);
}

TEST_F(RemoteImport, AChangedRemoteFileOpensAgainAsANewDatasetBesideTheStaleOne) {
	Json first = import_ok(url("/sales.parquet"));
	// Rewriting the served file under the same name keeps the URL but changes the content from 300
	// to 200 rows, so a session found by URL alone would give the old id.
	write_parquet(dir_ / "served" / "sales.parquet", 200);
	Json second = import_ok(url("/sales.parquet"));
	EXPECT_NE(second["id"], first["id"]);
	EXPECT_EQ(second["rowCount"], 200);
	// The older session must stay reachable by its id; opening the new one does not replace it.
	auto stale = call(*door_, "get_dataset", {{"datasetId", first["id"]}});
	ASSERT_TRUE(stale.reply) << text_of(stale);
	EXPECT_EQ((*stale.reply)["id"], first["id"]);
}

TEST_F(RemoteImport, UntrustedParquetServersAndQueryUrlsAreDownloaded) {
	Json info = import_ok(url("/b/ignore-range/sales.parquet"));
	EXPECT_EQ(info["rowCount"], 300);
	// For a download the source path is the local copy: a "source-" folder under "remote-sources",
	// with the file name from the URL kept.
	const std::string path = info["sourcePath"];
	EXPECT_NE(path.find("/remote-sources/source-"), std::string::npos) << path;
	EXPECT_TRUE(path.ends_with("/sales.parquet")) << path;
	auto payloads = events_->payloads();
	ASSERT_GE(payloads.size(), 4u);
	EXPECT_EQ(payloads[0]["phase"], "inspect");
	// Without this flag the loop would also pass when no download event carried any bytes.
	bool saw_final_download = false;
	for (const auto& p : payloads) {
		// Events with nothing received yet are skipped. Those that report bytes must already show
		// the full total, so a partial count would fail here.
		if (p["phase"] == "download" && p.value("receivedBytes", 0) > 0) {
			EXPECT_EQ(p["receivedBytes"], p["totalBytes"]);
			saw_final_download = true;
		}
	}
	EXPECT_TRUE(saw_final_download);
	// A query part always downloads, and the credential in it is kept nowhere.
	events_->clear();
	Json signed_url = import_ok(url("/sales.parquet?token=s3cr3t"));
	// The events were cleared, so index 1 is the second event of this import. It is a download
	// here, where the in-place import has a second inspect.
	EXPECT_EQ(events_->phases().at(1), "download");
	EXPECT_EQ(read_file(dir_ / "projects" / "last-source.json").find("s3cr3t"), std::string::npos);
	// The search covers each JSON file at any depth under the projects folder, so a token stored
	// with the dataset's own records would be found as well as one in last-source.json.
	for (const auto& entry : fs::recursive_directory_iterator(dir_ / "projects")) {
		if (entry.is_regular_file() && entry.path().extension() == ".json")
			EXPECT_EQ(read_file(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
	}
	// Two imports were copied in this test, and each has its own folder, though both came from the
	// same served file.
	EXPECT_EQ(folders_in(downloads()), 2u);
}

TEST_F(RemoteImport, KindsFromUrlHeadersAndDisposition) {
	EXPECT_EQ(import_ok(url("/people.csv"))["rowCount"], 3);
	// The path carries the header value percent-encoded: text%2Fcsv%3B%20charset%3Dutf-8 stands
	// for "text/csv; charset=utf-8". Parameters after the semicolon must not hide the type.
	Json typed = import_ok(url("/b/ctype=text%2Fcsv%3B%20charset%3Dutf-8/people.csv?x=1"));
	EXPECT_EQ(typed["rowCount"], 3);
	// No extension anywhere: the media type decides, letter case included.
	write_file(dir_ / "served" / "export", "a,b\n1,2\n");
	EXPECT_EQ(import_ok(url("/b/ctype=text%2Fcsv%3Bcharset%3Dutf-8/export"))["rowCount"], 1);
	EXPECT_EQ(import_error(url("/b/ctype=Text%2FCSV/export")), "La URL debe apuntar a un archivo CSV, XLSX, SAV o Parquet.");
	// A workbook named by the disposition: downloaded, then the store's sentence, and no folder stays.
	const std::size_t before = folders_in(downloads());
	// The encoded value reads attachment; filename="Book.XLSX", while the body is still the small
	// CSV text. The kind is therefore accepted, and the failure comes from opening the file as a
	// workbook.
	const std::string workbook = import_error(url("/b/cdisp=attachment%3B%20filename%3D%22Book.XLSX%22/export"));
	EXPECT_FALSE(workbook.starts_with("La URL")) << workbook;
	EXPECT_EQ(folders_in(downloads()), before);
}

// Workbooks and SPSS files are downloaded and opened like local ones, by the
// kind their name gives.
TEST_F(RemoteImport, WorkbookAndSpssDownloadsOpen) {
	const fs::path book = dir_ / "served" / "book.xlsx";
	const fs::path cases = dir_ / "served" / "cases.sav";
	std::string log;
	// The sheet has a header and two data rows, which is why the import below must count 2. The
	// log is printed if the script fails.
	ASSERT_TRUE(data::testing::run_python("import openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Hoja'\n"
	                                      "ws.append(['id', 'city'])\nws.append([1, 'Lima'])\nws.append([2, 'Quito'])\n"
	                                      "wb.save(" + data::testing::py_path(book) + ")\n",
	                                      &log))
	    << log;
	// Three cases are saved with their variable names in the dictionary, so no line is taken as a
	// header and the count is 3.
	ASSERT_TRUE(data::testing::run_pspp("DATA LIST LIST /id (F2.0) city (A10).\nBEGIN DATA\n1 Lima\n2 Quito\n3 Cusco\nEND DATA.\n"
	                                    "SAVE OUTFILE='" + cases.string() + "'.\n",
	                                    &log))
	    << log;
	EXPECT_EQ(import_ok(url("/book.xlsx"))["rowCount"], 2);
	EXPECT_EQ(import_ok(url("/cases.sav"))["rowCount"], 3);
	EXPECT_EQ(folders_in(downloads()), 2u);
}

TEST_F(RemoteImport, StatusAndBodyFailuresLeaveNothingBehind) {
	// Each path pairs with the exact sentence the user gets. The people.csv body is 31 bytes, so
	// the case with 1000 ends as incomplete, with the same sentence as an empty file.
	const std::pair<std::string, std::string> cases[] = {
	    {"/b/status=404/people.csv", "El servidor respondió con HTTP 404."},
	    {"/b/status=304/people.csv", "El servidor respondió con HTTP 304."},
	    {"/b/status=206/people.csv", "El servidor devolvió solo parte del archivo; no se ha importado la descarga."},
	    {"/empty.csv", "La descarga está vacía o incompleta."},
	    {"/b/cl=1000/people.csv", "La descarga está vacía o incompleta."},
	    {"/r/5/rel/people.csv", "No se pudo descargar la URL. Comprueba la conexión y el enlace."},
	};
	for (const auto& [path, message] : cases) {
		EXPECT_EQ(import_error(url(path)), message) << path;
		// Checked after every case, so a leftover folder is reported with the path that caused it.
		EXPECT_EQ(folders_in(downloads()), 0u) << path;
	}
	// Four redirects are followed and the fifth is refused, the same limit that redirect_policy is
	// tested for below.
	EXPECT_EQ(import_ok(url("/r/4/rel/people.csv"))["rowCount"], 3);
	EXPECT_EQ(import_ok(url("/r/4/abs/people.csv"))["rowCount"], 3);
}

// The import asks for the file uncompressed; a server that compresses it all
// the same is named, with or without saying so in its headers.
TEST_F(RemoteImport, ACompressedBodyIsNamedAsSuch) {
	static const char kPacked[] =
	    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x4c\xd1\x49\xce\x2c\xa9\xe4\x32\xd4\xf1\xc9\xcc\x4d"
	    "\xe4\x32\xd2\x09\x2c\xcd\x2c\xc9\xe7\x02\x00\x69\x1d\xdc\x48\x17\x00\x00\x00";
	// The data contains zero bytes, so its length comes from the array size and not from a search
	// for the terminator; the 1 taken off is the terminator that the literal adds.
	write_file(dir_ / "served" / "packed.csv", std::string(kPacked, sizeof kPacked - 1));
	const std::string compressed =
	    "El servidor envió el archivo comprimido aunque se pidió sin comprimir; no se puede importar.";
	for (const char* path : {"/b/gzip/packed.csv", "/packed.csv", "/b/gzip/people.csv"}) {
		EXPECT_EQ(import_error(url(path)), compressed) << path;
		EXPECT_EQ(folders_in(downloads()), 0u) << path;
	}
	// An empty encoding header says nothing about the body.
	EXPECT_EQ(import_ok(url("/b/emptyenc/people.csv"))["rowCount"], 3);
}

TEST_F(RemoteImport, UrlChecks) {
	const std::string base = url("/people.csv?p=");
	// Pads the URL to exactly 8192 characters, the longest accepted: a base of 35 would get 8157
	// letters. One more letter makes 8193 and is refused.
	const std::string exact = base + std::string(8192 - base.size(), 'a');
	EXPECT_EQ(import_ok(exact)["rowCount"], 3);
	EXPECT_EQ(import_error(exact + "a"), "La URL supera la longitud admitida.");
	// The blank counts towards the limit, so length is checked before trimming, although
	// surrounding blanks are otherwise accepted, as the last import_ok here shows.
	EXPECT_EQ(import_error(" " + exact), "La URL supera la longitud admitida.");
	EXPECT_EQ(import_error("not a url"), "Introduce una URL HTTP o HTTPS válida.");
	// One address for each rule: wrong scheme, a user name, a fragment, and a bare # whose
	// fragment is empty but still present.
	for (const char* bad : {"ftp://h.example/a.csv", "https://me@h.example/a.csv", "https://h.example/a.csv#x",
	                        "https://h.example/a.csv#"}) {
		EXPECT_EQ(import_error(bad), "La URL debe usar HTTP/HTTPS, sin usuario, contraseña ni fragmento.") << bad;
	}
	EXPECT_EQ(import_ok("  " + url("/people.csv") + " ")["rowCount"], 3);
	// open_dataset: a web address in capitals is remote; a blank before it makes it a local path.
	auto upper = call(*door_, "open_dataset", {{"path", "HTTP" + url("/people.csv").substr(4)}});
	ASSERT_TRUE(upper.reply) << text_of(upper);
	auto blank = call(*door_, "open_dataset", {{"path", " " + url("/people.csv")}});
	ASSERT_FALSE(blank.reply);
}

TEST_F(RemoteImport, RedirectsNeverLeaveHttps) {
	data::testing::WebServer secure(dir_ / "served", dir_);
	// The second server's certificate must be trusted first, or the HTTPS imports would fail on
	// the handshake and not on the redirect rule.
	data::testing::trust_certificate(secure.certificate());
	const std::string plain_port = std::to_string(server_->port());
	const std::string secure_port = std::to_string(secure.port());
	// Going from HTTPS down to plain HTTP is refused with the general download sentence; the
	// opposite direction, next, is allowed.
	EXPECT_EQ(import_error(secure.base() + "/down/" + plain_port + "/people.csv"),
	          "No se pudo descargar la URL. Comprueba la conexión y el enlace.");
	EXPECT_EQ(import_ok(url("/up/" + secure_port + "/people.csv"))["rowCount"], 3);
	Json in_place = import_ok(secure.base() + "/sales.parquet");
	EXPECT_EQ(in_place["sourcePath"], secure.base() + "/sales.parquet");
}

TEST(RemoteSourceNames, KindsAndStems) {
	using namespace remote_sources;
	EXPECT_EQ(kind_from_name("a.CSV"), "csv");
	// A name without a dot is taken whole as the extension.
	EXPECT_EQ(kind_from_name("parquet"), "parquet");
	EXPECT_EQ(kind_from_name("a.txt"), std::nullopt);
	EXPECT_EQ(kind_from_name(""), std::nullopt);
	// Blanks and parameters around the media type are ignored, but its letter case is not, as the
	// next line shows.
	EXPECT_EQ(kind_from_content_type(" application/vnd.apache.parquet ; x=1"), "parquet");
	EXPECT_EQ(kind_from_content_type("TEXT/CSV"), std::nullopt);
	EXPECT_EQ(kind_from_disposition("attachment; filename=\"Book.XLSX\""), "xlsx");
	EXPECT_EQ(kind_from_disposition("attachment; filename*=UTF-8''a.csv"), std::nullopt);
	// Only the percent sign is dropped, nothing is decoded, so %20 leaves "20" in the stem. A name
	// with nothing before its extension falls back to "dataset", and 150 letters are cut to 100.
	EXPECT_EQ(safe_file_stem("my%20file.csv"), "my20file");
	EXPECT_EQ(safe_file_stem(".csv"), "dataset");
	EXPECT_EQ(safe_file_stem(""), "dataset");
	EXPECT_EQ(safe_file_stem(std::string(150, 'a') + ".csv"), std::string(100, 'a'));
	EXPECT_TRUE(remote_sources::is_remote_source("HtTp://x"));
	EXPECT_FALSE(remote_sources::is_remote_source(" http://x"));
}

TEST(RemoteSourceRedirects, FourFollowedThenRefused) {
	using remote_sources::redirect_policy;
	auto u = [](const char* text) { return *url::parse(text); };
	// The chain holds the addresses already requested, the first one included. It has one to four
	// entries while redirects are accepted, and the check after the loop sees five.
	std::vector<url::Url> chain{u("http://a.example/1")};
	for (int i = 0; i < 4; ++i) {
		EXPECT_EQ(redirect_policy(chain, u("http://b.example/")), "");
		chain.push_back(u("http://b.example/"));
	}
	EXPECT_EQ(redirect_policy(chain, u("http://b.example/")), "Demasiadas redirecciones");
	EXPECT_EQ(redirect_policy({u("https://a.example/")}, u("http://a.example/")), "Redirección no admitida");
	EXPECT_EQ(redirect_policy({u("http://a.example/")}, u("https://a.example/")), "");
	EXPECT_EQ(redirect_policy({u("http://a.example/")}, u("http://me@a.example/")), "Redirección no admitida");
	EXPECT_EQ(redirect_policy({u("http://a.example/")}, u("ftp://a.example/")), "Redirección no admitida");
}

TEST_F(RemoteImport, TheCapCountsEveryByte) {
	auto client = http::Client::create({});
	ASSERT_TRUE(client);
	const auto final_url = *url::parse(url("/people.csv"));
	const std::uint64_t size = fs::file_size(dir_ / "served" / "people.csv");
	auto noop = [](OpenProgress) {};
	{
		auto response = (*client)->send(http::Request{"GET", url("/people.csv"), {}});
		ASSERT_TRUE(response);
		// A cap equal to the file size must pass: the limit is broken only by a byte beyond it.
		// For the 31-byte file, 31 is accepted and 30 is not.
		auto exact = remote_sources::download_source(**response, final_url, dir_ / "projects", "csv", noop, size);
		ASSERT_TRUE(exact) << exact.error().text();
	}
	for (const char* path : {"/people.csv", "/b/short/people.csv"}) {
		auto response = (*client)->send(http::Request{"GET", url(path), {}});
		ASSERT_TRUE(response);
		// The short variant gets a cap one lower, 29 here, and must fail with the limit sentence
		// too, not with the one for incomplete downloads.
		const std::uint64_t cap = std::string(path) == "/people.csv" ? size - 1 : size - 2;
		auto over = remote_sources::download_source(**response, final_url, dir_ / "projects", "csv", noop, cap);
		ASSERT_FALSE(over) << path;
		EXPECT_EQ(over.error().text(), "El archivo remoto supera el límite de descarga de 8 GiB.") << path;
	}
	// Only the download that fitted its cap keeps a folder; both refused ones removed theirs.
	EXPECT_EQ(folders_in(downloads()), 1u);
}

} // namespace
} // namespace murvanto::app
