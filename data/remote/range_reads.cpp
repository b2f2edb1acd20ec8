#include "data/remote/range_reads.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/text.hpp"

namespace murvanto::data::remote {
namespace {

constexpr std::size_t kMaxRedirects = 5;
constexpr std::uint64_t kFirstAllocationCap = 64ull << 20;

} // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
	if (!text.empty() && text.front() == '+') text.remove_prefix(1);
	if (text.empty()) return std::nullopt;
	std::uint64_t n = 0;
	for (char c : text) {
		if (c < '0' || c > '9') return std::nullopt;
		const auto d = static_cast<std::uint64_t>(c - '0');
		if (n > (UINT64_MAX - d) / 10) return std::nullopt;
		n = n * 10 + d;
	}
	return n;
}

Error download_required() { return Error(ErrorKind::RemoteDownloadRequired, std::string(kDownloadRequired)); }

const std::vector<std::string_view>& credential_parameter_names() {
	static const std::vector<std::string_view> names = {
	    "key",       "sig",          "token",           "apikey",           "api_key",          "signature",
	    "access_token", "x-amz-signature", "x-amz-credential", "x-amz-security-token", "x-goog-signature",
	    "x-goog-credential", "password"};
	return names;
}

bool is_visible_text(std::string_view value) {
	return std::all_of(value.begin(), value.end(), [](char ch) {
		const auto c = static_cast<unsigned char>(ch);
		return c == '\t' || (c >= 0x20 && c <= 0x7E);
	});
}

std::optional<std::string> text_header(const std::vector<http::Header>& headers, std::string_view name,
                                       bool* present) {
	if (present) *present = false;
	for (const auto& header : headers) {
		if (!ascii_iequals(header.name, name)) continue;
		if (present) *present = true;
		if (!is_visible_text(header.value)) return std::nullopt;
		return header.value;
	}
	return std::nullopt;
}

bool has_credential_parameter(std::string_view query) {
	const auto& names = credential_parameter_names();
	for (const auto& [name, value] : url::parse_form_urlencoded(query)) {
		const std::string lowered = ascii_lower(name);
		if (std::find(names.begin(), names.end(), lowered) != names.end()) return true;
	}
	return false;
}

Result<NormalizedUrl> validate_url(std::string_view text) {
	const std::string_view trimmed = trim_white_space(text);
	auto parsed = url::parse(trimmed);
	if (!parsed) return fail("URL HTTP(S) no válida.");
	if (text.size() > kMaxUrlBytes || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
	    parsed->host->empty() || !parsed->username.empty() || !parsed->password.empty()) {
		return fail("Usa una URL HTTP(S) sin usuario ni contraseña.");
	}
	if (parsed->query && has_credential_parameter(*parsed->query)) return fail(download_required());
	parsed->fragment.reset();
	NormalizedUrl out{*parsed, parsed->serialize()};
	return out;
}

Result<ContentRange> parse_content_range(const std::vector<http::Header>& headers) {
	auto value = text_header(headers, "Content-Range");
	if (!value) return fail("Respuesta Range sin Content-Range.");
	std::string_view rest(*value);
	if (!rest.starts_with("bytes ")) return fail("Content-Range no válido.");
	rest.remove_prefix(6);
	const auto slash = rest.find('/');
	if (slash == std::string_view::npos) return fail("Content-Range no válido.");
	std::string_view range = rest.substr(0, slash);
	const auto dash = range.find('-');
	if (dash == std::string_view::npos) return fail("Content-Range no válido.");
	auto first = parse_decimal_u64(range.substr(0, dash));
	auto last = parse_decimal_u64(range.substr(dash + 1));
	auto total = parse_decimal_u64(rest.substr(slash + 1));
	if (!first || !last || !total) return fail("Content-Range no válido.");
	if (*last < *first || *last >= *total) return fail("Límites Content-Range no válidos.");
	return ContentRange{*first, *last, *total};
}

