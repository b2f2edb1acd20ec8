/*
 * Settles the base address of each AI service and fetches a provider key for one request. An
 * address comes from the environment, then the settings file, then a default where there is one,
 * and configured values go through check_host. Failures are kept inside ServiceHosts as results,
 * so one unusable address does not stop the other service.
 */
#include "enrichment/provider/settings.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/text.hpp"

namespace murvanto::enrichment::provider {

namespace {

bool is_loopback_http(std::string_view rest) {
	for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
		// The name must end there or be followed by a port, so "localhost.example" does not pass
		// as loopback.
		if (rest.starts_with(host) && (rest.size() == host.size() || rest[host.size()] == ':')) return true;
	}
	return false;
}

std::optional<std::string> from_environment(const char* variable) {
	const char* value = std::getenv(variable);
	// A variable set to the empty string counts as unset.
	if (!value || !*value) return std::nullopt;
	return std::string(value);
}

Result<std::string> resolve(const char* variable, const char* key, const Json& file,
                            const std::optional<std::string>& fallback) {
	// A bad value here is an error; it does not fall through to the file.
	if (auto value = from_environment(variable)) return check_host(*value, variable);
	if (file.is_object() && file.contains(key)) {
		const Json& member = file.at(key);
		if (member.is_string()) return check_host(member.get<std::string>(), key);
		// A JSON null counts as not set and goes on to the fallback.
		if (!member.is_null()) return fail(std::string("El ajuste \"") + key + "\" debe ser una dirección https");
	}
	if (fallback) return *fallback;
	return fail(std::string("Falta la dirección del servicio: define ") + variable + " o \"" + key +
	            "\" en el archivo de ajustes");
}

} // namespace

Result<std::string> check_host(std::string_view value, std::string_view setting) {
	std::string host(trim_white_space(value));
	while (host.ends_with('/')) host.pop_back();
	const std::string bad = "El ajuste " + std::string(setting) + " no es una dirección https válida";
	std::string_view rest;
	if (host.starts_with("https://")) {
		rest = std::string_view(host).substr(8);
	} else if (host.starts_with("http://") && is_loopback_http(std::string_view(host).substr(7))) {
		rest = std::string_view(host).substr(7);
	} else {
		return fail(bad);
	}
	if (rest.empty()) return fail(bad);
	for (unsigned char c : rest) {
		// Trailing slashes are already gone, so a "/" found here begins a path. User names,
		// queries and non-ASCII names are refused too.
		if (c <= 0x20 || c >= 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return fail(bad);
	}
	return host;
}

ServiceHosts ServiceHosts::load(const std::optional<std::filesystem::path>& settings_file) {
	Json file;
	std::optional<std::string> unreadable;
	if (settings_file) {
		std::ifstream in(*settings_file, std::ios::binary);
		// A file that cannot be opened leaves `file` null, which resolve treats as having no
		// members.
		if (in) {
			std::stringstream text;
			text << in.rdbuf();
			file = Json::parse(text.str(), nullptr, false);
			if (file.is_discarded() || !file.is_object()) unreadable = "El archivo de ajustes no es un objeto JSON válido";
		}
	}
	// A malformed file fails both hosts before the environment is read.
	if (unreadable) return ServiceHosts{fail(*unreadable), fail(*unreadable)};
	return ServiceHosts{resolve(kGeminiHostVariable, kGeminiHostKey, file, std::string(kGeminiDefaultHost)),
	                    resolve(kBrisqHostVariable, kBrisqHostKey, file, std::nullopt)};
}

Result<std::string> request_key(CredentialStore& credentials, const std::string& provider_id) {
	MV_ASSIGN_OR_RETURN(std::string key, credentials.key(provider_id));
	if (is_blank(key)) return fail("Configura tu clave de " + provider_id + " en Murvanto");
	for (unsigned char c : key) {
		// A line break would end the header line early. Tab is allowed, and bytes from 0x80 up
		// pass because the character is unsigned.
		if ((c < 0x20 && c != '\t') || c == 0x7F)
			return fail("La clave de " + provider_id +
			            " contiene caracteres que no se pueden enviar; guárdala de nuevo en Murvanto");
	}
	return key;
}

} // namespace murvanto::enrichment::provider
