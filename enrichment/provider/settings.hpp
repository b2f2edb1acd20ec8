#pragma once
// Where the two AI services are reached, and how a provider key is fetched
// for one call. The base addresses are settings: the environment variables
// MURVANTO_GEMINI_HOST and MURVANTO_BRISQ_HOST win over the members
// "geminiHost" and "brisqHost" of the settings file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "enrichment/engine/interfaces.hpp"

namespace murvanto::enrichment::provider {

inline constexpr const char* kGeminiDefaultHost = "https://generativelanguage.googleapis.com";
inline constexpr const char* kGeminiHostVariable = "MURVANTO_GEMINI_HOST";
inline constexpr const char* kBrisqHostVariable = "MURVANTO_BRISQ_HOST";
inline constexpr const char* kGeminiHostKey = "geminiHost";
inline constexpr const char* kBrisqHostKey = "brisqHost";

// Each host is the base address requests are sent to ("https://name[:port]",
// no path), or the sentence a call gives when the setting is missing or unusable.
struct ServiceHosts {
	Result<std::string> gemini;
	Result<std::string> brisq;

	// Reads the environment and, when given, the settings file (a JSON object;
	// a missing file is no error).
	static ServiceHosts load(const std::optional<std::filesystem::path>& settings_file);
};

// A base address as configured: https, or http only to this computer's own
// loopback interface (keys never cross a network in clear). A trailing "/" is dropped.
Result<std::string> check_host(std::string_view value, std::string_view setting);

// The key of "gemini" or "brisq" for one request: the store's failure
// unchanged, a blank key as "Configura tu clave de <id> en Murvanto", and a
// key holding bytes a header line cannot carry refused without quoting it.
Result<std::string> request_key(CredentialStore& credentials, const std::string& provider_id);

} // namespace murvanto::enrichment::provider
