#include "enrichment/records/types.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "common/json/reader.hpp"

namespace murvanto::enrichment {
namespace {

constexpr std::array<std::string_view, 7> kCellStates = {"pending", "running", "succeeded", "failed",
                                                          "stale",   "blocked", "cancelled"};
constexpr std::array<std::string_view, 2> kRunModes = {"pending", "regenerate"};
constexpr std::array<std::string_view, 6> kJobStates = {"queued",    "running",   "paused",
                                                        "completed", "cancelled", "failed"};

// ---- writing ----

void put_key(std::string& out, std::string_view key, bool first = false) {
	if (!first) out += ',';
	out += '"';
	out += key;
	out += "\":";
}

void put_text(std::string& out, std::string_view text) { append_json_string(out, text); }

void put_optional_text(std::string& out, const std::optional<std::string>& text) {
	if (text) {
		put_text(out, *text);
	} else {
		out += "null";
	}
}

void put_optional_number(std::string& out, const std::optional<double>& number) {
	// format_json_double writes null for a value that is not finite.
	if (number) {
		out += format_json_double(*number);
	} else {
		out += "null";
	}
}

void put_texts(std::string& out, const std::vector<std::string>& texts) {
	out += '[';
	for (size_t idx = 0; idx < texts.size(); ++idx) {
		if (idx) out += ',';
		put_text(out, texts[idx]);
	}
	out += ']';
}

void put_options(std::string& out, const EnrichmentOptions& options) {
	out += '{';
	put_key(out, "webSearch", true);
	out += options.web_search ? "true" : "false";
	put_key(out, "questionType");
	put_optional_text(out, options.question_type);
	put_key(out, "choices");
	out += '{';
	bool first = true;
	for (const auto& [label, description] : options.choices) {
		if (!first) out += ',';
		first = false;
		put_text(out, label);
		out += ':';
		put_text(out, description);
	}
	out += '}';
	put_key(out, "levels");
	put_texts(out, options.levels);
	put_key(out, "threshold");
	put_optional_number(out, options.threshold);
	out += '}';
}

void put_definition(std::string& out, const Definition& definition) {
	out += '{';
	put_key(out, "id", true);
	put_text(out, definition.id);
	put_key(out, "name");
	put_text(out, definition.name);
	put_key(out, "provider");
	put_text(out, definition.provider);
	put_key(out, "model");
	put_text(out, definition.model);
	put_key(out, "prompt");
	put_text(out, definition.prompt);
	put_key(out, "inputColumns");
	put_texts(out, definition.input_columns);
	put_key(out, "outputColumn");
	put_text(out, definition.output_column);
	put_key(out, "outputKind");
	put_text(out, definition.output_kind);
	put_key(out, "dependsOn");
	put_texts(out, definition.depends_on);
	put_key(out, "revision");
	out += std::to_string(definition.revision);
	if (!definition.options.is_default()) {
		put_key(out, "options");
		put_options(out, definition.options);
	}
	out += '}';
}

void put_cell_key(std::string& out, const CellKey& key) {
	out += '{';
	put_key(out, "rowId", true);
	put_text(out, key.row_id);
	put_key(out, "enrichmentId");
	put_text(out, key.enrichment_id);
	out += '}';
}

void put_source(std::string& out, const Source& source) {
	out += '{';
	put_key(out, "title", true);
	put_text(out, source.title);
	put_key(out, "url");
	put_text(out, source.url);
	out += '}';
}

void put_output(std::string& out, const ProviderOutput& output) {
	out += '{';
	put_key(out, "value", true);
	append_json(out, output.value);
	put_key(out, "provider");
	put_text(out, output.provider);
	put_key(out, "model");
	put_text(out, output.model);
	put_key(out, "confidence");
	put_optional_number(out, output.confidence);
	put_key(out, "probability");
	put_optional_number(out, output.probability);
	put_key(out, "sources");
	out += '[';
	for (size_t idx = 0; idx < output.sources.size(); ++idx) {
		if (idx) out += ',';
		put_source(out, output.sources[idx]);
	}
	out += ']';
	put_key(out, "searchSuggestions");
	put_optional_text(out, output.search_suggestions);
	out += '}';
}

void put_name(std::string& out, std::string_view name) {
	out += '"';
	out += name;
	out += '"';
}

void put_cell(std::string& out, const Cell& cell) {
	out += '{';
	put_key(out, "key", true);
	put_cell_key(out, cell.key);
	put_key(out, "state");
	put_name(out, name_of(cell.state));
	put_key(out, "generation");
	out += std::to_string(cell.generation);
	put_key(out, "definitionRevision");
	out += std::to_string(cell.definition_revision);
	put_key(out, "fingerprint");
	put_text(out, cell.fingerprint);
	put_key(out, "inputSnapshot");
	out += '{';
	bool first = true;
	for (const auto& [column, value] : cell.input_snapshot) {
		if (!first) out += ',';
		first = false;
		put_text(out, column);
		out += ':';
		append_json(out, value);
	}
	out += '}';
	put_key(out, "value");
	if (cell.value) {
		append_json(out, *cell.value);
	} else {
		out += "null";
	}
	put_key(out, "error");
	put_optional_text(out, cell.error);
	put_key(out, "attempts");
	out += std::to_string(cell.attempts);
	put_key(out, "applied");
	out += cell.applied ? "true" : "false";
	put_key(out, "evidence");
	if (cell.evidence) {
		put_output(out, *cell.evidence);
	} else {
		out += "null";
	}
	out += '}';
}

void put_plan(std::string& out, const RunPlan& plan) {
	out += '{';
	put_key(out, "id", true);
	put_text(out, plan.id);
	put_key(out, "datasetRevision");
	put_text(out, plan.dataset_revision);
	put_key(out, "cellCount");
	out += std::to_string(plan.cell_count);
	put_key(out, "estimatedCalls");
	out += std::to_string(plan.estimated_calls);
	put_key(out, "missingInputs");
	put_texts(out, plan.missing_inputs);
	put_key(out, "cells");
	out += '[';
	for (size_t idx = 0; idx < plan.cells.size(); ++idx) {
		if (idx) out += ',';
		put_cell_key(out, plan.cells[idx]);
	}
	out += ']';
	put_key(out, "mode");
	put_name(out, name_of(plan.mode));
	put_key(out, "concurrency");
	out += std::to_string(plan.concurrency);
	put_key(out, "maxCalls");
	out += std::to_string(plan.max_calls);
	put_key(out, "definitionRevisions");
	out += '{';
	bool first = true;
	for (const auto& [id, revision] : plan.definition_revisions) {
		if (!first) out += ',';
		first = false;
		put_text(out, id);
		out += ':';
		out += std::to_string(revision);
	}
	out += '}';
	out += '}';
}

void put_job(std::string& out, const Job& job) {
	out += '{';
	put_key(out, "plan", true);
	put_plan(out, job.plan);
	put_key(out, "state");
	put_name(out, name_of(job.state));
	put_key(out, "calls");
	out += std::to_string(job.calls);
	put_key(out, "error");
	put_optional_text(out, job.error);
	out += '}';
}

// ---- reading ----

using json::Field;
using json::Read;
using json::Reader;
using json::ReadStatus;
using Absent = Field::Absent;

template <class T, class ReadFn>
Field field(std::string_view key, Absent absent, T& target, ReadFn read) {
	return Field{key, absent, [&target, read]() -> ReadStatus {
		             auto value = read();
		             if (!value) return json::refuse(std::move(value).error());
		             target = std::move(*value);
		             return {};
	             }};
}

auto text_of(Reader& r) {
	return [&r] { return r.read_string(); };
}
auto u64_of(Reader& r) {
	return [&r] { return r.read_u64(); };
}
auto u32_of(Reader& r) {
	return [&r] { return r.read_u32(); };
}
auto f64_of(Reader& r) {
	return [&r] { return r.read_f64(); };
}
auto bool_of(Reader& r) {
	return [&r] { return r.read_bool(); };
}
auto value_of(Reader& r) {
	return [&r] { return r.read_value(); };
}

template <class ReadFn>
auto optional_of(Reader& r, ReadFn inner) {
	using T = typename std::invoke_result_t<ReadFn>::value_type;
	return [&r, inner]() -> Read<std::optional<T>> {
		auto is_null = r.read_null_if_present();
		if (!is_null) return json::refuse(std::move(is_null).error());
		if (*is_null) return std::optional<T>{};
		auto value = inner();
		if (!value) return json::refuse(std::move(value).error());
		return std::optional<T>{std::move(*value)};
	};
}

template <class ReadFn>
auto list_of(Reader& r, ReadFn inner) {
	using T = typename std::invoke_result_t<ReadFn>::value_type;
	return [&r, inner]() -> Read<std::vector<T>> {
		std::vector<T> out;
		auto status = r.read_seq([&]() -> ReadStatus {
			auto value = inner();
			if (!value) return json::refuse(std::move(value).error());
			out.push_back(std::move(*value));
			return {};
		});
		if (!status) return json::refuse(std::move(status).error());
		return out;
	};
}

template <class ReadFn>
auto map_of(Reader& r, ReadFn inner) {
	using T = typename std::invoke_result_t<ReadFn>::value_type;
	return [&r, inner]() -> Read<std::map<std::string, T>> {
		std::map<std::string, T> out;
		auto status = r.read_map([&](std::string key) -> ReadStatus {
			auto value = inner();
			if (!value) return json::refuse(std::move(value).error());
			// A repeated key: the later member wins.
			out.insert_or_assign(std::move(key), std::move(*value));
			return {};
		});
		if (!status) return json::refuse(std::move(status).error());
		return out;
	};
}

template <class E, size_t N>
auto variant_of(Reader& r, const std::array<std::string_view, N>& names) {
	return [&r, &names]() -> Read<E> {
		auto index = r.read_variant(names);
		if (!index) return json::refuse(std::move(index).error());
		return static_cast<E>(*index);
	};
}

Read<EnrichmentOptions> read_options(Reader& r);
Read<ProviderOutput> read_output(Reader& r);

template <class T, class FieldsFn>
Read<T> read_record(Reader& r, std::string_view name, FieldsFn make_fields) {
	T record;
	auto fields = make_fields(record);
	auto status = r.read_record(name, fields);
	if (!status) return json::refuse(std::move(status).error());
	return record;
}

Read<EnrichmentOptions> read_options(Reader& r) {
	return read_record<EnrichmentOptions>(r, "EnrichmentOptions", [&r](EnrichmentOptions& o) {
		return std::array<Field, 5>{
		    field("webSearch", Absent::Default, o.web_search, bool_of(r)),
		    field("questionType", Absent::Default, o.question_type, optional_of(r, text_of(r))),
		    field("choices", Absent::Default, o.choices, map_of(r, text_of(r))),
		    field("levels", Absent::Default, o.levels, list_of(r, text_of(r))),
		    field("threshold", Absent::Default, o.threshold, optional_of(r, f64_of(r))),
		};
	});
}

Read<Definition> read_definition(Reader& r) {
	return read_record<Definition>(r, "Definition", [&r](Definition& d) {
		return std::array<Field, 11>{
		    field("id", Absent::Required, d.id, text_of(r)),
		    field("name", Absent::Required, d.name, text_of(r)),
		    field("provider", Absent::Required, d.provider, text_of(r)),
		    field("model", Absent::Required, d.model, text_of(r)),
		    field("prompt", Absent::Required, d.prompt, text_of(r)),
		    field("inputColumns", Absent::Required, d.input_columns, list_of(r, text_of(r))),
		    field("outputColumn", Absent::Required, d.output_column, text_of(r)),
		    field("outputKind", Absent::Required, d.output_kind, text_of(r)),
		    field("dependsOn", Absent::Required, d.depends_on, list_of(r, text_of(r))),
		    field("revision", Absent::Required, d.revision, u64_of(r)),
		    field("options", Absent::Default, d.options, [&r] { return read_options(r); }),
		};
	});
}

Read<CellKey> read_cell_key(Reader& r) {
	return read_record<CellKey>(r, "CellKey", [&r](CellKey& k) {
		return std::array<Field, 2>{
		    field("rowId", Absent::Required, k.row_id, text_of(r)),
		    field("enrichmentId", Absent::Required, k.enrichment_id, text_of(r)),
		};
	});
}

Read<Source> read_source(Reader& r) {
	return read_record<Source>(r, "Source", [&r](Source& s) {
		return std::array<Field, 2>{
		    field("title", Absent::Required, s.title, text_of(r)),
		    field("url", Absent::Required, s.url, text_of(r)),
		};
	});
}

Read<ProviderOutput> read_output(Reader& r) {
	return read_record<ProviderOutput>(r, "ProviderOutput", [&r](ProviderOutput& o) {
		return std::array<Field, 7>{
		    field("value", Absent::Required, o.value, value_of(r)),
		    field("provider", Absent::Required, o.provider, text_of(r)),
		    field("model", Absent::Required, o.model, text_of(r)),
		    field("confidence", Absent::Nothing, o.confidence, optional_of(r, f64_of(r))),
		    field("probability", Absent::Nothing, o.probability, optional_of(r, f64_of(r))),
		    field("sources", Absent::Default, o.sources, list_of(r, [&r] { return read_source(r); })),
		    field("searchSuggestions", Absent::Nothing, o.search_suggestions, optional_of(r, text_of(r))),
		};
	});
}

Read<Cell> read_cell(Reader& r) {
	return read_record<Cell>(r, "Cell", [&r](Cell& c) {
		return std::array<Field, 11>{
		    field("key", Absent::Required, c.key, [&r] { return read_cell_key(r); }),
		    field("state", Absent::Required, c.state, variant_of<CellState>(r, kCellStates)),
		    field("generation", Absent::Required, c.generation, u64_of(r)),
		    field("definitionRevision", Absent::Required, c.definition_revision, u64_of(r)),
		    field("fingerprint", Absent::Required, c.fingerprint, text_of(r)),
		    field("inputSnapshot", Absent::Default, c.input_snapshot, map_of(r, value_of(r))),
		    field("value", Absent::Nothing, c.value, optional_of(r, value_of(r))),
		    field("error", Absent::Nothing, c.error, optional_of(r, text_of(r))),
		    field("attempts", Absent::Required, c.attempts, u32_of(r)),
		    field("applied", Absent::Required, c.applied, bool_of(r)),
		    field("evidence", Absent::Nothing, c.evidence, optional_of(r, [&r] { return read_output(r); })),
		};
	});
}

Read<RunPlan> read_plan(Reader& r) {
	return read_record<RunPlan>(r, "RunPlan", [&r](RunPlan& p) {
		return std::array<Field, 10>{
		    field("id", Absent::Required, p.id, text_of(r)),
		    field("datasetRevision", Absent::Required, p.dataset_revision, text_of(r)),
		    field("cellCount", Absent::Required, p.cell_count, u64_of(r)),
		    field("estimatedCalls", Absent::Required, p.estimated_calls, u64_of(r)),
		    field("missingInputs", Absent::Required, p.missing_inputs, list_of(r, text_of(r))),
		    field("cells", Absent::Required, p.cells, list_of(r, [&r] { return read_cell_key(r); })),
		    field("mode", Absent::Required, p.mode, variant_of<RunMode>(r, kRunModes)),
		    field("concurrency", Absent::Required, p.concurrency, u64_of(r)),
		    field("maxCalls", Absent::Required, p.max_calls, u64_of(r)),
		    field("definitionRevisions", Absent::Required, p.definition_revisions, map_of(r, u64_of(r))),
		};
	});
}

Read<Job> read_job(Reader& r) {
	return read_record<Job>(r, "Job", [&r](Job& j) {
		return std::array<Field, 4>{
		    field("plan", Absent::Required, j.plan, [&r] { return read_plan(r); }),
		    field("state", Absent::Required, j.state, variant_of<JobState>(r, kJobStates)),
		    field("calls", Absent::Required, j.calls, u64_of(r)),
		    field("error", Absent::Nothing, j.error, optional_of(r, text_of(r))),
		};
	});
}

template <class T, class ReadFn>
Result<T> decode_text(std::string_view text, ReadFn read) {
	auto value = json::read_text<T>(text, read);
	if (!value) return fail(Error::json(value.error().text()));
	return std::move(*value);
}

// A parsed value goes through its compact text; the refusal then names no
// position, which would point into text the caller never saw.
template <class T, class ReadFn>
Result<T> decode_value(const Json& value, ReadFn read) {
	auto decoded = json::read_text<T>(to_compact_json(value), read);
	if (!decoded) return fail(Error::json(decoded.error().description));
	return std::move(*decoded);
}

} // namespace

std::string_view name_of(CellState state) { return kCellStates[static_cast<size_t>(state)]; }
std::string_view name_of(RunMode mode) { return kRunModes[static_cast<size_t>(mode)]; }
std::string_view name_of(JobState state) { return kJobStates[static_cast<size_t>(state)]; }

Cell Cell::fresh(CellKey key) {
	Cell cell;
	cell.key = std::move(key);
	return cell;
}

void append_json(std::string& out, const Json& value) { append_compact_json(out, value); }

std::string to_json(const EnrichmentOptions& options) {
	std::string out;
	put_options(out, options);
	return out;
}
std::string to_json(const Definition& definition) {
	std::string out;
	put_definition(out, definition);
	return out;
}
std::string to_json(const CellKey& key) {
	std::string out;
	put_cell_key(out, key);
	return out;
}
std::string to_json(const Cell& cell) {
	std::string out;
	put_cell(out, cell);
	return out;
}
std::string to_json(const RunPlan& plan) {
	std::string out;
	put_plan(out, plan);
	return out;
}
std::string to_json(const Job& job) {
	std::string out;
	put_job(out, job);
	return out;
}
std::string to_json(const ProviderOutput& output) {
	std::string out;
	put_output(out, output);
	return out;
}
std::string to_json(const Source& source) {
	std::string out;
	put_source(out, source);
	return out;
}
std::string to_json(CellState state) { return "\"" + std::string(name_of(state)) + "\""; }
std::string to_json(RunMode mode) { return "\"" + std::string(name_of(mode)) + "\""; }
std::string to_json(JobState state) { return "\"" + std::string(name_of(state)) + "\""; }

Json to_value(const EnrichmentOptions& options) {
	Json out = Json::object();
	out["webSearch"] = options.web_search;
	out["questionType"] = options.question_type ? Json(*options.question_type) : Json(nullptr);
	Json choices = Json::object();
	for (const auto& [label, description] : options.choices) choices[label] = description;
	out["choices"] = std::move(choices);
	Json levels = Json::array();
	for (const auto& level : options.levels) levels.push_back(level);
	out["levels"] = std::move(levels);
	out["threshold"] =
	    options.threshold && std::isfinite(*options.threshold) ? Json(*options.threshold) : Json(nullptr);
	return out;
}

Json to_value(const Definition& definition) {
	auto texts = [](const std::vector<std::string>& items) {
		Json array = Json::array();
		for (const auto& item : items) array.push_back(item);
		return array;
	};
	Json out = Json::object();
	out["id"] = definition.id;
	out["name"] = definition.name;
	out["provider"] = definition.provider;
	out["model"] = definition.model;
	out["prompt"] = definition.prompt;
	out["inputColumns"] = texts(definition.input_columns);
	out["outputColumn"] = definition.output_column;
	out["outputKind"] = definition.output_kind;
	out["dependsOn"] = texts(definition.depends_on);
	out["revision"] = definition.revision;
	if (!definition.options.is_default()) out["options"] = to_value(definition.options);
	return out;
}

#define MV_ENRICHMENT_READER_IMPL(T, READ)                                                             \
	template <>                                                                                        \
	Result<T> from_json<T>(std::string_view text) {                                                    \
		return decode_text<T>(text, [](Reader& r) { return READ(r); });                                \
	}                                                                                                  \
	template <>                                                                                        \
	Result<T> from_value<T>(const Json& value) {                                                       \
		return decode_value<T>(value, [](Reader& r) { return READ(r); });                              \
	}

namespace {
Read<CellState> read_cell_state(Reader& r) { return variant_of<CellState>(r, kCellStates)(); }
Read<RunMode> read_run_mode(Reader& r) { return variant_of<RunMode>(r, kRunModes)(); }
Read<JobState> read_job_state(Reader& r) { return variant_of<JobState>(r, kJobStates)(); }
Read<std::vector<CellKey>> read_cell_keys(Reader& r) { return list_of(r, [&r] { return read_cell_key(r); })(); }
} // namespace

MV_ENRICHMENT_READER_IMPL(EnrichmentOptions, read_options)
MV_ENRICHMENT_READER_IMPL(Definition, read_definition)
MV_ENRICHMENT_READER_IMPL(CellKey, read_cell_key)
MV_ENRICHMENT_READER_IMPL(Cell, read_cell)
MV_ENRICHMENT_READER_IMPL(RunPlan, read_plan)
MV_ENRICHMENT_READER_IMPL(Job, read_job)
MV_ENRICHMENT_READER_IMPL(ProviderOutput, read_output)
MV_ENRICHMENT_READER_IMPL(Source, read_source)
MV_ENRICHMENT_READER_IMPL(CellState, read_cell_state)
MV_ENRICHMENT_READER_IMPL(RunMode, read_run_mode)
MV_ENRICHMENT_READER_IMPL(JobState, read_job_state)
MV_ENRICHMENT_READER_IMPL(std::vector<CellKey>, read_cell_keys)
#undef MV_ENRICHMENT_READER_IMPL

} // namespace murvanto::enrichment
