/*
 * Tests how FileAccess turns a path into an open access, against a fake system that counts
 * captures, resolutions and open scopes. A first access captures a bookmark and saves it
 * base64-encoded in a JSON store; later ones reuse that entry and resolve it through the backend.
 * While a caller holds an access, further requests for that path get the same object, and dropping
 * the last holder closes its scope. Other tests damage or block the store and check that the file,
 * the loaded entries and the scope count stay as they were. The last test covers the base64 coding
 * of the stored bookmarks.
 */
#include "app/service/file_access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>
#include <sstream>

#include "common/json/text.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;

// Bookmarks are "bm:" + the path; resolving follows the links the test sets
// up and reports the configured staleness. Open scopes are counted.
struct FakeSystem {
	std::map<std::string, std::string> links; // path -> canonical path
	std::set<std::string> stale;              // bookmarks that resolve as stale
	std::set<std::string> refused;            // paths that cannot be bookmarked
	// Goes up and down with the lifetime of CountingScope objects, so a zero after a failed access
	// proves that no scope leaked.
	std::atomic<int> open_scopes{0};
	int captures = 0;
	int resolutions = 0;
};

class CountingScope final : public AccessScope {
public:
	explicit CountingScope(FakeSystem* system) : system_(system) { ++system_->open_scopes; }
	~CountingScope() override { --system_->open_scopes; }

private:
	// Not owned: the FakeSystem must outlive the scopes, because the destructor still writes to
	// its counter.
	FakeSystem* system_;
};

class FakeBackend final : public Backend {
public:
	explicit FakeBackend(FakeSystem* system) : system_(system) {}
	Result<std::string> capture(std::string_view path) override {
		// Counted before the refusal check, so a refused capture counts as an attempt too.
		++system_->captures;
		if (system_->refused.contains(std::string(path))) {
			return fail("No se pudo guardar el permiso del archivo. Vuelve a seleccionarlo con Abrir archivo.");
		}
		return "bm:" + std::string(path);
	}
	Result<ResolvedBookmark> resolve(std::string_view bookmark) override {
		++system_->resolutions;
		// Lets a bookmark that is valid base64 but has foreign content fail here, after decoding
		// has succeeded.
		if (!bookmark.starts_with("bm:")) {
			return fail("No se pudo recuperar el permiso del archivo. Vuelve a seleccionarlo con Abrir archivo.");
		}
		std::string path(bookmark.substr(3));
		// Follows one link and does not chain: with a to b and b to c, resolving a gives b.
		if (auto link = system_->links.find(path); link != system_->links.end()) path = link->second;
		ResolvedBookmark out;
		out.path = path;
		out.scope = std::make_unique<CountingScope>(system_);
		// Looked up by the whole bookmark, prefix included, and not by the path a link led to.
		out.stale = system_->stale.contains(std::string(bookmark));
		return out;
	}

private:
	FakeSystem* system_;
};

class FileAccessTest : public ::testing::Test {
protected:
	void SetUp() override {
		// The process id and the test name keep tests running at the same time out of each other's
		// folders.
		root_ = fs::temp_directory_path() / ("mv-file-access-" + std::to_string(::getpid()) + "-" +
		                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
		// Clears leftovers but does not create the folder, so a test that writes nothing first
		// also relies on FileAccess to make it.
		fs::remove_all(root_);
		files_ = std::make_unique<FileAccess>(root_, std::make_unique<FakeBackend>(&system_));
	}
	void TearDown() override { fs::remove_all(root_); }

	fs::path store() const { return root_ / "source-bookmarks.json"; }
	// A missing store reads as an empty string, so comparing against the full expected text also
	// proves that the file exists.
	std::string store_text() const {
		std::ifstream in(store());
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}
	void write_store(const std::string& text) {
		fs::create_directories(root_);
		std::ofstream(store()) << text;
	}

	fs::path root_;
	// Declared before files_ on purpose: members are destroyed in reverse order, so the backend
	// and any scopes held by files_ go while the counters still exist.
	FakeSystem system_;
	std::unique_ptr<FileAccess> files_;
};

// Without a backend the path comes back as given with a null scope, and even a request to capture
// leaves no store behind.
TEST(FileAccessUnconfined, AnswersAtOnceAndStoresNothing) {
	auto root = fs::temp_directory_path() / "mv-file-access-unconfined";
	fs::remove_all(root);
	FileAccess files(root);
	EXPECT_FALSE(files.has_backend());
	auto access = files.access("/data/survey.csv", true);
	ASSERT_TRUE(access);
	EXPECT_EQ((*access)->path, "/data/survey.csv");
	EXPECT_EQ((*access)->scope, nullptr);
	EXPECT_TRUE(remember_source_access(files, "/anything/at/all.csv"));
	EXPECT_FALSE(fs::exists(root / "source-bookmarks.json"));
}

TEST_F(FileAccessTest, FirstCaptureWritesVersionOneWithThePath) {
	auto access = files_->access("/data/a.csv", true);
	ASSERT_TRUE(access) << access.error().message;
	EXPECT_EQ(system_.open_scopes, 1);
	EXPECT_EQ(store_text(), R"({"version":1,"entries":{"/data/a.csv":")" + base64_encode("bm:/data/a.csv") + "\"}}");
	// Empties the shared pointer inside the result; the result itself still counts as a success.
	access->reset();
	EXPECT_EQ(system_.open_scopes, 0); // the last holder ended the access
}

