#include "app/desktop/external_links.hpp"

#include "app/desktop/program.hpp"

namespace murvanto::app::external_links {

Result<url::Url> web_url(std::string_view text) {
	if (text.size() > kMaxLinkBytes) return fail("El enlace es demasiado largo.");
	// The parser drops blanks and control characters around the text itself.
	auto parsed = url::parse(text);
	if (!parsed) return fail("El enlace no es válido.");
	bool web = parsed->scheme == "http" || parsed->scheme == "https";
	if (!web || !parsed->host || parsed->host->empty()) return fail("Solo se pueden abrir enlaces web HTTP o HTTPS.");
	return std::move(*parsed);
}

Status open_url(const std::string& serialised) {
	MV_ASSIGN_OR_RETURN(bool opened, desktop::run_program({desktop::opener(), serialised}, desktop::Streams::Inherit));
	if (!opened) return fail("No se pudo abrir el enlace en el navegador.");
	return {};
}

} // namespace murvanto::app::external_links
