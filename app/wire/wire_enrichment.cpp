/*
 * Turns incoming enrichment JSON into typed requests and writes run statuses back out as compact
 * text. Each reader passes a value and a codec to read(), which yields the record or a refusal.
 * The codecs describe the accepted members, and the run request's codec nests the scope's. They
 * are built on first use and kept for the life of the program, the only state here.
 */
#include "app/wire/wire_enrichment.hpp"

#include <array>

namespace murvanto::app::wire {

namespace {

using namespace json;

constexpr std::array<std::string_view, 4> kScopeKinds = {"cells", "rows", "filtered", "all"};
// The names stand for enrichment::RunMode values by position, so reordering either list alone
// would read "pending" as the wrong mode.
constexpr std::array<std::string_view, 2> kRunModes = {"pending", "regenerate"};

// Returns a reference, so the codec has to be static: a plain local would be gone when read() or
// list_of() uses it.
const Codec<enrichment::CellKey>& cell_key() {
	static const auto record = Record<enrichment::CellKey>("struct CellKey")
	                               .required("rowId", &enrichment::CellKey::row_id, text())
	                               .required("enrichmentId", &enrichment::CellKey::enrichment_id, text());
	static const auto codec = record.codec();
	return codec;
}

const Codec<Scope>& scope() {
	static const auto scope_cell = Record<ScopeCell>("struct ScopeCell")
	                                   .required("rowId", &ScopeCell::row_id, text())
	                                   .required("columnId", &ScopeCell::column_id, text());
	static const auto cells = Record<CellsScope>("struct variant Scope::Cells")
	                              .required("cells", &CellsScope::cells, list_of(scope_cell.codec()));
	static const auto rows = Record<RowsScope>("struct variant Scope::Rows")
	                             .required("rowIds", &RowsScope::row_ids, list_of(text()))
	                             .required("enrichmentIds", &RowsScope::enrichment_ids, list_of(text()));
	static const auto filtered = Record<FilteredScope>("struct variant Scope::Filtered")
	                                 .required("filters", &FilteredScope::filters, list_of(data::codec_of<data::Filter>()))
	                                 .required("enrichmentIds", &FilteredScope::enrichment_ids, list_of(text()));
	static const auto all = Record<AllScope>("struct variant Scope::All")
	                            .required("enrichmentIds", &AllScope::enrichment_ids, list_of(text()));
	// Kind names, record arguments and the alternatives of Scope all run in the same order, and a
	// new kind must be added at the same place in each. For example, kind "rows" selects the
	// second record, which fills a RowsScope from rowIds and enrichmentIds.
	static const auto codec = tagged(TaggedShape{"Scope", "kind", {kScopeKinds.begin(), kScopeKinds.end()}}, cells,
	                                 rows, filtered, all);
	return codec;
}

const Codec<RunRequest>& run_request() {
	static const auto record =
	    Record<RunRequest>("struct RunRequest")
	        .required("datasetId", &RunRequest::dataset_id, text())
	        .required("scope", &RunRequest::scope, scope())
	        .required("mode", &RunRequest::mode, enumeration<enrichment::RunMode>(kRunModes))
	        .required("includePrerequisites", &RunRequest::include_prerequisites, flag())
	        .required("includeDependents", &RunRequest::include_dependents, flag())
	        .nullable("concurrency", &RunRequest::concurrency, u64())
	        .nullable("maxCalls", &RunRequest::max_calls, u64());
	static const auto codec = record.codec();
	return codec;
}

} // namespace

Decoded<RunRequest> read_run_request(const Json& value) { return read(value, run_request()); }

Decoded<enrichment::Definition> read_definition(const Json& value) {
	return read(value, enrichment::codec_of_definition());
}

Decoded<enrichment::CellKey> read_cell_key(const Json& value) { return read(value, cell_key()); }

Decoded<std::vector<enrichment::CellKey>> read_cell_keys(const Json& value) {
	static const auto codec = list_of(cell_key());
	return read(value, codec);
}

std::string to_json(const enrichment::RunStatus& status) {
	std::string out;
	out.reserve(128);
	out += "{\"id\":";
	append_json_string(out, status.id);
	out += ",\"state\":";
	// Appended without added quotes, so the state's to_json must itself return a complete JSON
	// value.
	out += enrichment::to_json(status.state);
	out += ",\"succeeded\":" + std::to_string(status.succeeded);
	out += ",\"failed\":" + std::to_string(status.failed);
	out += ",\"pending\":" + std::to_string(status.pending);
	out += ",\"error\":";
	if (status.error) {
		append_json_string(out, *status.error);
	} else {
		out += "null";
	}
	out += '}';
	return out;
}

std::string to_json(const std::vector<enrichment::RunStatus>& statuses) {
	std::string out = "[";
	for (size_t idx = 0; idx < statuses.size(); ++idx) {
		// The comma goes before every element but the first: no statuses give "[]", two give
		// "[a,b]".
		if (idx) out += ',';
		out += to_json(statuses[idx]);
	}
	out += ']';
	return out;
}

// Unlike the readers above, this returns no Decoded, so the text has to be valid JSON, such as
// to_json gives.
OrderedJson ordered(const std::string& text) { return OrderedJson::parse(text); }

} // namespace murvanto::app::wire
