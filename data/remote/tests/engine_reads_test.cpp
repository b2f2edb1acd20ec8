// The engine's reads of a pinned remote file: short reads grow into one
// request for their neighbours, the bytes are the file's own, nothing is
// asked past its end, and a merged request meets every check a read of its
// own does, failing with the same sentence.
#include "data/remote/engine_reads.hpp"

#include <gtest/gtest.h>

#include <random>

#include "data/testing/store_test_util.hpp"
#include "data/testing/web_server.hpp"

namespace murvanto::data::remote {
namespace {

using testing::TempDir;
using testing::WebServer;

// Random bytes between the magic and an empty footer: enough for the probe.
std::string fake_parquet(std::size_t body, unsigned seed) {
	std::mt19937 random(seed);
	std::string bytes = "PAR1";
	for (std::size_t i = 0; i < body; ++i) bytes.push_back(static_cast<char>(random() & 0xFF));
	bytes += std::string(4, '\0') + "PAR1";
	return bytes;
}

class EngineReads : public ::testing::Test {
protected:
	void SetUp() override {
		file_ = fake_parquet(40'000, 7);
		testing::write_file(files_ / "data.parquet", file_);
		auto probed = probe(server_.base() + "/data.parquet");
		ASSERT_TRUE(probed) << probed.error().text();
		source_ = probed->source;
	}

	std::shared_ptr<const ByteRangeSource> reads(const RemoteSource& source, std::uint64_t window,
	                                             std::uint64_t kept) {
		auto made = engine_reads(source, EngineHttpSettings{1, std::chrono::seconds(15), window, kept});
		EXPECT_TRUE(made) << made.error().text();
		return made ? *made : nullptr;
	}

	TempDir files_;
	WebServer server_{files_.path()};
	std::string file_;
	RemoteSource source_;
};

TEST_F(EngineReads, ReadsGiveTheFilesBytesInFewerRequests) {
	// Reads as a scan makes them: runs of neighbours, jumps, re-reads, the
	// odd long one; seeded so a failure repeats.
	std::mt19937 random(2026);
	std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
	std::uint64_t next = 4;
	for (int i = 0; i < 150; ++i) {
		const std::uint64_t length = random() % 8 == 0 ? 3000 + random() % 9000 : 1 + random() % 900;
		std::uint64_t first = random() % 10 == 0 ? random() % file_.size() : next + random() % 64;
		if (first >= file_.size()) first = 0;
		const std::uint64_t last = std::min<std::uint64_t>(first + length - 1, file_.size() - 1);
		ranges.emplace_back(first, last);
		next = last + 1;
	}
	struct Case {
		std::uint64_t window;
		std::uint64_t kept;
	};
	std::vector<std::uint64_t> requests;
	for (const Case c : {Case{0, 0}, Case{2048, 6144}, Case{kReadAheadBytes, kReadAheadKeptBytes}}) {
		auto source = reads(source_, c.window, c.kept);
		ASSERT_TRUE(source);
		auto reader = source->open_reader();
		server_.reset_stats();
		for (auto [first, last] : ranges) {
			std::string out(last - first + 1, '\0');
			auto done = reader->read(first, last, out.data());
			ASSERT_TRUE(done) << c.window << " " << first << "-" << last << ": " << done.error().text();
			ASSERT_EQ(out, file_.substr(first, last - first + 1)) << c.window << " " << first << "-" << last;
		}
		requests.push_back(server_.stats().requests);
	}
	EXPECT_EQ(requests[0], ranges.size()); // without a window each read is its own request
	EXPECT_LT(requests[1], requests[0] * 2 / 3);
	EXPECT_LT(requests[2], requests[1]);
}

TEST_F(EngineReads, TheWindowEndsAtTheFilesEnd) {
	auto source = reads(source_, kReadAheadBytes, kReadAheadKeptBytes);
	ASSERT_TRUE(source);
	auto reader = source->open_reader();
	const std::uint64_t size = file_.size();
	server_.reset_stats();
	// The engine's footer reads: the last 8 bytes, then what precedes them.
	std::string tail(8, '\0');
	ASSERT_TRUE(reader->read(size - 8, size - 1, tail.data()));
	EXPECT_EQ(tail, file_.substr(size - 8));
	std::string footer(300, '\0');
	ASSERT_TRUE(reader->read(size - 308, size - 9, footer.data()));
	EXPECT_EQ(footer, file_.substr(size - 308, 300));
	const auto stats = server_.stats();
	EXPECT_EQ(stats.requests, 1u);
	EXPECT_EQ(stats.bytes, size); // the whole file is smaller than the window
	std::string past(2, '\0');
	EXPECT_FALSE(reader->read(size - 1, size, past.data()));
	EXPECT_EQ(server_.stats().requests, 1u);
}

TEST_F(EngineReads, AHandleWalkingForwardGetsTheWindow) {
	auto source = reads(source_, 4096, 3 * 4096);
	ASSERT_TRUE(source);
	auto reader = source->open_reader();
	struct Step {
		std::uint64_t first, last;
		std::uint64_t bytes; // fetched by this read
	};
	const Step steps[] = {
	    {1000, 1899, 900},    // a handle's first read: many read one chunk and close
	    {1950, 2049, 4096},   // the next chunk after a small gap: the window
	    {3000, 3999, 0},      // inside it
	    {6000, 6099, 4096},   // past its end: what is kept, then the next window
	    {20000, 20099, 100},  // a jump past the window
	    {20150, 20249, 4096}, // a small gap again
	    {1200, 1299, 100},    // behind: nothing kept there
	    {3000, 3099, 0},      // three windows are within the bound
	};
	for (const Step& step : steps) {
		server_.reset_stats();
		std::string out(step.last - step.first + 1, '\0');
		ASSERT_TRUE(reader->read(step.first, step.last, out.data())) << step.first;
		EXPECT_EQ(out, file_.substr(step.first, out.size())) << step.first;
		EXPECT_EQ(server_.stats().bytes, step.bytes) << step.first;
	}
}

TEST_F(EngineReads, AMergedRequestIsCheckedAsAnyOther) {
	const std::string size = std::to_string(file_.size());
	const std::string changed = Error::source_changed().text();
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"gzip", "El servidor comprimió una respuesta Range; no puede verificarse."},
	    {"emptyenc", "El servidor comprimió una respuesta Range; no puede verificarse."},
	    {"cr=bytes%200-9%2F" + size, "El servidor devolvió otro intervalo de bytes."},
	    {"ignore-range", "El servidor dejó de respetar las lecturas parciales."},
	    {"short", "Bloque remoto incompleto o de tamaño inesperado."},
	    {"cl=3", "Tamaño de bloque remoto inesperado."},
	    {"status=500", "El servidor no pudo entregar el bloque solicitado."},
	    {"weak", changed},
	    {"noetag", changed},
	};
	// A read right after the magic is fetched as the whole window.
	for (const auto& [mode, sentence] : cases) {
		RemoteSource pinned = source_;
		pinned.identity.resolved_url = server_.base() + "/b/" + mode + "/data.parquet";
		auto own = pinned.read_block(4, 103);
		ASSERT_FALSE(own) << mode;
		EXPECT_EQ(own.error().text(), sentence) << mode;
		auto source = reads(pinned, 4096, 3 * 4096);
		ASSERT_TRUE(source);
		std::string out(100, '\0');
		auto merged = source->open_reader()->read(4, 103, out.data());
		ASSERT_FALSE(merged) << mode;
		EXPECT_EQ(merged.error(), own.error()) << mode;
	}
	// A file written again under the pin, after a block was kept.
	auto source = reads(source_, 4096, 3 * 4096);
	ASSERT_TRUE(source);
	auto reader = source->open_reader();
	std::string out(100, '\0');
	server_.reset_stats();
	ASSERT_TRUE(reader->read(4, 103, out.data()));
	EXPECT_EQ(server_.stats().bytes, 4096u);
	testing::write_file(files_ / "data.parquet", fake_parquet(40'000, 8));
	ASSERT_TRUE(reader->read(200, 299, out.data())); // the kept block, of the pinned revision
	EXPECT_EQ(out, file_.substr(200, 100));
	auto later = reader->read(20'000, 20'099, out.data());
	ASSERT_FALSE(later);
	EXPECT_EQ(later.error().kind, ErrorKind::SourceChanged);
}

} // namespace
} // namespace murvanto::data::remote
