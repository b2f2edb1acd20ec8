#include "app/service/file_access.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/json/record.hpp"
#include "common/json/text.hpp"

namespace murvanto::app {

namespace {

constexpr std::string_view kPoisoned = "Almacén de permisos no disponible.";
constexpr std::string_view kUnreadable = "No se pudo leer el almacén de permisos de archivos.";
constexpr std::string_view kInvalid = "El almacén de permisos de archivos no es válido.";
constexpr std::string_view kVersion = "Versión de permisos de archivos no compatible.";
constexpr std::string_view kNotRecovered =
    "No se pudo recuperar el permiso del archivo. Vuelve a seleccionarlo con Abrir archivo.";
constexpr std::string_view kNotMoved = "No se pudo guardar el permiso del archivo.";

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
	auto pos = kAlphabet.find(c);
	return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// The store file: {"version":1,"entries":{path: base64 bookmark}}.
struct StoreFile {
	std::uint32_t version = 1;
	std::map<std::string, std::string> entries;
};

const json::Codec<StoreFile>& store_codec() {
	using namespace json;
	static const auto record = Record<StoreFile>("struct StoreFile")
	                               .required("version", &StoreFile::version, u32())
	                               .required("entries", &StoreFile::entries, map_of(text()));
	static const auto codec = record.codec();
	return codec;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
	auto ai = a.begin(), bi = b.begin();
	for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
		// "a//b" and "a/b/" name the same file: empty components carry nothing.
		while (ai != a.end() && ai->empty()) ++ai;
		while (bi != b.end() && bi->empty()) ++bi;
		if (ai == a.end() || bi == b.end()) break;
		if (*ai != *bi) return false;
	}
	while (ai != a.end() && ai->empty()) ++ai;
	while (bi != b.end() && bi->empty()) ++bi;
	return ai == a.end() && bi == b.end();
}

} // namespace

std::string base64_encode(std::string_view bytes) {
	std::string out;
	out.reserve((bytes.size() + 2) / 3 * 4);
	std::size_t i = 0;
	for (; i + 3 <= bytes.size(); i += 3) {
		unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
		             static_cast<unsigned char>(bytes[i + 2]);
		out += kAlphabet[(n >> 18) & 63];
		out += kAlphabet[(n >> 12) & 63];
		out += kAlphabet[(n >> 6) & 63];
		out += kAlphabet[n & 63];
	}
	if (bytes.size() - i == 1) {
		unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
		out += kAlphabet[(n >> 18) & 63];
		out += kAlphabet[(n >> 12) & 63];
		out += "==";
	} else if (bytes.size() - i == 2) {
		unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
		out += kAlphabet[(n >> 18) & 63];
		out += kAlphabet[(n >> 12) & 63];
		out += kAlphabet[(n >> 6) & 63];
		out += '=';
	}
	return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
	if (text.size() % 4 != 0) return std::nullopt;
	std::string out;
	out.reserve(text.size() / 4 * 3);
	for (std::size_t i = 0; i < text.size(); i += 4) {
		bool last = i + 4 == text.size();
		std::array<int, 4> v{};
		int padding = 0;
		for (int j = 0; j < 4; ++j) {
			char c = text[i + j];
			if (c == '=' && last && j >= 2) {
				++padding;
				v[j] = 0;
				continue;
			}
			if (padding > 0) return std::nullopt; // data after padding
			v[j] = base64_value(c);
			if (v[j] < 0) return std::nullopt;
		}
		unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
		// Canonical form only: the bits that padding drops must be zero.
		if (padding == 2 && (n & 0xFFFF) != 0) return std::nullopt;
		if (padding == 1 && (n & 0xFF) != 0) return std::nullopt;
		out += static_cast<char>((n >> 16) & 0xFF);
		if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
		if (padding < 1) out += static_cast<char>(n & 0xFF);
	}
	return out;
}

FileAccess::FileAccess(std::filesystem::path root) : root_(std::move(root)) {}

FileAccess::FileAccess(std::filesystem::path root, std::unique_ptr<Backend> backend)
    : root_(std::move(root)), backend_(std::move(backend)) {}