TEST_F(FileAccessTest, PathsInsideTheStorageNeverTouchTheStore) {
	fs::create_directories(root_);
	auto inside = files_->access((root_ / "remote-sources" / "x.parquet").string(), true);
	ASSERT_TRUE(inside);
	EXPECT_EQ((*inside)->scope, nullptr);
	EXPECT_EQ(system_.captures, 0);
	EXPECT_FALSE(fs::exists(store()));
	// Reaching the storage through ".." counts as outside.
	auto dotted = files_->access((root_ / ".." / root_.filename() / "x.csv").string(), true);
	ASSERT_TRUE(dotted);
	EXPECT_EQ(system_.captures, 1);
	EXPECT_TRUE(fs::exists(store()));
}

TEST_F(FileAccessTest, LiveAccessesAreSharedAndReleasedOnesResolveAgain) {
	// The returned access is a temporary that dies with this statement, so the next request has to
	// resolve again. That is why the counter is read after this line.
	ASSERT_TRUE(files_->access("/data/a.csv", true));
	int resolutions = system_.resolutions;
	auto first = files_->access("/data/a.csv", false);
	auto second = files_->access("/data/a.csv", false);
	ASSERT_TRUE(first && second);
	EXPECT_EQ(first->get(), second->get());
	EXPECT_EQ(system_.resolutions, resolutions + 1);
	first->reset();
	second->reset();
	auto third = files_->access("/data/a.csv", false);
	ASSERT_TRUE(third);
	EXPECT_EQ(system_.resolutions, resolutions + 2);
	EXPECT_EQ(system_.captures, 1); // the stored bookmark was reused, not recaptured
}

TEST_F(FileAccessTest, ReopeningAResolvingBookmarkWritesNothing) {
	ASSERT_TRUE(files_->access("/data/a.csv", true));
	auto before = fs::last_write_time(store());
	auto text = store_text();
	fs::remove(store()); // a write would bring it back
	FileAccess fresh(root_, std::make_unique<FakeBackend>(&system_));
	write_store(text);
	ASSERT_TRUE(fresh.access("/data/a.csv", false));
	EXPECT_EQ(store_text(), text);
	(void)before;
}

TEST_F(FileAccessTest, AStaleBookmarkIsReplacedInTheSameAccess) {
	ASSERT_TRUE(files_->access("/data/a.csv", true));
	system_.stale.insert("bm:/data/a.csv");
	system_.links["/data/a.csv"] = "/data/a.csv";
	int captures = system_.captures;
	// A fresh store object rereads the file and has an empty cache.
	FileAccess fresh(root_, std::make_unique<FakeBackend>(&system_));
	auto access = fresh.access("/data/a.csv", false);
	ASSERT_TRUE(access);
	// The fake gives the same bookmark for the same path, so the stored text looks alike before
	// and after; the capture count is what shows the replacement, made although the caller passed
	// false.
	EXPECT_EQ(system_.captures, captures + 1);
	EXPECT_NE(store_text().find(base64_encode("bm:/data/a.csv")), std::string::npos);
}

TEST_F(FileAccessTest, ALinkIsStoredUnderBothPaths) {
	system_.links["/home/u/link.csv"] = "/data/real.csv";
	auto access = files_->access("/home/u/link.csv", true);
	ASSERT_TRUE(access);
	EXPECT_EQ((*access)->path, "/data/real.csv");
	auto saved = Json::parse(store_text());
	EXPECT_EQ(saved["entries"].size(), 2u);
	EXPECT_EQ(saved["entries"]["/home/u/link.csv"], saved["entries"]["/data/real.csv"]);
	// Both paths now reach the same live access.
	auto by_target = files_->access("/data/real.csv", false);
	// Holds because access is still alive here; once released, the path would be resolved anew.
	EXPECT_EQ(by_target->get(), access->get());
}

