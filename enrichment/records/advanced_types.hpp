#pragma once
// Provider options of a definition, a provider's answer for one cell and its
// web sources, with the rules that decide whether a definition's provider,
// model and options fit together.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::enrichment {

struct Definition;

struct EnrichmentOptions {
	bool web_search = false;
	// Brisq question type: "choice", "score" or "tarq".
	std::optional<std::string> question_type;
	// Choice label to description; ordered by label bytes, so a definition's
	// choices always come back sorted whatever order a request used.
	std::map<std::string, std::string> choices;
	// Described score levels, the first being level 0.
	std::vector<std::string> levels;
	std::optional<double> threshold;

	// Every field at its default: the definition is then written without options.
	bool is_default() const;
	// Some label is empty once Unicode white space is cut from both ends.
	bool has_blank_choice_label() const;

	bool operator==(const EnrichmentOptions&) const = default;
};

struct Source {
	std::string title;
	std::string url;

	bool operator==(const Source&) const = default;
};

struct ProviderOutput {
	Json value;
	std::string provider;
	std::string model;
	std::optional<double> confidence;
	std::optional<double> probability;
	std::vector<Source> sources;
	std::optional<std::string> search_suggestions;

	// The answer `value` with the definition's provider and model and nothing
	// else: both providers start their answers from it.
	static ProviderOutput plain(Json value, const Definition& definition);

	bool operator==(const ProviderOutput&) const = default;
};

// Nothing when the definition's provider, model, output kind and options fit
// together; otherwise the first rule's message.
Status validate_options(const Definition& definition);

} // namespace murvanto::enrichment
