/*
 * Opens a dataset from a typed URL in one of two ways: a Parquet URL without a query is first
 * offered to the service for reading in place, and what that does not settle is fetched over HTTP,
 * saved in a fresh folder and opened as a local file. import_source sets the order, and the
 * response that decides the kind is the one whose body is saved. The folder belongs to FolderGuard
 * until the download is complete, then to import_source.
 */
#include "app/service/remote_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#include "common/text.hpp"
#include "data/remote/range_reads.hpp"

namespace murvanto::app::remote_sources {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxUrlBytes = 8192;
constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kMaxStem = 100;
constexpr auto kProgressInterval = std::chrono::milliseconds(150);
// Counts the first URL too, so four redirects are followed and the fifth is refused.
constexpr std::size_t kMaxRequestedInChain = 5;

constexpr const char* kDownloadFailed = "No se pudo descargar la URL. Comprueba la conexión y el enlace.";
constexpr const char* kTooLarge = "El archivo remoto supera el límite de descarga de 8 GiB.";
// The import asks for the file as stored (Accept-Encoding: identity); a body
// compressed all the same would only reach a reader as bytes it cannot read.
constexpr const char* kCompressed =
    "El servidor envió el archivo comprimido aunque se pidió sin comprimir; no se puede importar.";

bool http_scheme(const url::Url& u) { return u.scheme == "http" || u.scheme == "https"; }

// Drops the folder of a failed download with everything in it.
class FolderGuard {
public:
	explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
	~FolderGuard() {
		if (fd_ >= 0) ::close(fd_);
		if (!kept_) {
			std::error_code ec;
			fs::remove_all(folder_, ec);
		}
	}
	FolderGuard(const FolderGuard&) = delete;
	FolderGuard& operator=(const FolderGuard&) = delete;
	void keep() { kept_ = true; }
	// download_source stores its open descriptor here so that every early return closes it; -1
	// means nothing to close.
	int fd_ = -1;

private:
	fs::path folder_;
	bool kept_ = false;
};

// Creating the folder is itself the test of whether the name is free: mkdir fails with EEXIST on a
// taken one, so two downloads cannot share a folder. Only that error leads to another try.
Result<fs::path> new_download_folder(const fs::path& projects_dir) {
	const fs::path parent = projects_dir / kSourcesFolder;
	std::error_code ec;
	fs::create_directories(parent, ec);
	if (ec) return fail(os_error_text(ec.value()));
	static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	std::random_device seed;
	std::mt19937_64 random(seed());
	// The array holds 62 characters and a NUL, so sizeof is 63 and the last index 61.
	std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
	for (int attempt = 0; attempt < 100; ++attempt) {
		std::string name = "source-";
		for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
		const fs::path folder = parent / name;
		if (::mkdir(folder.c_str(), 0777) == 0) return folder;
		if (errno != EEXIST) return fail(os_error_text(errno));
	}
	return fail(os_error_text(EEXIST));
}

// write may take fewer bytes than asked: if 40000 of 65536 are stored, the loop goes on with the
// other 25536. An interrupted call is repeated.
Status write_all(int fd, const char* data, std::size_t size) {
	while (size > 0) {
		const ssize_t written = ::write(fd, data, size);
		if (written < 0 && errno == EINTR) continue;
		if (written <= 0) return fail("No se pudo guardar la descarga. Comprueba el espacio disponible.");
		data += written;
		size -= static_cast<std::size_t>(written);
	}
	return {};
}

// The GET of the import with its own redirect rule; the answer is the final
// response, any status.
Result<std::unique_ptr<http::Response>> fetch_following(const http::Client& client, const url::Url& start,
                                                        url::Url& final_url) {
	std::vector<url::Url> requested{start};
	url::Url current = start;
	for (;;) {
		http::Request request{"GET", current.serialize(), {{"Accept-Encoding", "identity"}}};
		auto sent = client.send(request);
		if (!sent) return fail(kDownloadFailed);
		const long status = (*sent)->status();
		auto location = data::remote::text_header((*sent)->headers(), "Location");
		std::optional<url::Url> target;
		// Location may be relative, so it is resolved against the URL just requested. A 3xx
		// without a Location that parses is returned as the final response, and import_source then
		// refuses it by its status.
		if (status >= 300 && status <= 399 && location) target = url::parse(*location, &current);
		if (!target) {
			final_url = current;
			return std::move(*sent);
		}
		if (!redirect_policy(requested, *target).empty()) return fail(kDownloadFailed);
		target->fragment.reset();
		requested.push_back(*target);
		current = *target;
	}
}

// The first source that yields a known kind wins. The given URL comes last and matters when
// data.csv redirects to /blob/123 served as application/octet-stream: the earlier steps find
// nothing and the answer is csv.
std::optional<std::string> decide_kind(const http::Response& response, const url::Url& final_url,
                                       const url::Url& given) {
	if (auto segment = last_segment(final_url)) {
		if (auto kind = kind_from_name(*segment)) return kind;
	}
	if (auto type = data::remote::text_header(response.headers(), "Content-Type")) {
		if (auto kind = kind_from_content_type(*type)) return kind;
	}
	if (auto disposition = data::remote::text_header(response.headers(), "Content-Disposition")) {
		if (auto kind = kind_from_disposition(*disposition)) return kind;
	}
	if (auto segment = last_segment(given)) return kind_from_name(*segment);
	return std::nullopt;
}

// The in-place open; nullopt when the server requires a download.
std::optional<Result<data::DatasetInfo>> try_in_place(AppService& service, const std::string& url,
                                                      const ProgressCallback& progress) {
	auto opened = service.open_remote_parquet(url, phase_to_record(progress));
	// Only this error kind leads on to a download; other failures end the import with a message
	// built from their text.
	if (!opened && opened.error().kind == ErrorKind::RemoteDownloadRequired) return std::nullopt;
	if (!opened) return Result<data::DatasetInfo>(fail(Error::msg(opened.error().text())));
	return opened;
}

} // namespace

