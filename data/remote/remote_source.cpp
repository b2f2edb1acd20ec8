#include "data/remote/remote_source.hpp"

#include "common/sha256.hpp"
#include "common/text.hpp"

namespace murvanto::data::remote {
namespace {

constexpr std::uint64_t kMaxFooter = 64ull << 20;

std::uint32_t little_endian_u32(std::string_view bytes) {
	std::uint32_t v = 0;
	for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
	return v;
}

Status check_by_range(const RemoteSource& source) {
	MV_ASSIGN_OR_RETURN(RangeReply reply, fetch_range(*source.client, source.identity.resolved_url, 0, 3,
	                                                  ExpectedRevision{source.identity.etag, source.size}));
	MV_ASSIGN_OR_RETURN(std::string bytes, read_exact_body(*reply.response, 4));
	(void)bytes;
	return {};
}

} // namespace

Result<std::string> RemoteSource::read_block(std::uint64_t first, std::uint64_t last) const {
	MV_ASSIGN_OR_RETURN(RangeReply reply,
	                    fetch_range(*client, identity.resolved_url, first, last, ExpectedRevision{identity.etag, size}));
	return read_exact_body(*reply.response, last - first + 1);
}

Result<RemoteProbe> probe(std::string_view url_text) {
	MV_ASSIGN_OR_RETURN(NormalizedUrl requested, validate_url(url_text));
	auto client = make_range_client();
	if (!client) return fail(std::string(kQueryFailed));
	MV_ASSIGN_OR_RETURN(RangeReply first, fetch_range(**client, requested.text, 0, 3, std::nullopt));
	auto etag = strong_etag(first.response->headers());
	if (!etag) return fail(download_required());
	if (first.total < 12) return fail("Archivo Parquet remoto demasiado corto.");
	RemoteProbe out;
	out.requested_url = requested.text;
	out.source.identity.resolved_url = first.final_url;
	out.source.identity.etag = *etag;
	out.source.identity.last_modified = text_header(first.response->headers(), "Last-Modified");
	MV_ASSIGN_OR_RETURN(std::string magic, read_exact_body(*first.response, 4));
	if (magic != "PAR1") return fail("La URL no contiene un archivo Parquet compatible.");
	first.response.reset();
	out.source.client = std::move(*client);
	out.source.size = first.total;
	const std::uint64_t total = first.total;
	MV_ASSIGN_OR_RETURN(std::string tail, out.source.read_block(total - 8, total - 1));
	if (tail.substr(4) != "PAR1") return fail("El archivo remoto no tiene un pie Parquet válido.");
	const std::uint64_t footer = little_endian_u32(tail);
	if (footer > kMaxFooter || footer > total - 12) return fail("Metadatos Parquet remotos demasiado grandes o inválidos.");
	MV_ASSIGN_OR_RETURN(std::string block, out.source.read_block(total - 8 - footer, total - 1));
	out.footer_digest = sha256_hex(block);
	out.footer_block = std::move(block);
	return out;
}

Status check_revision(const RemoteSource& source) {
	http::Request request;
	request.method = "HEAD";
	request.url = source.identity.resolved_url;
	request.headers = {{"If-Match", source.identity.etag}, {"Accept-Encoding", "identity"}};
	auto sent = source.client->send(request);
	if (!sent) return fail(std::string(kQueryFailed));
	const http::Response& response = **sent;
	const long status = response.status();
	if (status == 405 || status == 501) return check_by_range(source);
	if (status == 412) return fail(Error::source_changed());
	if (status < 200 || status > 299) return fail("No se pudo validar la revisión del archivo remoto.");
	auto length_text = text_header(response.headers(), "Content-Length");
	auto length = length_text ? parse_decimal_u64(*length_text) : std::nullopt;
	if (!length) return check_by_range(source);
	auto tag = strong_etag(response.headers());
	if (!tag) return check_by_range(source);
	if (*tag != source.identity.etag || *length != source.size || response.url() != source.identity.resolved_url)
		return fail(Error::source_changed());
	return {};
}

std::string display_name(std::string_view requested_url) {
	constexpr const char* kDefault = "Remote Parquet";
	auto parsed = url::parse(requested_url);
	if (!parsed || parsed->opaque_path) return kDefault;
	const std::string path = parsed->path_text();
	if (path.empty() || path.front() != '/') return kDefault;
	const std::string last = path.substr(path.rfind('/') + 1);
	return last.empty() ? kDefault : last;
}

bool conflicts_with_row_identity(const std::vector<Column>& columns, std::string_view row_id_column) {
	for (const auto& column : columns) {
		if (ascii_iequals(column.name, row_id_column) || ascii_iequals(column.name, "file_row_number")) return true;
	}
	return false;
}

} // namespace murvanto::data::remote
