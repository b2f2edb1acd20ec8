/*
 * Decodes the two query-dataset requests and the model's proposed query, and writes that proposal
 * back out as ordered JSON. The requests arrive as parsed values, while the model's reply arrives
 * as raw text and is decoded directly from it. Reading and writing a proposal share one record, so
 * both directions use the same member names.
 */
#include "app/wire/wire_query.hpp"

#include "common/json/record.hpp"

namespace murvanto::app::wire {

namespace {

using namespace json;
using workspace_commands::QueryRequest;
using workspace_commands::QuerySource;
using workspace_planner::Source;
using workspace_planner::SuggestRequest;
using workspace_planner::Suggestion;

} // namespace

Decoded<SuggestRequest> read_suggest_request(const Json& value) {
	// Strictness is set record by record, so the nested source needs its own refuse_unknown.
	// Without it an extra member inside one source would pass, though the same extra beside
	// "message" is refused.
	static const auto source = Record<Source>("struct Source", {.refuse_unknown = true})
	                               .required("datasetId", &Source::dataset_id, text())
	                               .required("alias", &Source::alias, text());
	static const auto source_codec = source.codec();
	static const auto record = Record<SuggestRequest>("struct SuggestRequest", {.refuse_unknown = true})
	                               .required("message", &SuggestRequest::message, text())
	                               .required("model", &SuggestRequest::model, text())
	                               .required("sources", &SuggestRequest::sources, list_of(source_codec))
	                               .nullable("previousSql", &SuggestRequest::previous_sql, text())
	                               .required("language", &SuggestRequest::language, text());
	static const auto codec = record.codec();
	return read(value, codec);
}

Decoded<QueryRequest> read_query_request(const Json& value) {
	// Same two members as the planner's Source, but a separate type and without refuse_unknown, so
	// the two records can't be merged without changing what one command accepts.
	static const auto source = Record<QuerySource>("struct QuerySource")
	                               .required("datasetId", &QuerySource::dataset_id, text())
	                               .required("alias", &QuerySource::alias, text());
	static const auto source_codec = source.codec();
	static const auto record = Record<QueryRequest>("struct QueryRequest")
	                               .required("name", &QueryRequest::name, text())
	                               .required("sql", &QueryRequest::sql, text())
	                               .required("sources", &QueryRequest::sources, list_of(source_codec));
	static const auto codec = record.codec();
	return read(value, codec);
}

namespace {

// Members the model adds beside the three are skipped; one it writes twice is
// refused, so a second `sql` can never hide behind the first.
const Record<Suggestion>& suggestion_record() {
	// With allow_array off, a reply such as ["n","s","e"] is refused rather than matched to the
	// members by position. The record itself is returned because to_value needs its write().
	static const auto record = Record<Suggestion>("struct Suggestion", {.refuse_unknown = false, .allow_array = false})
	                               .required("name", &Suggestion::name, text())
	                               .required("sql", &Suggestion::sql, text())
	                               .required("explanation", &Suggestion::explanation, text());
	return record;
}

} // namespace

Decoded<Suggestion> read_suggestion_reply(std::string_view text) {
	static const auto codec = suggestion_record().codec();
	auto decoded = json::decode_text(text, codec);
	// Only the message of the decoding error is carried over into the refusal the caller receives.
	if (!decoded) return refuse(decoded.error().text());
	return std::move(*decoded);
}

OrderedJson to_value(const Suggestion& suggestion) { return suggestion_record().write(suggestion); }

} // namespace murvanto::app::wire
