#include "app/commands/export_commands.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "app/commands/export_staging.hpp"
#include "app/frame/commands.hpp"
#include "app/service/service.hpp"
#include "app/wire/wire_dataset.hpp"
#include "common/text.hpp"

namespace murvanto::app {
namespace file_export {
namespace {

namespace fs = std::filesystem;

class Fd {
public:
	explicit Fd(int fd) : fd_(fd) {}
	Fd(const Fd&) = delete;
	Fd& operator=(const Fd&) = delete;
	~Fd() {
		if (fd_ >= 0) ::close(fd_);
	}
	int get() const { return fd_; }
	// Closes now, so that a failing close is reported.
	Status close() {
		const int fd = std::exchange(fd_, -1);
		if (fd >= 0 && ::close(fd) != 0) return fail(os_error_text(errno));
		return {};
	}

private:
	int fd_;
};

// "export-" and six random letters and digits, drawn again when taken.
Result<fs::path> make_staging(const fs::path& parent, const std::string& prefix) {
	std::string pattern = (parent / (prefix + "XXXXXX")).native();
	if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
	return fs::path(pattern);
}

Status check_destination_free(const fs::path& destination) {
	struct stat st {};
	if (::lstat(destination.c_str(), &st) == 0) return fail(std::string(kDestinationTaken));
	if (errno != ENOENT) return fail(os_error_text(errno));
	return {};
}

// The written entry must be a regular file; it is flushed to stable storage.
Status flush_regular(const fs::path& path) {
	struct stat st {};
	if (::lstat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
	if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));
	Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (fd.get() < 0) return fail(os_error_text(errno));
	if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
	return fd.close();
}

void sync_folder(const fs::path& folder) {
	Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (fd.get() >= 0) ::fsync(fd.get());
}

// The whole of `from` into `out`, flushed; the error number on failure.
int copy_into(const fs::path& from, Fd& out) {
	Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
	if (in.get() < 0) return errno;
	std::array<char, 1 << 16> buffer{};
	for (;;) {
		const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
		if (got < 0) {
			if (errno == EINTR) continue;
			return errno;
		}
		if (got == 0) break;
		for (ssize_t done = 0; done < got;) {
			const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
			if (put < 0) {
				if (errno == EINTR) continue;
				return errno;
			}
			done += put;
		}
	}
	if (::fsync(out.get()) != 0) return errno;
	if (!out.close()) return errno;
	return 0;
}

Status copy_contents(const fs::path& from, const fs::path& to) {
	Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
	if (out.get() < 0) return fail(os_error_text(errno));
	if (const int failed = copy_into(from, out); failed != 0) return fail(os_error_text(failed));
	return {};
}

// Errors of a file system that has no such operation (FAT and exFAT have no
// hard links; some network shares know no rename flags).
bool unsupported(int error_number) {
	return error_number == EPERM || error_number == ENOTSUP || error_number == EOPNOTSUPP ||
	       error_number == ENOSYS || error_number == EINVAL || error_number == EMLINK;
}

// The last way to publish: the destination is created exclusively (an entry
// that took the name meanwhile is never touched) and filled with a copy; a
// copy that fails takes its own half-written file away again.
int create_and_copy(const fs::path& staged, const fs::path& destination) {
	Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
	if (out.get() < 0) return errno;
	if (const int failed = copy_into(staged, out); failed != 0) {
		::unlink(destination.c_str());
		return failed;
	}
	::unlink(staged.c_str());
	return 0;
}

} // namespace

int system_link(const char* from, const char* to) { return ::link(from, to); }

int system_rename_no_replace(const char* from, const char* to) {
	return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// A hard link at the destination, then the staging name goes; where the file
// system has no hard links, a rename that refuses a taken name; where it
// knows no such rename either, an exclusive create and a copy. Each step
// fails when any entry holds the destination's name: nothing is replaced.
int publish_no_replace(const fs::path& staged, const fs::path& destination, const PublishSteps& steps) {
	int result = 0;
	if (steps.link(staged.c_str(), destination.c_str()) == 0) {
		::unlink(staged.c_str());
	} else if (const int linked = errno; !unsupported(linked)) {
		return linked;
	} else if (steps.rename_no_replace(staged.c_str(), destination.c_str()) == 0) {
		// moved whole
	} else if (const int renamed = errno; !unsupported(renamed)) {
		return renamed;
	} else {
		result = create_and_copy(staged, destination);
	}
	if (result == 0) sync_folder(destination.parent_path());
	return result;
}

std::string publication_error(int error_number) {
	if (error_number == EEXIST) return std::string(kDestinationTaken);
	return "No se pudo publicar la exportación completa: " + os_error_text(error_number);
}

Result<fs::path> volume_staging_directory(const fs::path& destination) {
	const fs::path parent = destination.parent_path();
	if (destination.filename().empty() || parent.empty()) return fail(std::string(kBadDestination));
	// Hidden, so a file manager showing the folder does not list it meanwhile.
	auto made = make_staging(parent, std::string(kVolumePrefix));
	if (!made) return fail(std::string(kNoVolumeStaging));
	if (::chmod(made->c_str(), 0700) != 0) {
		const int error_number = errno;
		std::error_code ignored;
		fs::remove_all(*made, ignored);
		return fail(os_error_text(error_number));
	}
	return made;
}

Result<std::string> publish(const fs::path& projects_dir, const fs::path& destination, const Writer& writer,
                            const PublishSteps& steps) {
	MV_RETURN_IF_ERROR(check_destination_free(destination));
	std::error_code made;
	fs::create_directories(projects_dir, made);
	if (made) return fail(made.message());
	// Exports killed midway left their folders behind; none of those is held.
	remove_leftovers(projects_dir, kStoragePrefix);
	if (!destination.parent_path().empty()) remove_leftovers(destination.parent_path(), kVolumePrefix);
	MV_ASSIGN_OR_RETURN(const StagingFolder staging, StagingFolder::create(projects_dir, kStoragePrefix));
	const fs::path staged = staging.path() / std::string(kStagedName);
	MV_RETURN_IF_ERROR(writer(staged));
	MV_RETURN_IF_ERROR(flush_regular(staged));

	const int linked = publish_no_replace(staged, destination, steps);
	if (linked == 0) return utf8_lossy(destination.native());
	if (linked != EXDEV) return fail(publication_error(linked));

	// The application storage lies on another volume: copy onto the
	// destination's volume first, then publish from there.
	const fs::path parent = destination.parent_path();
	if (destination.filename().empty() || parent.empty()) return fail(std::string(kBadDestination));
	auto volume = StagingFolder::create(parent, kVolumePrefix);
	if (!volume) return fail(std::string(kNoVolumeStaging));
	const fs::path copy = volume->path() / std::string(kStagedName);
	MV_RETURN_IF_ERROR(copy_contents(staged, copy));
	const int again = publish_no_replace(copy, destination, steps);
	if (again != 0) return fail(publication_error(again));
	return utf8_lossy(destination.native());
}

Result<fs::path> destination_path(std::string_view path) {
	// A NUL would end the name the system sees before the one answered.
	if (path.find('\0') != std::string_view::npos) return fail(std::string(kBadDestination));
	fs::path destination(path);
	// A relative path would be read against whatever folder the program
	// happens to run in, not one the user chose.
	if (!destination.is_absolute() || destination.filename().empty()) return fail(std::string(kBadDestination));
	return destination;
}

Result<std::string> dataset(const fs::path& projects_dir, const data::DataStore& store,
                            const data::ExportRequest& request) {
	MV_ASSIGN_OR_RETURN(const fs::path destination, destination_path(request.path));
	return publish(projects_dir, destination, [&](const fs::path& staged) -> Status {
		data::ExportRequest staged_request = request;
		staged_request.path = staged.native();
		MV_ASSIGN_OR_RETURN(auto written, store.export_dataset(staged_request));
		(void)written;
		return {};
	});
}

} // namespace file_export

namespace commands {

void export_dataset(Call call) {
	auto envelope = call.record<wire::ExportEnvelope>("request", wire::read_export_envelope);
	if (!envelope) return call.fail_with(envelope.error());
	auto session = call.session(envelope->dataset_id);
	if (!session) return call.fail_with(session.error());
	auto projects = call.service()->storage_dir();
	call.run_body(
	    [session = std::move(*session), request = std::move(envelope->request), projects]() -> Result<std::string> {
		    // The store stays locked until the file is published, so other
		    // commands on this dataset wait for the export.
		    MV_ASSIGN_OR_RETURN(auto store, lock_store(*session->store()));
		    return file_export::dataset(projects, **store, request);
	    },
	    [](const std::string& path) { return OrderedJson(path); });
}

} // namespace commands
} // namespace murvanto::app