bool is_remote_source(std::string_view text) {
	auto starts = [&](std::string_view prefix) {
		return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
	};
	return starts("http://") || starts("https://");
}

std::optional<std::string> kind_from_name(std::string_view name) {
	const auto dot = name.rfind('.');
	// Without a dot the whole name is tested, so "csv" alone counts. Only the last extension
	// matters: Datos.CSV gives csv, datos.csv.gz gives no kind.
	const std::string extension = ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
	if (extension == "csv" || extension == "xlsx" || extension == "sav" || extension == "parquet") return extension;
	return std::nullopt;
}

std::optional<std::string> kind_from_content_type(std::string_view value) {
	static const std::pair<std::string_view, std::string_view> kTypes[] = {
	    {"application/x-parquet", "parquet"},
	    {"application/vnd.apache.parquet", "parquet"},
	    {"text/csv", "csv"},
	    {"application/csv", "csv"},
	    {"application/x-spss-sav", "sav"},
	    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
	};
	const std::string_view media = trim_white_space(value.substr(0, value.find(';')));
	for (const auto& [type, kind] : kTypes) {
		if (media == type) return std::string(kind);
	}
	return std::nullopt;
}

std::optional<std::string> kind_from_disposition(std::string_view value) {
	std::size_t start = 0;
	// The last part ends at value.size(), so start moves one past it and the loop stops.
	// attachment; filename="ventas.xlsx" gives xlsx from its second part.
	while (start <= value.size()) {
		std::size_t end = value.find(';', start);
		if (end == std::string_view::npos) end = value.size();
		std::string_view part = trim_white_space(value.substr(start, end - start));
		if (part.starts_with("filename=")) {
			std::string_view name = part.substr(9);
			while (!name.empty() && name.front() == '"') name.remove_prefix(1);
			while (!name.empty() && name.back() == '"') name.remove_suffix(1);
			if (auto kind = kind_from_name(name)) return kind;
		}
		start = end + 1;
	}
	return std::nullopt;
}

std::optional<std::string> last_segment(const url::Url& u) {
	if (u.opaque_path || u.path.empty()) return std::nullopt;
	return u.path.back();
}

std::string safe_file_stem(std::string_view segment) {
	const auto dot = segment.rfind('.');
	if (dot != std::string_view::npos) segment = segment.substr(0, dot);
	std::string stem;
	// Dots, slashes and percent signs are dropped, so text from the URL cannot add a folder or
	// another extension to the path in download_source: mi%20dato.v2.csv becomes mi20datov2.
	for (char c : segment) {
		if (stem.size() == kMaxStem) break;
		const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
		                  c == '-';
		if (keep) stem += c;
	}
	return stem.empty() ? "dataset" : stem;
}

std::string redirect_policy(const std::vector<url::Url>& requested, const url::Url& target) {
	if (requested.size() >= kMaxRequestedInChain) return "Demasiadas redirecciones";
	// The scheme rule compares with the latest hop: http may move up to https, but a later step
	// back to http is refused, even if the chain began with http.
	if (!http_scheme(target) || !target.username.empty() || !target.password.empty() ||
	    (!requested.empty() && requested.back().scheme == "https" && target.scheme != "https")) {
		return "Redirección no admitida";
	}
	return "";
}

