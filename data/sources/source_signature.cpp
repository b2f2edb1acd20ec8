#include "data/sources/source_signature.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "common/sha256.hpp"
#include "common/text.hpp"

namespace murvanto::data {
namespace {

// One read of at most `size` bytes at `offset`, retried only when a signal
// interrupts it (a short read is what the window holds).
Result<std::string> read_window(int fd, std::uint64_t offset, std::size_t size) {
	std::string buffer(size, '\0');
	while (true) {
		ssize_t got = ::pread(fd, buffer.data(), size, static_cast<off_t>(offset));
		if (got < 0) {
			if (errno == EINTR) continue;
			return fail(Error::from_errno(errno));
		}
		buffer.resize(static_cast<std::size_t>(got));
		return buffer;
	}
}

Error json_type_error(std::string_view field, std::string_view expected) {
	return Error::json("invalid type for `" + std::string(field) + "`, expected " + std::string(expected));
}

Result<const Json*> member(const Json& object, std::string_view name) {
	auto it = object.find(std::string(name));
	if (it == object.end()) return fail(Error::json("missing field `" + std::string(name) + "`"));
	return &*it;
}

Result<std::string> text_member(const Json& object, std::string_view name) {
	MV_ASSIGN_OR_RETURN(const Json* v, member(object, name));
	if (!v->is_string()) return fail(json_type_error(name, "a string"));
	return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text_member(const Json& object, std::string_view name) {
	auto it = object.find(std::string(name));
	if (it == object.end() || it->is_null()) return std::optional<std::string>();
	if (!it->is_string()) return fail(json_type_error(name, "a string"));
	return std::optional<std::string>(it->get<std::string>());
}

Result<RemoteIdentity> remote_from_value(const Json& value) {
	RemoteIdentity out;
	if (value.is_array()) {
		if (value.size() < 2) return fail(Error::json("invalid length " + std::to_string(value.size()) +
		                                              ", expected struct RemoteIdentity with 3 elements"));
		if (!value[0].is_string() || !value[1].is_string()) return fail(Error::json("invalid type: expected a string"));
		out.resolved_url = value[0].get<std::string>();
		out.etag = value[1].get<std::string>();
		if (value.size() > 2 && !value[2].is_null()) {
			if (!value[2].is_string()) return fail(Error::json("invalid type: expected a string"));
			out.last_modified = value[2].get<std::string>();
		}
		return out;
	}
	if (!value.is_object()) return fail(Error::json("invalid type: expected struct RemoteIdentity"));
	MV_ASSIGN_OR_RETURN(out.resolved_url, text_member(value, "resolved_url"));
	MV_ASSIGN_OR_RETURN(out.etag, text_member(value, "etag"));
	MV_ASSIGN_OR_RETURN(out.last_modified, optional_text_member(value, "last_modified"));
	return out;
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
	const std::uint64_t end = size < kSampleWindow ? 0 : size - kSampleWindow;
	Sha256 hash;
	for (std::uint64_t offset : {std::uint64_t{0}, end / 2, end}) {
		MV_ASSIGN_OR_RETURN(std::string window, read_window(fd, offset, kSampleWindow));
		hash.update(window);
	}

	if (st.st_mtim.tv_sec < 0) return fail("second time provided was later than self");
	SourceSignature out;
	out.path = utf8_lossy(path.native());
	out.bytes = size;
	out.modified_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
	                  static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
	out.sample_hash = hash.hex_digest();
	out.sheet = sheet;
	return out;
}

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

Result<Json> signature_to_value(const SourceSignature& signature) {
	if (signature.modified_ns > std::numeric_limits<std::uint64_t>::max()) {
		return fail(Error::json("number out of range"));
	}
	Json out = Json::object();
	out["path"] = signature.path;
	out["bytes"] = signature.bytes;
	out["modified_ns"] = static_cast<std::uint64_t>(signature.modified_ns);
	out["sample_hash"] = signature.sample_hash;
	out["sheet"] = signature.sheet ? Json(*signature.sheet) : Json();
	if (signature.remote) {
		Json remote = Json::object();
		remote["resolved_url"] = signature.remote->resolved_url;
		remote["etag"] = signature.remote->etag;
		remote["last_modified"] = signature.remote->last_modified ? Json(*signature.remote->last_modified) : Json();
		out["remote"] = std::move(remote);
	}
	return out;
}

namespace {

Result<std::uint64_t> unsigned_value(const Json& v, std::string_view field) {
	if (v.is_number_unsigned()) return v.get<std::uint64_t>();
	if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
	return fail(json_type_error(field, "an unsigned integer"));
}

} // namespace

Result<SourceSignature> signature_from_value(const Json& value) {
	SourceSignature out;
	const Json* path = nullptr;
	const Json* bytes = nullptr;
	const Json* modified = nullptr;
	const Json* hash = nullptr;
	const Json* sheet = nullptr;
	const Json* remote = nullptr;
	if (value.is_array()) {
		if (value.size() < 4) {
			return fail(Error::json("invalid length " + std::to_string(value.size()) +
			                        ", expected struct SourceSignature with 6 elements"));
		}
		path = &value[0];
		bytes = &value[1];
		modified = &value[2];
		hash = &value[3];
		if (value.size() > 4) sheet = &value[4];
		if (value.size() > 5) remote = &value[5];
	} else if (value.is_object()) {
		MV_ASSIGN_OR_RETURN(path, member(value, "path"));
		MV_ASSIGN_OR_RETURN(bytes, member(value, "bytes"));
		MV_ASSIGN_OR_RETURN(modified, member(value, "modified_ns"));
		MV_ASSIGN_OR_RETURN(hash, member(value, "sample_hash"));
		if (auto it = value.find("sheet"); it != value.end()) sheet = &*it;
		if (auto it = value.find("remote"); it != value.end()) remote = &*it;
	} else {
		return fail(Error::json("invalid type: expected struct SourceSignature"));
	}
	if (!path->is_string()) return fail(json_type_error("path", "a string"));
	out.path = path->get<std::string>();
	MV_ASSIGN_OR_RETURN(out.bytes, unsigned_value(*bytes, "bytes"));
	MV_ASSIGN_OR_RETURN(std::uint64_t modified_ns, unsigned_value(*modified, "modified_ns"));
	out.modified_ns = modified_ns;
	if (!hash->is_string()) return fail(json_type_error("sample_hash", "a string"));
	out.sample_hash = hash->get<std::string>();
	if (sheet && !sheet->is_null()) {
		if (!sheet->is_string()) return fail(json_type_error("sheet", "a string"));
		out.sheet = sheet->get<std::string>();
	}
	if (remote && !remote->is_null()) {
		MV_ASSIGN_OR_RETURN(RemoteIdentity identity, remote_from_value(*remote));
		out.remote = std::move(identity);
	}
	return out;
}

std::string dataset_id_for(std::string_view digest) { return "ds_" + std::string(digest.substr(0, 24)); }

std::string row_id_column_for(std::string_view digest) { return "__mv_" + std::string(digest.substr(0, 12)) + "_row"; }

} // namespace murvanto::data
