#pragma once
// The enrichment engine's records: definitions, cells, run plans and jobs,
// with their one JSON form. The same compact text is a job-store body, a
// wire record and (for a definition and an input map) part of a fingerprint,
// so the writers are byte-exact.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/codec.hpp"
#include "common/json/text.hpp"
#include "enrichment/records/advanced_types.hpp"

namespace murvanto::enrichment {

struct Definition {
	std::string id;
	std::string name;
	std::string provider;
	std::string model;
	std::string prompt;
	std::vector<std::string> input_columns;
	std::string output_column;
	// A column kind name; held as text, refused later by the providers.
	std::string output_kind;
	std::vector<std::string> depends_on;
	uint64_t revision = 0;
	EnrichmentOptions options;

	bool operator==(const Definition&) const = default;
};

struct CellKey {
	std::string row_id;
	std::string enrichment_id;

	auto operator<=>(const CellKey&) const = default;
	bool operator==(const CellKey&) const = default;
};

enum class CellState { Pending, Running, Succeeded, Failed, Stale, Blocked, Cancelled };

struct Cell {
	CellKey key;
	CellState state = CellState::Pending;
	uint64_t generation = 0;
	uint64_t definition_revision = 0;
	std::string fingerprint;
	std::map<std::string, Json> input_snapshot;
	std::optional<Json> value;
	// A message that may succeed on retry starts with "retryable: ".
	std::optional<std::string> error;
	uint32_t attempts = 0;
	bool applied = false;
	std::optional<ProviderOutput> evidence;

	// The cell of a key that was never stored: pending, generation 0, nothing else.
	static Cell fresh(CellKey key);

	bool operator==(const Cell&) const = default;
};

enum class RunMode { Pending, Regenerate };

struct RunPlan {
	std::string id;
	std::string dataset_revision;
	uint64_t cell_count = 0;
	uint64_t estimated_calls = 0;
	std::vector<std::string> missing_inputs;
	std::vector<CellKey> cells;
	RunMode mode = RunMode::Pending;
	uint64_t concurrency = 1;
	uint64_t max_calls = 0;
	std::map<std::string, uint64_t> definition_revisions;

	bool operator==(const RunPlan&) const = default;
};

enum class JobState { Queued, Running, Paused, Completed, Cancelled, Failed };

struct Job {
	RunPlan plan;
	JobState state = JobState::Queued;
	uint64_t calls = 0;
	std::optional<std::string> error;

	bool operator==(const Job&) const = default;
};

std::string_view name_of(CellState state);
std::string_view name_of(RunMode mode);
std::string_view name_of(JobState state);

// Compact JSON text: keys in declaration order, every key written (absent
// values as null) except a definition's default options; no white space.
std::string to_json(const EnrichmentOptions& options);
std::string to_json(const Definition& definition);
std::string to_json(const CellKey& key);
std::string to_json(const Cell& cell);
std::string to_json(const RunPlan& plan);
std::string to_json(const Job& job);
// The same text built value by value through the job's codec, as `to_json`
// writes it faster.
std::string job_text_by_values(const Job& job);
std::string to_json(const ProviderOutput& output);
std::string to_json(const Source& source);
std::string to_json(CellState state);
std::string to_json(RunMode mode);
std::string to_json(JobState state);
void append_json(std::string& out, const Json& value);

// A JSON array of records in their compact forms, in order.
template <class T>
std::string list_to_json(const std::vector<T>& records) {
	std::string out = "[";
	for (size_t idx = 0; idx < records.size(); ++idx) {
		if (idx) out += ',';
		out += to_json(records[idx]);
	}
	out += ']';
	return out;
}

// Dynamic values: objects order their members by key bytes, so text written
// from them lists keys in byte order instead of declaration order.
Json to_value(const EnrichmentOptions& options);
Json to_value(const Definition& definition);

// Readers of one record from JSON text. A refusal is the reader's
// description followed by " at line L column C" (where reading stopped).
// Readers from an already parsed value apply the same rules; their messages
// carry no position.
template <class T>
Result<T> from_json(std::string_view text);
template <class T>
Result<T> from_value(const Json& value);

// The definition's record description, for records that hold one.
const json::Codec<Definition>& codec_of_definition();
const json::Codec<ProviderOutput>& codec_of_output();

#define MV_ENRICHMENT_READER(T)                                                                        \
	template <>                                                                                        \
	Result<T> from_json<T>(std::string_view text);                                                     \
	template <>                                                                                        \
	Result<T> from_value<T>(const Json& value);
MV_ENRICHMENT_READER(EnrichmentOptions)
MV_ENRICHMENT_READER(Definition)
MV_ENRICHMENT_READER(CellKey)
MV_ENRICHMENT_READER(Cell)
MV_ENRICHMENT_READER(RunPlan)
MV_ENRICHMENT_READER(Job)
MV_ENRICHMENT_READER(ProviderOutput)
MV_ENRICHMENT_READER(Source)
MV_ENRICHMENT_READER(CellState)
MV_ENRICHMENT_READER(RunMode)
MV_ENRICHMENT_READER(JobState)
MV_ENRICHMENT_READER(std::vector<CellKey>)
#undef MV_ENRICHMENT_READER

} // namespace murvanto::enrichment
