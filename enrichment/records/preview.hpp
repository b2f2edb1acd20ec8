#pragma once
// What a definition tried on a few rows gives back: per row the inputs that
// were sent and either the value with its evidence or the row's error.
// Nothing of it is ever stored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/text.hpp"
#include "enrichment/records/advanced_types.hpp"

namespace murvanto::enrichment {

struct PreviewRow {
	std::string row_id;
	// Empty when the inputs could not be sent.
	std::map<std::string, Json> inputs;
	std::optional<Json> value;
	std::optional<std::string> error;
	std::optional<ProviderOutput> evidence;

	bool operator==(const PreviewRow&) const = default;
};

struct EnrichmentPreview {
	std::string definition_fingerprint;
	// Read before any input was gathered.
	std::string dataset_revision;
	uint64_t calls = 0;
	std::vector<PreviewRow> rows;

	bool operator==(const EnrichmentPreview&) const = default;
};

// Compact text, every key written, absent values as null.
std::string to_json(const PreviewRow& row);
std::string to_json(const EnrichmentPreview& preview);

} // namespace murvanto::enrichment