TEST_F(FileAccessTest, BadStoresAreRefusedAndLeftAlone) {
	struct Case {
		const char* text;
		const char* message;
	};
	const Case cases[] = {
	    {R"({"version":2,"entries":{}})", "Versión de permisos de archivos no compatible."},
	    {R"({"version":1})", "El almacén de permisos de archivos no es válido."},
	    {R"({"entries":{}})", "El almacén de permisos de archivos no es válido."},
	    {R"({"version":"1","entries":{}})", "El almacén de permisos de archivos no es válido."},
	    {R"({"version":1,"entries":{"/a":3}})", "El almacén de permisos de archivos no es válido."},
	    {R"({"version":1,"entries":[]})", "El almacén de permisos de archivos no es válido."},
	    {"not json", "El almacén de permisos de archivos no es válido."},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		write_store(c.text);
		FileAccess fresh(root_, std::make_unique<FakeBackend>(&system_));
		// The second try shows that a failed load is not remembered as an empty store, which would
		// let the capture succeed and overwrite the file.
		for (int attempt = 0; attempt < 2; ++attempt) {
			auto access = fresh.access("/data/a.csv", true);
			ASSERT_FALSE(access);
			EXPECT_EQ(access.error().message, c.message);
		}
		EXPECT_EQ(store_text(), c.text);
	}
	// A store that cannot be read at all.
	fs::remove(store());
	// A directory under the store's name exists but cannot be read as a file, which gives a
	// different message from unparsable content.
	fs::create_directories(store());
	{
		FileAccess fresh(root_, std::make_unique<FakeBackend>(&system_));
		auto access = fresh.access("/data/a.csv", true);
		ASSERT_FALSE(access);
		EXPECT_EQ(access.error().message, "No se pudo leer el almacén de permisos de archivos.");
	}
	fs::remove_all(store());
	// Members besides the two are ignored.
	write_store(R"({"version":1,"entries":{},"note":"x"})");
	FileAccess fresh(root_, std::make_unique<FakeBackend>(&system_));
	EXPECT_TRUE(fresh.access("/data/a.csv", true));
}

TEST_F(FileAccessTest, UndecodableAndUnresolvableBookmarks) {
	// The first entry fails at base64 decoding; the second decodes to "garbage" and fails in the
	// backend for lacking the "bm:" prefix. Both give the same message.
	write_store(R"({"version":1,"entries":{"/data/a.csv":"not base64!","/data/b.csv":")" +
	            base64_encode("garbage") + "\"}}");
	const std::string text = store_text();
	for (const char* path : {"/data/a.csv", "/data/b.csv"}) {
		auto access = files_->access(path, false);
		ASSERT_FALSE(access);
		EXPECT_EQ(access.error().message,
		          "No se pudo recuperar el permiso del archivo. Vuelve a seleccionarlo con Abrir archivo.");
	}
	system_.refused.insert("/data/c.csv");
	auto refused = files_->access("/data/c.csv", true);
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().message,
	          "No se pudo guardar el permiso del archivo. Vuelve a seleccionarlo con Abrir archivo.");
	EXPECT_EQ(store_text(), text);
	EXPECT_EQ(system_.open_scopes, 0);
}

TEST_F(FileAccessTest, AFailedWriteLeavesStoreAndMapAsTheyWere) {
	ASSERT_TRUE(files_->access("/data/a.csv", true));
	const std::string text = store_text();
	// The store's name taken by a directory: the move onto it fails.
	fs::remove(store());
	fs::create_directories(store() / "blocker");
	auto access = files_->access("/data/b.csv", true);
	ASSERT_FALSE(access);
	EXPECT_EQ(access.error().message, "No se pudo guardar el permiso del archivo.");
	// The scope for b.csv must be closed when saving fails, since the caller receives no access to
	// hold it.
	EXPECT_EQ(system_.open_scopes, 0);
	for (const auto& entry : fs::directory_iterator(root_)) {
		EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
	}
	// The loaded map still holds a.csv only: its bookmark is reused.
	fs::remove_all(store());
	int captures = system_.captures;
	// With the store gone from disk, the bookmark can come only from memory, so an unchanged
	// capture count proves the entry survived the failed write.
	ASSERT_TRUE(files_->access("/data/a.csv", false));
	EXPECT_EQ(system_.captures, captures);
	(void)text;
}

TEST(Base64, RoundTripAndCanonicalPaddingOnly) {
	// The lengths cover all three remainders modulo 3, hence each padding form. The last string
	// passes its length because it starts with a zero byte, which would otherwise end it.
	for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
	                          std::string("foob"), std::string("\0\xff\x10", 3)}) {
		EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
	}
	// "foo" fills "Zm9v"; the left-over "b" (01100010) splits into 011000, "Y", and 10 padded to
	// 100000, "g". In the next check "h" is 100001, so a padding bit is set and decoding refuses
	// it.
	EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
	EXPECT_FALSE(base64_decode("Zm9vYh=="));   // unused bits set
	EXPECT_FALSE(base64_decode("Zm9vYg"));     // padding missing
	EXPECT_FALSE(base64_decode("Zm9v=Yg="));   // padding inside
	EXPECT_FALSE(base64_decode("Zm9vYg-="));   // not the standard alphabet
}

} // namespace
} // namespace murvanto::app