bool FileAccess::inside_root(const std::filesystem::path& path) const {
	for (const auto& component : path) {
		if (component == "..") return false;
	}
	auto pi = path.begin();
	for (auto ri = root_.begin(); ri != root_.end(); ++ri) {
		if (ri->empty()) continue; // a trailing separator of the root
		while (pi != path.end() && pi->empty()) ++pi;
		if (pi == path.end() || *pi != *ri) return false;
		++pi;
	}
	return true;
}

Status FileAccess::load_permissions(State& state) {
	if (state.permissions) return {};
	auto file = root_ / kStoreFile;
	int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT) {
			state.permissions.emplace();
			return {};
		}
		return fail(std::string(kUnreadable));
	}
	std::string text;
	char buffer[8192];
	for (;;) {
		ssize_t n = ::read(fd, buffer, sizeof buffer);
		if (n < 0 && errno == EINTR) continue;
		if (n < 0) {
			::close(fd);
			return fail(std::string(kUnreadable)); // a directory under the name lands here too
		}
		if (n == 0) break;
		text.append(buffer, static_cast<std::size_t>(n));
	}
	::close(fd);
	auto parsed = parse_json_strict(text);
	if (!parsed || !parsed->is_object()) return fail(std::string(kInvalid));
	auto store = json::decode(*parsed, store_codec());
	if (!store) return fail(std::string(kInvalid));
	if (store->version != 1) return fail(std::string(kVersion));
	auto permissions = std::move(store->entries);
	state.permissions = std::move(permissions);
	return {};
}

Status FileAccess::write_permissions(State& state, const std::map<std::string, std::string>& permissions) {
	std::error_code ec;
	std::filesystem::create_directories(root_, ec);
	if (ec) return fail(Error::io(os_error_text(ec.value())));
	MV_ASSIGN_OR_RETURN(TempFile temp, TempFile::create_in(root_));
	MV_RETURN_IF_ERROR(temp.write_all(json::encode(StoreFile{1, permissions}, store_codec())));
	MV_RETURN_IF_ERROR(temp.sync());
	if (!temp.persist_replace(root_ / kStoreFile)) return fail(std::string(kNotMoved));
	state.permissions = permissions;
	return {};
}

Result<std::shared_ptr<SourceAccess>> FileAccess::access(const std::string& path, bool capture) {
	std::filesystem::path requested(path);
	if (!backend_ || inside_root(requested)) {
		return std::make_shared<SourceAccess>(SourceAccess{path, nullptr});
	}
	auto guard = state_.lock();
	if (!guard) return fail(std::string(kPoisoned));
	State& state = **guard;

	if (!capture) {
		auto cached = state.cache.find(path);
		if (cached != state.cache.end()) {
			if (auto live = cached->second.lock()) return live;
		}
	}
	MV_RETURN_IF_ERROR(load_permissions(state));

	std::string bookmark;
	bool fresh = false;
	auto stored = state.permissions->find(path);
	if (!capture && stored != state.permissions->end()) {
		auto decoded = base64_decode(stored->second);
		if (!decoded) return fail(std::string(kNotRecovered));
		bookmark = std::move(*decoded);
	} else {
		MV_ASSIGN_OR_RETURN(bookmark, backend_->capture(path));
		fresh = true;
	}

	MV_ASSIGN_OR_RETURN(ResolvedBookmark resolved, backend_->resolve(bookmark));
	auto opened = std::make_shared<SourceAccess>(SourceAccess{resolved.path, std::move(resolved.scope)});

	bool write = false;
	if (resolved.stale) {
		MV_ASSIGN_OR_RETURN(bookmark, backend_->capture(opened->path));
		write = true;
	} else if (fresh) {
		write = true;
	} else {
		write = !same_components(std::filesystem::path(opened->path), requested);
	}
	if (write) {
		auto next = *state.permissions;
		auto text = base64_encode(bookmark);
		next[path] = text;
		next[opened->path] = text;
		MV_RETURN_IF_ERROR(write_permissions(state, next));
	}

	std::erase_if(state.cache, [](const auto& entry) { return entry.second.expired(); });
	state.cache[path] = opened;
	state.cache[opened->path] = opened;
	return opened;
}

Status remember_source_access(FileAccess& files, const std::string& path) {
	MV_ASSIGN_OR_RETURN(auto access, files.access(path, true));
	access.reset();
	return {};
}

} // namespace murvanto::app
