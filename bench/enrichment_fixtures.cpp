/*
 * Sets up and measures enrichment benchmarks: it makes a CSV of people, plants finished answers
 * for them, probes another dataset's response times in the background and reads how large a job
 * store has grown. The planted answers go both into the dataset's table and into the job store,
 * and they rely on the names the CSV gives its rows. Setup and size-reading errors end the
 * process, while the prober counts its failures and carries on.
 */
#include "bench/enrichment_fixtures.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/testing/test_calls.hpp"
#include "data/db/database.hpp"
#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::bench {

// An `edited_row` outside 0..rows-1 edits nothing. people(2, 1, 7) gives "person0,city0" and
// "edit7,city1" below the header.
std::string people(int rows, int edited_row, int edit) {
	std::string text = "name,city\n";
	text.reserve(static_cast<size_t>(rows) * 24);
	for (int row = 0; row < rows; ++row) {
		text += row == edited_row ? "edit" + std::to_string(edit) : "person" + std::to_string(row);
		text += ",city" + std::to_string(row % 97) + "\n";
	}
	return text;
}

// Never returns, so callers may use a result right after checking it.
void stop(const std::string& what, const std::string& why) {
	std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
	std::exit(1);
}

// Rows 0 to answered-1 get the first listed definition's answer. Both stores must agree on it, and
// the names must be those people() writes, so an edited row would not match its planted input.
void seed_answers(app::AppService& service, const std::string& dataset, int answered) {
	auto session = service.session(dataset);
	if (!session) stop("session", session.error().text());
	auto definitions = (*session)->engine()->list_definitions();
	if (!definitions || definitions->empty()) stop("definitions", definitions ? "none" : definitions.error().text());
	const enrichment::Definition& definition = definitions->front();
	// Copied out because the fingerprints below need it after the dataset's store is let go.
	std::string revision;
	{
		auto store = app::lock_store(*(*session)->store());
		if (!store) stop("store", store.error().text());
		revision = (**store)->info().revision;
		data::db::Connection& conn = (**store)->connection();
		// to_json makes the text a JSON string: row 3 gets "hi person3", quotes included.
		Status written = conn.execute("INSERT INTO mv_results SELECT range, '" + definition.output_column +
		                              "', to_json('hi person' || range) FROM range(" + std::to_string(answered) + ")");
		if (!written) stop("values", written.error().text());
	}
	auto guard = (*session)->engine()->store.lock();
	if (!guard) stop("job store", guard.error().text());
	enrichment::sqlite::Connection& connection = guard->connection();
	// One transaction spares a commit for each cell; the first failed write ends the loop.
	Status stored = enrichment::job_store::in_transaction(connection, [&]() -> Status {
		for (int row = 0; row < answered; ++row) {
			enrichment::Cell cell =
			    enrichment::Cell::fresh(enrichment::CellKey{dataset + ":" + std::to_string(row), definition.id});
			std::map<std::string, Json> inputs{{"name", Json("person" + std::to_string(row))}};
			cell.state = enrichment::CellState::Succeeded;
			cell.value = Json("hi person" + std::to_string(row));
			cell.definition_revision = definition.revision;
			cell.fingerprint = enrichment::job_store::input_fingerprint(definition, revision, inputs, {});
			cell.input_snapshot = inputs;
			cell.attempts = 1;
			cell.applied = true;
			MV_RETURN_IF_ERROR(enrichment::job_store::append_history(connection, cell));
			MV_RETURN_IF_ERROR(enrichment::job_store::put_cell(connection, cell));
		}
		return {};
	});
	if (!stored) stop("cells", stored.error().text());
}

OtherDatasetProber::OtherDatasetProber(app::FrontDoor& door, std::string dataset)
    : door_(door), dataset_(std::move(dataset)) {
	thread_ = std::thread([this] {
		using Clock = std::chrono::steady_clock;
		while (!stop_) {
			const auto start = Clock::now();
			Json page = {{"datasetId", dataset_}, {"columns", {"name"}}, {"filters", Json::array()},
			             {"sorting", Json::array()}, {"offset", 0},       {"limit", 50}};
			auto paged = app::testing::call(door_, "query_page", {{"request", page}}, std::chrono::minutes(5));
			auto listed = app::testing::call(door_, "list_enrichments", {{"datasetId", dataset_}}, std::chrono::minutes(5));
			// Counts rounds, not calls: two missing replies in one round add one.
			if (!paged.reply || !listed.reply) failures_++;
			// The helper waits 5 ms after each answer for a second one.
			const double waited = std::chrono::duration<double>(Clock::now() - start).count() - 0.010;
			double seen = longest_.load();
			// A failed exchange reloads `seen`, so a larger value stored meanwhile is kept.
			while (waited > seen && !longest_.compare_exchange_weak(seen, waited)) {
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	});
}

// The flag must be set before the join, or the loop would never end. A round under way finishes
// first.
OtherDatasetProber::~OtherDatasetProber() {
	stop_ = true;
	thread_.join();
}

StoreBytes store_bytes(const std::filesystem::path& path) {
	auto connection = enrichment::sqlite::Connection::open(path, {.create = false, .read_only = true});
	if (!connection) stop("store bytes", connection.error().text());
	auto number = [&](const std::string& sql) -> int64_t {
		auto text = (*connection)->query_text(sql);
		if (!text) stop("store bytes", text.error().text());
		// A sum over no rows is NULL and counts as 0.
		return *text && !(*text)->empty() ? std::stoll(**text) : 0;
	};
	StoreBytes out;
	out.total = number("SELECT sum(pgsize) FROM dbstat");
	// The escapes matter because a bare "_" in LIKE matches any character: "runner" would count as
	// well.
	out.counts = number("SELECT coalesce(sum(pgsize),0) FROM dbstat WHERE name LIKE 'run\\_%' ESCAPE '\\' OR "
	                    "name LIKE 'sqlite\\_autoindex\\_run\\_%' ESCAPE '\\'");
	return out;
}

std::filesystem::path newest_job_store(const std::filesystem::path& projects) {
	std::filesystem::path newest;
	std::filesystem::file_time_type when{};
	for (const auto& entry : std::filesystem::directory_iterator(projects)) {
		if (!entry.path().filename().string().ends_with(".jobs.sqlite")) continue;
		// The first match is taken whatever its time, since the clock's epoch in `when` may lie in
		// the future.
		if (newest.empty() || entry.last_write_time() > when) {
			newest = entry.path();
			when = entry.last_write_time();
		}
	}
	if (newest.empty()) stop("store bytes", "no job store in " + projects.string());
	return newest;
}

Json pending_plan(const std::string& dataset) {
	return {{"datasetId", dataset},
	        {"scope", {{"kind", "all"}, {"enrichmentIds", {"greet"}}}},
	        {"mode", "pending"},
	        {"includePrerequisites", false},
	        {"includeDependents", false},
	        {"concurrency", 8},
	        {"maxCalls", 100000}};
}

} // namespace murvanto::bench
