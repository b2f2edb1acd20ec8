#pragma once
// Checked byte-range reads of a remote file: the URL check, one ranged GET
// with redirects followed by this code (never by the client), and the checks
// that make a reply provably the requested bytes of one unchanged revision.
// Failures are a message, the download-required error or the source-changed
// error; callers treat the three differently.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/http/client.hpp"
#include "common/url/url.hpp"

namespace murvanto::data::remote {

inline constexpr std::string_view kDownloadRequired =
    "El servidor requiere descargar el archivo para abrirlo de forma fiable.";
inline constexpr std::string_view kQueryFailed =
    "No se pudo consultar el archivo remoto. Comprueba la conexión y la URL.";
inline constexpr std::size_t kMaxUrlBytes = 8192;

Error download_required();

// The parameter names taken for credentials, lower case. The one list the
// URL check, the project writer and the error texts go by.
const std::vector<std::string_view>& credential_parameter_names();

// Digits after one optional '+', fitting in 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// A value of bytes that are all tab or 0x20-0x7E.
bool is_visible_text(std::string_view value);

// A checked http(s) URL without user info and fragment; its text is the
// canonical form every comparison uses.
struct NormalizedUrl {
	url::Url parsed;
	std::string text;
};

Result<NormalizedUrl> validate_url(std::string_view text);
bool has_credential_parameter(std::string_view query);

// The revision a pinned request must still find.
struct ExpectedRevision {
	std::string etag;
	std::uint64_t size = 0;
};

struct RangeReply {
	std::unique_ptr<http::Response> response; // status 206, body unread
	std::uint64_t total = 0;
	std::string final_url;
};

struct ContentRange {
	std::uint64_t first = 0;
	std::uint64_t last = 0;
	std::uint64_t total = 0;
};

Result<RangeReply> fetch_range(const http::Client& client, std::string_view url, std::uint64_t first,
                               std::uint64_t last, const std::optional<ExpectedRevision>& expected);
Result<ContentRange> parse_content_range(const std::vector<http::Header>& headers);
std::optional<std::string> strong_etag(const std::vector<http::Header>& headers);
// Exactly n bytes of the body, never taking more than n + 1.
Result<std::string> read_exact_body(http::Response& response, std::uint64_t n);

// The header of that name when present and visible text; nullopt otherwise
// (`present` tells the two apart).
std::optional<std::string> text_header(const std::vector<http::Header>& headers, std::string_view name,
                                       bool* present = nullptr);

// The range client: TLS, 10 s to connect, 30 s per request, no automatic
// redirects.
Result<std::shared_ptr<http::Client>> make_range_client();

} // namespace murvanto::data::remote
