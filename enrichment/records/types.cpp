/*
 * Gives each enrichment record one JSON description and sends writing and reading through it, so
 * both directions agree on names and order. The descriptions nest: a job's codec asks for the
 * plan's, which asks for the cell key's, and each is a function-local static, so an inner one is
 * built before the outer one that uses it. The writers encode through these codecs, and the
 * readers stamped out by the macro decode through them and turn a refusal into the project's
 * error. Writing a job is the exception: its cell keys are spelled out by hand, so the form of a
 * cell key lives in two places and both must change together.
 */
#include "enrichment/records/types.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "common/json/record.hpp"
#include "common/json/text.hpp"

namespace murvanto::enrichment {
namespace {

// The order must follow the enumerators of CellState, because name_of uses the enumerator's number
// as the index: Stale is 4 and gives "stale". An enumerator added in the middle needs its word at
// the same place here, or the later names shift by one.
constexpr std::array<std::string_view, 7> kCellStates = {"pending", "running", "succeeded", "failed",
                                                          "stale",   "blocked", "cancelled"};
// Same rule for RunMode: Pending is 0 and Regenerate is 1. The word "pending" also names a cell
// state, but the two tables are independent.
constexpr std::array<std::string_view, 2> kRunModes = {"pending", "regenerate"};
// JobState has an order of its own: Cancelled is 4 and Failed is 5, whereas among the cell states
// Failed is 3 and Cancelled is 6. The tables are not interchangeable.
constexpr std::array<std::string_view, 6> kJobStates = {"queued",    "running",   "paused",
                                                        "completed", "cancelled", "failed"};

using namespace json;

// These members are declared defaulted, not required. The text of the options becomes part of a
// definition's text, so a change of order or name here also changes the fingerprints of
// definitions that carry options.
const Codec<EnrichmentOptions>& options_codec() {
	static const auto record =
	    Record<EnrichmentOptions>("struct EnrichmentOptions")
	        .defaulted("webSearch", &EnrichmentOptions::web_search, flag())
	        .defaulted("questionType", &EnrichmentOptions::question_type, optional_of(text()))
	        .defaulted("choices", &EnrichmentOptions::choices, map_of(text()))
	        .defaulted("levels", &EnrichmentOptions::levels, list_of(text()))
	        .defaulted("threshold", &EnrichmentOptions::threshold, optional_of(f64()));
	static const auto codec = record.codec();
	// The codec is static, so the reference stays valid for later callers and for the codecs that
	// embed it. C++ runs such an initialiser once, even when threads arrive together.
	return codec;
}

// The order of the calls is the order of the keys in the text, and the job store hashes that text
// for its fingerprints. Moving, renaming or adding a written member therefore changes the
// fingerprint of a definition whose content stayed the same. The options are left out while they
// are at their default, so such definitions keep the shorter text.
const Codec<Definition>& definition_codec() {
	static const auto record = Record<Definition>("struct Definition")
	                               .required("id", &Definition::id, text())
	                               .required("name", &Definition::name, text())
	                               .required("provider", &Definition::provider, text())
	                               .required("model", &Definition::model, text())
	                               .required("prompt", &Definition::prompt, text())
	                               .required("inputColumns", &Definition::input_columns, list_of(text()))
	                               .required("outputColumn", &Definition::output_column, text())
	                               .required("outputKind", &Definition::output_kind, text())
	                               .required("dependsOn", &Definition::depends_on, list_of(text()))
	                               .required("revision", &Definition::revision, u64())
	                               .defaulted_omitted("options", &Definition::options, options_codec());
	static const auto codec = record.codec();
	return codec;
}

// This text is more than a record: the job store uses it as the primary key of a cell. Row "r1"
// and enrichment "e1" give {"rowId":"r1","enrichmentId":"e1"}, and another order or spelling would
// no longer find rows stored under the old one. The job writer below repeats the same form by
// hand.
const Codec<CellKey>& cell_key_codec() {
	static const auto record = Record<CellKey>("struct CellKey")
	                               .required("rowId", &CellKey::row_id, text())
	                               .required("enrichmentId", &CellKey::enrichment_id, text());
	static const auto codec = record.codec();
	return codec;
}

const Codec<Source>& source_codec() {
	static const auto record =
	    Record<Source>("struct Source").required("title", &Source::title, text()).required("url", &Source::url, text());
	static const auto codec = record.codec();
	return codec;
}

// The value may be any JSON, so its kind is not checked here against the definition's output kind.
const Codec<ProviderOutput>& output_codec() {
	static const auto record =
	    Record<ProviderOutput>("struct ProviderOutput")
	        .required("value", &ProviderOutput::value, any())
	        .required("provider", &ProviderOutput::provider, text())
	        .required("model", &ProviderOutput::model, text())
	        .nullable("confidence", &ProviderOutput::confidence, f64())
	        .nullable("probability", &ProviderOutput::probability, f64())
	        .defaulted("sources", &ProviderOutput::sources, list_of(source_codec()))
	        .nullable("searchSuggestions", &ProviderOutput::search_suggestions, text());
	static const auto codec = record.codec();
	return codec;
}

const Codec<CellState>& cell_state_codec() {
	static const auto codec = enumeration<CellState>(kCellStates);
	return codec;
}
const Codec<RunMode>& run_mode_codec() {
	static const auto codec = enumeration<RunMode>(kRunModes);
	return codec;
}
const Codec<JobState>& job_state_codec() {
	static const auto codec = enumeration<JobState>(kJobStates);
	return codec;
}

// The job store's SQL reaches into this text by path, at $.key.enrichmentId, $.key.rowId and
// $.error. Renaming one of these members needs the same change in those statements and in the
// index over them.
const Codec<Cell>& cell_codec() {
	static const auto record = Record<Cell>("struct Cell")
	                               .required("key", &Cell::key, cell_key_codec())
	                               .required("state", &Cell::state, cell_state_codec())
	                               .required("generation", &Cell::generation, u64())
	                               .required("definitionRevision", &Cell::definition_revision, u64())
	                               .required("fingerprint", &Cell::fingerprint, text())
	                               .defaulted("inputSnapshot", &Cell::input_snapshot, map_of(any()))
	                               .nullable("value", &Cell::value, any())
	                               .nullable("error", &Cell::error, text())
	                               .required("attempts", &Cell::attempts, u32())
	                               .required("applied", &Cell::applied, flag())
	                               .nullable("evidence", &Cell::evidence, output_codec());
	static const auto codec = record.codec();
	return codec;
}

// "cellCount" is a stored number, not the length of "cells". That lets the job writer empty the
// list without altering the count. The name "cells" is also what that writer searches for.
const Codec<RunPlan>& plan_codec() {
	static const auto record = Record<RunPlan>("struct RunPlan")
	                               .required("id", &RunPlan::id, text())
	                               .required("datasetRevision", &RunPlan::dataset_revision, text())
	                               .required("cellCount", &RunPlan::cell_count, u64())
	                               .required("estimatedCalls", &RunPlan::estimated_calls, u64())
	                               .required("missingInputs", &RunPlan::missing_inputs, list_of(text()))
	                               .required("cells", &RunPlan::cells, list_of(cell_key_codec()))
	                               .required("mode", &RunPlan::mode, run_mode_codec())
	                               .required("concurrency", &RunPlan::concurrency, u64())
	                               .required("maxCalls", &RunPlan::max_calls, u64())
	                               .required("definitionRevisions", &RunPlan::definition_revisions, map_of(u64()));
	static const auto codec = record.codec();
	return codec;
}

// "calls" in a stored body may be behind: the job store can keep a newer count in a row of its own
// and lays it over this one on loading.
const Codec<Job>& job_codec() {
	static const auto record = Record<Job>("struct Job")
	                               .required("plan", &Job::plan, plan_codec())
	                               .required("state", &Job::state, job_state_codec())
	                               .required("calls", &Job::calls, u64())
	                               .nullable("error", &Job::error, text());
	static const auto codec = record.codec();
	return codec;
}

const Codec<std::vector<CellKey>>& cell_keys_codec() {
	static const auto codec = list_of(cell_key_codec());
	return codec;
}

} // namespace

// The cast is used as an index without a range check, so the state must be one of the declared
// enumerators. The same holds for the two overloads below.
std::string_view name_of(CellState state) { return kCellStates[static_cast<size_t>(state)]; }
std::string_view name_of(RunMode mode) { return kRunModes[static_cast<size_t>(mode)]; }
std::string_view name_of(JobState state) { return kJobStates[static_cast<size_t>(state)]; }

// Members other than the key keep the initialisers of the struct, so changing a default there
// changes what the job store returns for a key without a row.
Cell Cell::fresh(CellKey key) {
	Cell cell;
	cell.key = std::move(key);
	return cell;
}

// Appends to the caller's string. Objects inside the value list their keys in byte order, which
// gives equal values equal text in an input fingerprint.
void append_json(std::string& out, const Json& value) { append_compact_json(out, value); }

std::string to_json(const EnrichmentOptions& options) { return encode(options, options_codec()); }
std::string to_json(const Definition& definition) { return encode(definition, definition_codec()); }
std::string to_json(const CellKey& key) { return encode(key, cell_key_codec()); }
std::string to_json(const Cell& cell) { return encode(cell, cell_codec()); }
std::string to_json(const RunPlan& plan) { return encode(plan, plan_codec()); }
// A job's plan lists every cell of its run, 100,000 keys at full size, and
// the job is written whole at each change of its state. Built value by value
// those keys took a quarter of a second, under the store lock: they are
// written straight into the codec's text of the job without them instead.
// The text is the codec's, byte for byte (a seeded test compares the two).
std::string to_json(const Job& job) {
	// A copy, because the caller's job is const and its keys are still needed for the splice
	// below.
	Job shell = job;
	shell.plan.cells.clear();
	std::string text = encode(shell, job_codec());
	// Only the plan writes this member with an empty list: any other place the
	// words could stand is inside a string, where the quotes are escaped.
	static constexpr std::string_view kEmptyCells = "\"cells\":[]";
	// An escaped string cannot match, since a backslash stands before its closing quote. A
	// definition named "cells" in "definitionRevisions" cannot either: its key is followed by a
	// number, not by [].
	const size_t at = text.find(kEmptyCells);
	// With no keys the empty list is already the right text.
	if (at == std::string::npos || job.plan.cells.empty()) return text;
	std::string keys;
	size_t size = 0;
	// The fixed characters of one entry come to 31: 10 for the comma, brace and "rowId": part, 16
	// for ,"enrichmentId": with its comma, 4 quotes around the two ids and 1 closing brace. So 36
	// leaves a little room. Ids with many escapes can exceed the estimate, and the string then
	// simply grows.
	for (const CellKey& key : job.plan.cells) size += key.row_id.size() + key.enrichment_id.size() + 36;
	keys.reserve(size);
	for (const CellKey& key : job.plan.cells) {
		// The buffer is empty only before the first key, so the comma lands between entries and
		// not in front of them.
		keys += keys.empty() ? "{\"rowId\":" : ",{\"rowId\":";
		append_json_string(keys, key.row_id);
		keys += ",\"enrichmentId\":";
		append_json_string(keys, key.enrichment_id);
		keys += '}';
	}
	// The pattern is 10 characters long and its last is the closing bracket, so at + 9 puts the
	// keys between the brackets.
	text.insert(at + kEmptyCells.size() - 1, keys);
	return text;
}

std::string job_text_by_values(const Job& job) { return encode(job, job_codec()); }
std::string to_json(const ProviderOutput& output) { return encode(output, output_codec()); }
std::string to_json(const Source& source) { return encode(source, source_codec()); }
std::string to_json(CellState state) { return encode(state, cell_state_codec()); }
std::string to_json(RunMode mode) { return encode(mode, run_mode_codec()); }
std::string to_json(JobState state) { return encode(state, job_state_codec()); }

Json to_value(const EnrichmentOptions& options) { return Json(options_codec().write(options)); }
// Not a substitute for to_json when text is compared or hashed: written from this value the
// definition starts with "dependsOn", while to_json starts with "id".
Json to_value(const Definition& definition) { return Json(definition_codec().write(definition)); }

// Text refusals carry their position; a parsed value's none.
#define MV_ENRICHMENT_READER_IMPL(T, CODEC)                                                            \
	template <>                                                                                        \
	Result<T> from_json<T>(std::string_view text) {                                                    \
		auto read = json::decode_text(text, CODEC());                                                  \
		if (!read) return fail(Error::json(read.error().text()));                                      \
		return std::move(*read);                                                                       \
	}                                                                                                  \
	template <>                                                                                        \
	Result<T> from_value<T>(const Json& value) {                                                       \
		auto read = json::decode(value, CODEC());                                                      \
		if (!read) return fail(Error::json(read.error().text()));                                      \
		return std::move(*read);                                                                       \
	}

// Each line here needs its MV_ENRICHMENT_READER twin in the header, so that callers see the
// specialisation before they use it. The codec is passed as a function name and called at read
// time, so no codec is built during static initialisation.
MV_ENRICHMENT_READER_IMPL(EnrichmentOptions, options_codec)
MV_ENRICHMENT_READER_IMPL(Definition, definition_codec)
MV_ENRICHMENT_READER_IMPL(CellKey, cell_key_codec)
MV_ENRICHMENT_READER_IMPL(Cell, cell_codec)
MV_ENRICHMENT_READER_IMPL(RunPlan, plan_codec)
MV_ENRICHMENT_READER_IMPL(Job, job_codec)
MV_ENRICHMENT_READER_IMPL(ProviderOutput, output_codec)
MV_ENRICHMENT_READER_IMPL(Source, source_codec)
MV_ENRICHMENT_READER_IMPL(CellState, cell_state_codec)
MV_ENRICHMENT_READER_IMPL(RunMode, run_mode_codec)
MV_ENRICHMENT_READER_IMPL(JobState, job_state_codec)
MV_ENRICHMENT_READER_IMPL(std::vector<CellKey>, cell_keys_codec)
#undef MV_ENRICHMENT_READER_IMPL

const json::Codec<Definition>& codec_of_definition() { return definition_codec(); }
// Returns the same static codec the writers and readers here use, so a record that embeds an
// output cannot drift from its form.
const json::Codec<ProviderOutput>& codec_of_output() { return output_codec(); }

} // namespace murvanto::enrichment
