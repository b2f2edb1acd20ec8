#pragma once
// The three ways the engine reaches the outside world: the dataset, the
// provider keys and the AI providers. The application implements the first
// two; the routing provider implements the third. Implementations are called
// from several threads at once.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/records/advanced_types.hpp"
#include "enrichment/records/composer.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {

// The row values `DataAccess::read_inputs` gives, with the revision they were read at.
struct RowInputs {
	std::string revision;
	std::map<std::string, Json> values;
};

// How a row read's refusal begins when it is about one of the row's cells
// (a value too long to read) rather than the row: a plan lists it beside the
// row, so the user learns which column to look at.
inline constexpr std::string_view kCellRefusalStart = "The column \"";

class DataAccess {
public:
	virtual ~DataAccess() = default;
	// The dataset's current revision, once the source is found unchanged.
	virtual Result<std::string> dataset_revision() = 0;
	// The row's value of each listed column (extra keys may come back; the
	// engine drops them); a row or column the dataset lacks is a failure.
	virtual Result<RowInputs> read_inputs(const std::string& row_id, const std::vector<std::string>& columns) = 0;
	// `read_inputs` of many rows for the same columns: one answer per row, in
	// the given order, each what `read_inputs` would give for that row. A
	// dataset read in bulk overrides it; the default reads row by row.
	virtual std::vector<Result<RowInputs>> read_inputs_many(const std::vector<std::string>& row_ids,
	                                                        const std::vector<std::string>& columns) {
		std::vector<Result<RowInputs>> out;
		out.reserve(row_ids.size());
		for (const std::string& row_id : row_ids) out.push_back(read_inputs(row_id, columns));
		return out;
	}
	// Whether the program is closing: the dataset then refuses every read and
	// write, and a refusal says nothing of the row (no cell is blocked for it,
	// no answer discarded, no run failed).
	virtual bool closing() { return false; }
	// Writes one value into the row of the result column; a failure leaves the
	// dataset unchanged. The fingerprint is informational.
	virtual Status apply_result(const std::string& row_id, const std::string& column, const Json& value,
	                            const std::string& fingerprint) = 0;
	// Many values at once, all or none; by default one `apply_result` each.
	struct ResultWrite {
		std::string row_id;
		std::string column;
		Json value;
		std::string fingerprint;
	};
	virtual Status apply_results(const std::vector<ResultWrite>& writes) {
		for (const ResultWrite& write : writes)
			MV_RETURN_IF_ERROR(apply_result(write.row_id, write.column, write.value, write.fingerprint));
		return {};
	}
};

class CredentialStore {
public:
	virtual ~CredentialStore() = default;
	// The stored key of "gemini" or "brisq", or a message telling the user what to do.
	virtual Result<std::string> key(const std::string& provider) = 0;
};

// What the engine hands to a provider for one cell or preview row.
struct ProviderRequest {
	Definition definition;
	std::string row_id;
	// The prompt rendered for this row.
	std::string prompt;
	std::map<std::string, Json> inputs;
};

class Provider {
public:
	virtual ~Provider() = default;
	virtual Result<ColumnProposal> suggest_column(const ColumnAssistantRequest& request,
	                                              CredentialStore& credentials) = 0;
	virtual Result<Json> generate(const ProviderRequest& request, CredentialStore& credentials) = 0;
	virtual Result<ProviderOutput> generate_detailed(const ProviderRequest& request,
	                                                 CredentialStore& credentials) = 0;
	virtual Result<EnrichmentSuggestion> suggest(const EnrichmentAssistantRequest& request,
	                                             CredentialStore& credentials) = 0;
};

} // namespace murvanto::enrichment
