/*
 * Identifies a source file by its path, size, modification time and a hash of three samples, so
 * the cost of reading does not grow with the file. from_file opens the path and leaves the rest to
 * from_open_file, which works on the descriptor alone. The result becomes a fixed text whose
 * SHA-256 is the digest, and the dataset id and row column name are cut from a digest. Separately,
 * a codec turns the signature into JSON and back.
 */
#include "data/sources/source_signature.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "common/json/record.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {
namespace {

// One read of at most `size` bytes at `offset`, retried only when a signal
// interrupts it (a short read is what the window holds).
Result<std::string> read_window(int fd, std::uint64_t offset, std::size_t size) {
	// Starts at full size and is cut to what was read, so a window that begins at the end of the
	// file comes back empty.
	std::string buffer(size, '\0');
	while (true) {
		// pread leaves the descriptor's own position alone, so sampling does not disturb another
		// reader of it.
		ssize_t got = ::pread(fd, buffer.data(), size, static_cast<off_t>(offset));
		if (got < 0) {
			if (errno == EINTR) continue;
			return fail(Error::from_errno(errno));
		}
		buffer.resize(static_cast<std::size_t>(got));
		return buffer;
	}
}

} // namespace

Result<SourceSignature> SourceSignature::from_file(const std::filesystem::path& path,
                                                   const std::optional<std::string>& sheet) {
	MV_ASSIGN_OR_RETURN(SourceFile file, SourceFile::open(path));
	return from_open_file(file, path, sheet);
}

Result<SourceSignature> SourceSignature::from_open_file(const SourceFile& file, const std::filesystem::path& path,
                                                        const std::optional<std::string>& sheet) {
	const int fd = file.descriptor();
	struct stat st {};
	if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno));

	const auto size = static_cast<std::uint64_t>(st.st_size);
	// Where the last window starts. A file of 10 windows is sampled at 0, 4.5 and 9 windows; one
	// no longer than a window has all three offsets at 0 and is hashed three times over. The order
	// of the offsets is part of the hash.
	const std::uint64_t end = size < kSampleWindow ? 0 : size - kSampleWindow;
	Sha256 hash;
	for (std::uint64_t offset : {std::uint64_t{0}, end / 2, end}) {
		MV_ASSIGN_OR_RETURN(std::string window, read_window(fd, offset, kSampleWindow));
		hash.update(window);
	}

	// A time before 1970 is refused, because the unsigned conversion below would turn it into a
	// huge number.
	if (st.st_mtim.tv_sec < 0) return fail("second time provided was later than self");
	SourceSignature out;
	out.path = utf8_lossy(path.native());
	out.bytes = size;
	// Widened before the multiplication, so that the product is formed in 128 bits: 2 s and 5 ns
	// give 2000000005.
	out.modified_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
	                  static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
	out.sample_hash = hash.hex_digest();
	out.sheet = sheet;
	return out;
}

// The digest is taken over these exact bytes, so the order of the keys, the spacing and the null
// for a missing sheet are all part of it. Changing any of them gives an unchanged file a new
// digest.
std::string SourceSignature::to_text() const {
	std::string out = "{\"path\":";
	append_json_string(out, path);
	out += ",\"bytes\":" + std::to_string(bytes);
	out += ",\"modified_ns\":" + u128_to_string(modified_ns);
	out += ",\"sample_hash\":";
	append_json_string(out, sample_hash);
	out += ",\"sheet\":";
	if (sheet) {
		append_json_string(out, *sheet);
	} else {
		out += "null";
	}
	// Without a remote identity the key is left out altogether, not written as null, so a local
	// file's text does not mention it.
	if (remote) {
		out += ",\"remote\":{\"resolved_url\":";
		append_json_string(out, remote->resolved_url);
		out += ",\"etag\":";
		append_json_string(out, remote->etag);
		out += ",\"last_modified\":";
		if (remote->last_modified) {
			append_json_string(out, *remote->last_modified);
		} else {
			out += "null";
		}
		out += "}";
	}
	out += "}";
	return out;
}

std::string SourceSignature::digest() const { return sha256_hex(to_text()); }

const json::Codec<unsigned __int128>& nanoseconds_codec() {
	// Read and written as 64-bit counts; wider values are refused before writing.
	static const json::Codec<unsigned __int128> codec{
	    [](json::Input& in) -> json::Read<unsigned __int128> {
		    auto count = in.read_u64();
		    if (!count) return json::refuse(std::move(count).error());
		    return static_cast<unsigned __int128>(*count);
	    },
	    [](const unsigned __int128& value) { return OrderedJson(static_cast<std::uint64_t>(value)); }};
	return codec;
}

// Built once, on the first call, and handed out by reference. The keys match those of to_text, but
// the two are written separately: a new field has to be added here to be stored, and there to
// count in the digest.
const json::Codec<SourceSignature>& signature_codec() {
	using namespace json;
	static const auto remote = Record<RemoteIdentity>("struct RemoteIdentity")
	                               .required("resolved_url", &RemoteIdentity::resolved_url, text())
	                               .required("etag", &RemoteIdentity::etag, text())
	                               .defaulted("last_modified", &RemoteIdentity::last_modified, optional_of(text()));
	static const auto record =
	    Record<SourceSignature>("struct SourceSignature")
	        .required("path", &SourceSignature::path, text())
	        .required("bytes", &SourceSignature::bytes, u64())
	        .required("modified_ns", &SourceSignature::modified_ns, nanoseconds_codec())
	        .required("sample_hash", &SourceSignature::sample_hash, text())
	        .defaulted("sheet", &SourceSignature::sheet, optional_of(text()))
	        .defaulted_omitted("remote", &SourceSignature::remote, optional_of(remote.codec()));
	static const auto codec = record.codec();
	return codec;
}

Result<Json> signature_to_value(const SourceSignature& signature) {
	// The codec casts to 64 bits, which would silently drop the upper ones, so the range is
	// checked before it runs. The limit is about 18446744073 seconds, in the year 2554.
	if (signature.modified_ns > std::numeric_limits<std::uint64_t>::max()) {
		return fail(Error::json("number out of range"));
	}
	return Json(signature_codec().write(signature));
}

Result<SourceSignature> signature_from_value(const Json& value) { return decode_value(value, signature_codec()); }

// Keeps 24 hex digits, or 96 bits, of the digest; a shorter text is used whole.
std::string dataset_id_for(std::string_view digest) { return "ds_" + std::string(digest.substr(0, 24)); }

// Twelve digits of the digest make it unlikely that a column of the source already has this name.
std::string row_id_column_for(std::string_view digest) { return "__mv_" + std::string(digest.substr(0, 12)) + "_row"; }

} // namespace murvanto::data