Result<Download> download_source(http::Response& response, const url::Url& final_url, const fs::path& projects_dir,
                                 const std::string& kind, const ProgressCallback& progress, std::uint64_t cap) {
	const std::optional<std::uint64_t> announced = response.declared_length();
	// Refused before anything is created on disk. The loop checks the cap again because the length
	// may be absent or differ from what arrives.
	if (announced && *announced > cap) return fail(kTooLarge);
	MV_ASSIGN_OR_RETURN(fs::path folder, new_download_folder(projects_dir));
	FolderGuard guard(folder);
	const fs::path file = folder / (safe_file_stem(last_segment(final_url).value_or("")) + "." + kind);
	guard.fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (guard.fd_ < 0) return fail(os_error_text(errno));

	progress(OpenProgress{"download", 0, announced});
	auto last_report = std::chrono::steady_clock::now();
	std::uint64_t total = 0;
	std::vector<char> buffer(kReadBuffer);
	// The first two bytes, to tell a gzip stream (1F 8B) that came without
	// saying so; no file of the four kinds begins that way.
	std::string head;
	for (;;) {
		auto got = response.read(buffer.data(), buffer.size());
		if (!got) return fail("Se interrumpió la descarga del archivo remoto.");
		if (*got == 0) break;
		// A read may return a single byte, so the two are gathered across reads: 1F alone does not
		// match until the next read adds 8B.
		if (head.size() < 2) {
			head.append(buffer.data(), std::min<std::size_t>(*got, 2 - head.size()));
			if (head == "\x1f\x8b") return fail(kCompressed);
		}
		total += *got;
		if (total > cap) return fail(kTooLarge);
		MV_RETURN_IF_ERROR(write_all(guard.fd_, buffer.data(), *got));
		if (std::chrono::steady_clock::now() - last_report >= kProgressInterval) {
			progress(OpenProgress{"download", total, announced});
			last_report = std::chrono::steady_clock::now();
		}
	}
	// An announced length must be met exactly, and an empty body fails even when 0 was announced.
	if (total == 0 || (announced && total != *announced)) return fail("La descarga está vacía o incompleta.");
	// Flushed before the folder is kept, so a write error that only shows up now still discards
	// the download.
	if (::fsync(guard.fd_) != 0) return fail("No se pudo completar la escritura de la descarga.");
	progress(OpenProgress{"download", total, announced});
	::close(guard.fd_);
	// Another open may get the same number right after the close, so the guard must not close it
	// again.
	guard.fd_ = -1;
	guard.keep();
	return Download{file, folder};
}

Result<data::DatasetInfo> import_source(AppService& service, std::string_view url_text,
                                        const ProgressCallback& progress) {
	if (url_text.size() > kMaxUrlBytes) return fail("La URL supera la longitud admitida.");
	auto parsed = url::parse(trim_white_space(url_text));
	if (!parsed) return fail("Introduce una URL HTTP o HTTPS válida.");
	if (!http_scheme(*parsed) || !parsed->host || parsed->host->empty() || !parsed->username.empty() ||
	    !parsed->password.empty() || parsed->fragment) {
		return fail("La URL debe usar HTTP/HTTPS, sin usuario, contraseña ni fragmento.");
	}
	progress(OpenProgress{"inspect", {}, {}});
	const std::string serialized = parsed->serialize();
	const auto own_segment = last_segment(*parsed);
	const auto own_kind = own_segment ? kind_from_name(*own_segment) : std::nullopt;
	bool tried_in_place = false;
	// The flag keeps the later check, made once the response has told the kind, from repeating an
	// attempt that has already answered that a download is required.
	if (own_kind == "parquet" && !parsed->query) {
		tried_in_place = true;
		if (auto answer = try_in_place(service, serialized, progress)) return std::move(*answer);
	}

	http::ClientOptions options;
	options.connect_timeout = std::chrono::seconds(20);
	options.idle_timeout = std::chrono::seconds(1800);
	options.extra_ca_file = http::extra_ca_from_environment();
	auto client = http::Client::create(options);
	if (!client) return fail("No se pudo preparar la conexión remota.");
	url::Url final_url;
	MV_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> response, fetch_following(**client, *parsed, final_url));
	const long status = response->status();
	if (status < 200 || status > 299) return fail("El servidor respondió con HTTP " + std::to_string(status) + ".");
	// 206 lies within the 2xx range accepted above, so it needs its own refusal.
	if (status == 206) return fail("El servidor devolvió solo parte del archivo; no se ha importado la descarga.");
	auto encoding = data::remote::text_header(response->headers(), "Content-Encoding");
	if (encoding && !trim_white_space(*encoding).empty() &&
	    !ascii_iequals(trim_white_space(*encoding), "identity")) {
		return fail(kCompressed);
	}
	auto kind = decide_kind(*response, final_url, *parsed);
	if (!kind) return fail("La URL debe apuntar a un archivo CSV, XLSX, SAV o Parquet.");
	// Reached when the typed name did not say Parquet but the response did, for example by its
	// Content-Type. The attempt uses the typed URL, not final_url, and the response stays open so
	// that its body can still be downloaded without a second request.
	if (*kind == "parquet" && !tried_in_place && !parsed->query) {
		if (auto answer = try_in_place(service, serialized, progress)) return std::move(*answer);
	}
	MV_ASSIGN_OR_RETURN(Download download,
	                    download_source(*response, final_url, service.storage_dir(), *kind, progress));
	response.reset();
	auto opened = service.open_with_progress(download.file.string(), std::nullopt, phase_to_record(progress));
	// download_source has already let go of the folder, so a failed open must remove it here.
	// After a successful open the folder stays.
	if (!opened) {
		std::error_code ec;
		fs::remove_all(download.folder, ec);
		return fail(Error::msg(opened.error().text()));
	}
	return opened;
}

} // namespace murvanto::app::remote_sources
