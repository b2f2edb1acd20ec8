/*
 * Asks one provider for its models and returns the ids fit for the analyses. models picks the
 * provider, key and host, then a helper for that provider fetches and filters the list into a
 * shared set. An unreadable list fails the whole call, while an entry that does not qualify is
 * just skipped.
 */
#include "app/commands/analysis_models.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "enrichment/provider/brisq.hpp"
#include "enrichment/provider/gemini.hpp"

namespace murvanto::app::analysis {

namespace provider = enrichment::provider;

namespace {

using ModelIds = std::set<std::string>;

// Generation models of the analyses: the flash family, without the live,
// media and speech variants.
bool listed_gemini_model(const Json& model) {
	if (!model.is_object()) return false;
	auto name = model.find("name");
	if (name == model.end() || !name->is_string()) return false;
	const std::string& full = name->get_ref<const std::string&>();
	if (!full.starts_with("models/")) return false;
	// Drops the seven characters of "models/", so "models/gemini-x-flash" is judged as
	// "gemini-x-flash". The view points into `model`, which outlives it here.
	const std::string_view id = std::string_view(full).substr(7);
	if (id.size() < 7 || !id.starts_with("gemini-")) return false;
	if (id.find("flash") == std::string_view::npos) return false;
	constexpr std::array<std::string_view, 6> kExcluded = {"live", "image", "audio", "tts", "transcribe", "omni"};
	// Matches the words anywhere in the id, not only as whole parts between hyphens.
	for (std::string_view word : kExcluded) {
		if (id.find(word) != std::string_view::npos) return false;
	}
	auto methods = model.find("supportedGenerationMethods");
	if (methods == model.end() || !methods->is_array()) return false;
	// Compares JSON values, so an element that is not a string simply does not match.
	return std::find(methods->begin(), methods->end(), Json("generateContent")) != methods->end();
}

// Percent-encodes each byte outside the unreserved characters of a URL: "a/b=" becomes "a%2Fb%3D".
std::string query_value(const std::string& text) {
	std::string out;
	// The bytes must be unsigned: a signed char above 0x7F would be negative, and c >> 4 would
	// index outside kHex.
	for (unsigned char c : text) {
		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
		    c == '_' || c == '~') {
			out += static_cast<char>(c);
		} else {
			constexpr const char* kHex = "0123456789ABCDEF";
			out += '%';
			out += kHex[c >> 4];
			out += kHex[c & 0x0F];
		}
	}
	return out;
}

// Follows the page tokens, adding to `ids` as it goes. On an error the ids of earlier pages stay
// in the set, but models returns the error and drops them.
Status gemini_models(const provider::HttpsClient& client, const std::string& host, const std::string& key,
                     ModelIds& ids) {
	std::optional<std::string> token;
	for (int page = 0; page < kMaxGeminiPages; ++page) {
		std::string url = host + "/v1beta/models?pageSize=1000";
		// A token comes from the answer: escaped, it cannot add a parameter of its own.
		if (token) url += "&pageToken=" + query_value(*token);
		auto reply = client.get(url, {"x-goog-api-key: " + key});
		if (!reply) return fail("No se pudo consultar los modelos de Gemini");
		MV_ASSIGN_OR_RETURN(Json answer, provider_json(*reply, "Gemini"));
		if (!answer.is_object() || !answer.contains("models") || !answer.at("models").is_array())
			return fail("Lista de modelos Gemini no válida");
		for (const Json& model : answer.at("models")) {
			// Cutting seven characters relies on listed_gemini_model having confirmed the
			// "models/" prefix and that the name is a string.
			if (listed_gemini_model(model)) ids.insert(model.at("name").get<std::string>().substr(7));
		}
		auto next = answer.find("nextPageToken");
		// An answer without a token is the last page and the normal way out.
		if (next == answer.end() || !next->is_string()) return {};
		token = next->get<std::string>();
	}
	// Reached when the page limit is used up with a token still open; the ids found so far count
	// as a success.
	return {};
}

// A single request without paging. Unlike the Gemini ids, these are kept whole, with the "brisq-"
// prefix they are selected by.
Status brisq_models(const provider::HttpsClient& client, const std::string& host, const std::string& key,
                    ModelIds& ids) {
	auto reply = client.get(host + "/v1/models", {"Authorization: Bearer " + key});
	if (!reply) return fail("No se pudo consultar los modelos de Brisq");
	MV_ASSIGN_OR_RETURN(Json answer, provider_json(*reply, "Brisq"));
	if (!answer.is_object() || !answer.contains("models") || !answer.at("models").is_array())
		return fail("Lista de modelos Brisq no válida");
	for (const Json& model : answer.at("models")) {
		if (!model.is_object()) continue;
		auto name = model.find("name");
		if (name == model.end() || !name->is_string()) continue;
		if (name->get_ref<const std::string&>().starts_with("brisq-")) ids.insert(name->get<std::string>());
	}
	return {};
}

} // namespace

Result<std::vector<wire::ModelEntry>> models(const std::string& provider_id, const Providers& providers) {
	const bool gemini = provider_id == provider::kGeminiId;
	// Refuses an unknown provider before its key is looked up. Past this line, not Gemini means
	// Brisq.
	if (!gemini && provider_id != provider::kBrisqId) return fail("Proveedor no compatible");
	MV_ASSIGN_OR_RETURN(std::string key, provider::request_key(*providers.credentials, provider_id));
	MV_ASSIGN_OR_RETURN(auto client, http_client());
	// Only the chosen host is examined, so a bad setting for one provider does not block the
	// other.
	const Result<std::string>& host = gemini ? providers.hosts.gemini : providers.hosts.brisq;
	if (!host) return fail(host.error());
	ModelIds ids;
	if (gemini) {
		MV_RETURN_IF_ERROR(gemini_models(*client, *host, key, ids));
	} else {
		MV_RETURN_IF_ERROR(brisq_models(*client, *host, key, ids));
	}
	std::vector<wire::ModelEntry> entries;
	// The set has already removed duplicates and sorted the ids, so copying it in order is enough.
	for (const std::string& id : ids) entries.push_back({id, provider_id});
	return entries;
}

} // namespace murvanto::app::analysis
