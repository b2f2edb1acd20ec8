// The call phases on real threads, against a provider that answers each row
// after its own delay or throws, as a broken provider would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "enrichment/engine/call_phase.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment {
namespace {

// Rows named "slow:<ms>" wait that long; "error" answers a message; "throw" throws.
class RowProvider : public Provider {
public:
	// The phases under test call generate_detailed alone; the other members exist to satisfy the
	// interface and fail if reached.
	Result<ColumnProposal> suggest_column(const ColumnAssistantRequest&, CredentialStore&) override {
		return fail("no");
	}
	Result<Json> generate(const ProviderRequest&, CredentialStore&) override { return fail("no"); }
	Result<ProviderOutput> generate_detailed(const ProviderRequest& request, CredentialStore&) override {
		{
			// Workers enter here at the same time and std::set is not thread-safe. The lock ends
			// with this block, before any sleep; held longer, it would make the calls run one
			// after another.
			std::lock_guard lock(mutex);
			threads.insert(std::this_thread::get_id());
		}
		if (request.row_id.starts_with("slow:"))
			std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(request.row_id.substr(5))));
		if (request.row_id == "error") return fail("retryable: Gemini HTTP 503");
		if (request.row_id == "throw") throw std::runtime_error("boom");
		// Reached only by rows that answer, so "error" and "throw" rows are not counted.
		finished.fetch_add(1);
		return ProviderOutput::plain(Json(request.row_id), request.definition);
	}
	Result<EnrichmentSuggestion> suggest(const EnrichmentAssistantRequest&, CredentialStore&) override {
		return fail("no");
	}

	std::mutex mutex;
	std::set<std::thread::id> threads;
	std::atomic<int> finished{0};
};

class CallPhase : public ::testing::Test {
protected:
	void SetUp() override {
		provider = std::make_shared<RowProvider>();
		auto opened = Engine::open(dir.path() / "ds.jobs.sqlite", std::make_shared<testing::NoData>(),
		                           std::make_shared<testing::NoKeys>(), provider);
		ASSERT_TRUE(opened);
		engine = *opened;
	}
	// The row id steers the provider and also keys the cell, so a result can be matched to its
	// item.
	static Work work(const std::string& row) {
		return Work{ProviderRequest{Definition{}, row, "p", {}}, CellKey{row, "e"}};
	}

	testing::TempDir dir;
	std::shared_ptr<RowProvider> provider;
	std::shared_ptr<Engine> engine;
};

TEST_F(CallPhase, TickResultsComeInItemOrderWhateverOrderTheyFinished) {
	// The first item finishes last, after about 300 ms, and the error comes back at once, yet the
	// results keep the order of the items. A returned error stays with its own item and leaves the
	// phase successful.
	auto got = tick_calls(*engine, {work("slow:300"), work("error"), work("slow:10")});
	ASSERT_TRUE(got) << got.error().text();
	ASSERT_EQ(got->size(), 3u);
	EXPECT_EQ((*got)[0].first.key.row_id, "slow:300");
	EXPECT_EQ((*got)[0].second->value, Json("slow:300"));
	EXPECT_EQ((*got)[1].first.key.row_id, "error");
	EXPECT_EQ((*got)[1].second.error().text(), "retryable: Gemini HTTP 503");
	EXPECT_EQ((*got)[2].second->value, Json("slow:10"));
	EXPECT_EQ(provider->threads.size(), 3u);
}

TEST_F(CallPhase, AnExceptionInOneWorkerFailsThePhaseAfterAllEnded) {
	// The throw happens long before the 200 ms row is done. A count of 2 proves that the phase
	// waited for both slow rows before it reported failure.
	auto got = tick_calls(*engine, {work("slow:200"), work("throw"), work("slow:50")});
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), "Worker interrumpido");
	EXPECT_EQ(provider->finished.load(), 2);
}

TEST_F(CallPhase, PreviewKeepsRowsAndRequests) {
	// The outer id labels the result while the request's own row id steers the provider; they
	// differ here so that a mix-up shows.
	auto got = preview_calls(*engine, {PreviewItem{"r1", ProviderRequest{Definition{}, "slow:100", "uno", {}}},
	                                   PreviewItem{"r2", ProviderRequest{Definition{}, "error", "dos", {}}}});
	ASSERT_TRUE(got);
	ASSERT_EQ(got->size(), 2u);
	EXPECT_EQ((*got)[0].row_id, "r1");
	EXPECT_EQ((*got)[0].request.prompt, "uno");
	EXPECT_TRUE((*got)[0].result);
	EXPECT_EQ((*got)[1].row_id, "r2");
	EXPECT_FALSE((*got)[1].result);
	// An exception fails the whole preview, unlike the returned error above, which is kept in its
	// item.
	auto broken = preview_calls(*engine, {PreviewItem{"r", ProviderRequest{Definition{}, "throw", "x", {}}}});
	ASSERT_FALSE(broken);
	EXPECT_EQ(broken.error().text(), "Vista previa interrumpida");
	// No items is a success with an empty list, not an error.
	auto none = preview_calls(*engine, {});
	ASSERT_TRUE(none);
	EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace murvanto::enrichment