std::optional<std::string> strong_etag(const std::vector<http::Header>& headers) {
	auto value = text_header(headers, "ETag");
	if (!value || value->size() < 2 || value->size() > 1024) return std::nullopt;
	if (value->front() != '"' || value->back() != '"') return std::nullopt;
	return value;
}

Result<RangeReply> fetch_range(const http::Client& client, std::string_view url_text, std::uint64_t first,
                               std::uint64_t last, const std::optional<ExpectedRevision>& expected) {
	MV_ASSIGN_OR_RETURN(NormalizedUrl current, validate_url(url_text));
	std::size_t redirects = 0;
	http::Request request;
	request.headers.push_back({"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)});
	request.headers.push_back({"Accept-Encoding", "identity"});
	if (expected) request.headers.push_back({"If-Match", expected->etag});
	for (;;) {
		request.url = current.text;
		auto sent = client.send(request);
		if (!sent) return fail(std::string(kQueryFailed));
		std::unique_ptr<http::Response> response = std::move(*sent);
		const long status = response->status();
		if (status >= 300 && status <= 399) {
			if (expected) return fail(Error::source_changed());
			if (redirects == kMaxRedirects) return fail("Demasiadas redirecciones en la fuente remota.");
			auto location = text_header(response->headers(), "Location");
			if (!location) return fail("Redirección sin destino.");
			auto target = url::parse(*location, &current.parsed);
			if (!target) return fail("Destino de redirección no válido.");
			if (current.parsed.scheme == "https" && target->scheme != "https")
				return fail("La redirección reduce la seguridad de la conexión.");
			MV_ASSIGN_OR_RETURN(current, validate_url(target->serialize()));
			++redirects;
			continue;
		}
		if (status == 200) {
			if (!expected) return fail(download_required());
			return fail("El servidor dejó de respetar las lecturas parciales.");
		}
		if (status == 412) return fail(Error::source_changed());
		if (status != 206) return fail("El servidor no pudo entregar el bloque solicitado.");

		bool encoding_present = false;
		auto encoding = text_header(response->headers(), "Content-Encoding", &encoding_present);
		if (encoding && *encoding != "identity")
			return fail("El servidor comprimió una respuesta Range; no puede verificarse.");
		MV_ASSIGN_OR_RETURN(ContentRange range, parse_content_range(response->headers()));
		if (range.first != first || range.last != last) return fail("El servidor devolvió otro intervalo de bytes.");
		if (expected) {
			if (range.total != expected->size) return fail(Error::source_changed());
			auto tag = strong_etag(response->headers());
			if (!tag || *tag != expected->etag) return fail(Error::source_changed());
			if (current.text != url_text) return fail(Error::source_changed());
		}
		auto declared = response->declared_length();
		if (declared && *declared != last - first + 1) return fail("Tamaño de bloque remoto inesperado.");
		return RangeReply{std::move(response), range.total, current.text};
	}
}

Result<std::string> read_exact_body(http::Response& response, std::uint64_t n) {
	std::string out;
	out.reserve(static_cast<std::size_t>(std::min(n, kFirstAllocationCap)));
	char buffer[65536];
	const std::uint64_t limit = n + 1;
	while (out.size() < limit) {
		const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - out.size()));
		auto got = response.read(buffer, want);
		if (!got) return fail(Error::io(got.error().text()));
		if (*got == 0) break;
		out.append(buffer, *got);
	}
	if (out.size() != n) return fail("Bloque remoto incompleto o de tamaño inesperado.");
	return out;
}

Result<std::shared_ptr<http::Client>> make_range_client() {
	http::ClientOptions options;
	options.connect_timeout = std::chrono::seconds(10);
	options.overall_timeout = std::chrono::seconds(30);
	options.extra_ca_file = http::extra_ca_from_environment();
	return http::Client::create(options);
}

} // namespace murvanto::data::remote
