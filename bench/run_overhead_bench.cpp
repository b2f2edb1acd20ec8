// Engine overhead per cell of a run against a loopback Gemini fake that
// answers at once, at concurrency 8, driven tick by tick (no sleeps), beside
// the bare durable SQLite writes each accepted answer needs. Run by hand:
//   murvanto_run_overhead_bench [cells...]   (default 1000 10000 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "enrichment/engine/engine.hpp"
#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"
#include "enrichment/testing/table_data.hpp"

using namespace murvanto;
using namespace murvanto::enrichment;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kib() {
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss;
}

// The writes of one accepted answer, bare: a history row and the cell in one
// transaction, then the cell again once applied.
double bare_writes(const std::filesystem::path& path, int cells) {
	auto connection = job_store::open_store(path);
	if (!connection) return -1;
	sqlite::Connection& db = **connection;
	const auto start = std::chrono::steady_clock::now();
	for (int idx = 0; idx < cells; ++idx) {
		Cell cell = Cell::fresh(CellKey{"d:" + std::to_string(idx), "a"});
		cell.state = CellState::Succeeded;
		cell.value = Json("ok");
		(void)job_store::in_transaction(db, [&]() -> Status {
			MV_RETURN_IF_ERROR(job_store::append_history(db, cell));
			return job_store::put_cell(db, cell);
		});
		cell.applied = true;
		(void)job_store::put_cell(db, cell);
	}
	return seconds_since(start) / cells;
}

} // namespace

int main(int argc, char** argv) {
	std::vector<int> sizes;
	for (int idx = 1; idx < argc; ++idx) sizes.push_back(std::atoi(argv[idx]));
	if (sizes.empty()) sizes = {1000, 10000, 100000};
	testing::FakeService gemini;
	gemini.reply_with(testing::FakeReply{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"});
	auto provider = provider::MultiProvider::create(provider::ServiceHosts{gemini.base_url(), std::string("x")});
	if (!provider) return 1;
	std::printf("cells\tcalls/s\tus/cell\tbare us/cell\tpeak KiB\n");
	for (int cells : sizes) {
		testing::TempDir dir;
		auto data = std::make_shared<testing::TableData>();
		std::vector<CellKey> keys;
		for (int idx = 0; idx < cells; ++idx) {
			data->set_row("d:" + std::to_string(idx), {{"name", Json(idx)}});
			keys.push_back(CellKey{"d:" + std::to_string(idx), "a"});
		}
		auto engine = Engine::open(dir.path() / "d.jobs.sqlite", data,
		                           std::make_shared<testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}}),
		                           *provider);
		if (!engine) return 1;
		Definition definition;
		definition.id = "a";
		definition.name = "a";
		definition.provider = "gemini";
		definition.model = "gemini-3.8-flash";
		definition.prompt = "Row {{name}}";
		definition.input_columns = {"name"};
		definition.output_column = "a_out";
		definition.output_kind = "text";
		(void)(*engine)->save_definition(definition);
		auto plan = (*engine)->plan(keys, RunMode::Pending, false, false, 8, 100000);
		if (!plan || !(*engine)->start(plan->id)) return 1;
		const auto start = std::chrono::steady_clock::now();
		while (true) {
			auto status = (*engine)->tick(plan->id);
			if (!status || status->state != JobState::Running) break;
		}
		const double elapsed = seconds_since(start);
		const double bare = bare_writes(dir.path() / "bare.sqlite", cells);
		std::printf("%d\t%.0f\t%.1f\t%.1f\t%ld\n", cells, cells / elapsed, 1e6 * elapsed / cells, 1e6 * bare, peak_kib());
		std::fflush(stdout);
	}
	return 0;
}
