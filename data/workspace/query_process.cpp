// materialize_query: the request checked here, the database work done by the
// query worker (worker_main.cpp), a process of its own whose address space
// the operating system bounds, and its file published here once complete.
// This process keeps the clock: a worker that outlives the time-out, or runs
// while the program closes, is ended, whatever the engine inside is doing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/spawn.hpp"
#include "data/db/database.hpp"
#include "data/workspace/query.hpp"
#include "data/workspace/worker_channel.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace murvanto::data::workspace {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kWorkerName = "murvanto_query_worker";
// How often a wait for the worker looks at the clock and the stop flag.
constexpr int kPollMillis = 50;

// Sources of a materialisation or tables of a check: each has an alias.
template <class Named>
Status check_aliases(const std::vector<Named>& sources) {
	for (std::size_t i = 0; i < sources.size(); ++i) {
		if (!valid_alias(sources[i].alias)) return fail(std::string(kBadAliases));
		for (std::size_t j = 0; j < i; ++j) {
			if (same_alias(sources[i].alias, sources[j].alias)) return fail(std::string(kBadAliases));
		}
	}
	return {};
}

template <class Named>
std::vector<std::string> aliases_of(const std::vector<Named>& sources) {
	std::vector<std::string> out;
	for (const auto& source : sources) out.push_back(source.alias);
	return out;
}

bool entry_exists(const fs::path& path) {
	// A dangling link is taken too: the final move would refuse its name.
	struct stat st {};
	return ::lstat(path.c_str(), &st) == 0;
}

// Installed, the worker lives in libexec/murvanto beside the program's bin/;
// in the build tree, where the build put it.
Result<fs::path> worker_program() {
	std::error_code ec;
	const fs::path self = fs::read_symlink("/proc/self/exe", ec);
	if (!ec) {
		const fs::path installed = self.parent_path().parent_path() / "libexec" / "murvanto" / kWorkerName;
		if (::access(installed.c_str(), X_OK) == 0) return installed;
	}
	const fs::path built = MURVANTO_QUERY_WORKER_PATH;
	if (::access(built.c_str(), X_OK) == 0) return built;
	return fail(Error::io("the query worker program is missing: " + built.string()));
}

// One running worker and our end of its socket. Whatever way the
// materialisation ends, the worker is gone (ended and reaped) after stop().
class Worker {
public:
	static Result<std::unique_ptr<Worker>> start(const fs::path& program) {
		int pair[2];
		if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(Error::from_errno(errno));
		auto worker = std::unique_ptr<Worker>(new Worker(pair[0]));
		int theirs = pair[1];
		// The worker's end becomes its standard input; a descriptor below 3
		// would be closed or replaced by the other actions first.
		if (theirs < 3) {
			const int moved = ::fcntl(theirs, F_DUPFD_CLOEXEC, 3);
			::close(theirs);
			if (moved < 0) return fail(Error::from_errno(errno));
			theirs = moved;
		}
		SpawnFileActions spawn;
		posix_spawn_file_actions_adddup2(&spawn.actions, theirs, 0);
		// It keeps none of the program's other files open.
		posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
		const std::string parent = std::to_string(::getpid());
		char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};
		pid_t pid = 0;
		const int started = posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv, environ);
		::close(theirs);
		if (started != 0) return fail(Error::from_errno(started));
		worker->pid_ = pid;
		return worker;
	}

	Worker(const Worker&) = delete;
	Worker& operator=(const Worker&) = delete;
	~Worker() { stop(); }

	Status send(std::string_view bytes) { return channel::send_all(fd_, bytes); }

	// The worker's next frame. Ends the worker and fails with the time-out
	// sentence past `deadline`, with the closing sentence once statements
	// are stopped; a worker gone without a word is answered by how it ended.
	Result<channel::Frame> next(std::optional<Clock::time_point> deadline) {
		for (;;) {
			if (db::statements_stopped()) {
				stop();
				return fail(std::string(db::kStatementsStopped));
			}
			int wait = kPollMillis;
			if (deadline) {
				const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
				if (left <= 0) {
					stop();
					return fail(std::string(kQueryTimedOut));
				}
				if (left < wait) wait = static_cast<int>(left);
			}
			pollfd ready{fd_, POLLIN, 0};
			const int polled = ::poll(&ready, 1, wait);
			if (polled < 0 && errno != EINTR) {
				const int err = errno;
				stop();
				return fail(Error::from_errno(err));
			}
			if (polled <= 0) continue;
			auto frame = channel::receive(fd_);
			if (!frame) {
				// A worker that died with bytes unread resets the socket: it
				// is answered by how it ended, as one that closed it.
				if (ended_by_itself()) return fail(ended_without_answer());
				stop();
				return fail(frame.error());
			}
			if (*frame) return std::move(**frame);
			return fail(ended_without_answer());
		}
	}

	// Closes our end (a worker waiting for more then ends on its own) and
	// waits for it.
	void finish() {
		close_socket();
		reap();
	}

	// Ends the worker at once and waits for it.
	void stop() {
		if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
		finish();
	}

private:
	explicit Worker(int fd) : fd_(fd) {}

	void close_socket() {
		if (fd_ >= 0) ::close(fd_);
		fd_ = -1;
	}

	void reap() {
		if (pid_ <= 0 || reaped_) return;
		(void)wait_for_child(pid_, status_);
		reaped_ = true;
	}

	// Whether the worker is gone (reaped here), given a moment: its socket
	// closes as it exits, a little before it can be waited for.
	bool ended_by_itself() {
		for (int tries = 0; tries < 20 && pid_ > 0 && !reaped_; ++tries) {
			if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
				reaped_ = true;
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return reaped_;
	}

	Error ended_without_answer() {
		finish();
		// A worker that ran out of memory says so itself, also when a failed
		// allocation brings it down (worker_main.cpp); one ended by a signal
		// without a word was killed or crashed, which says nothing of the
		// query, and the query can be run again.
		if (WIFSIGNALED(status_)) return Error::msg(std::string(kQueryProcessEnded));
		return Error::io("the query worker ended without an answer (exit status " +
		                 std::to_string(WIFEXITED(status_) ? WEXITSTATUS(status_) : -1) + ")");
	}

	int fd_ = -1;
	pid_t pid_ = -1;
	bool reaped_ = false;
	int status_ = 0;
};

// A frame that must be a 'K' or an 'E'.
Status answer(const channel::Frame& frame) {
	auto status = channel::decode_status(frame);
	if (!status) return fail(Error::io("the query worker sent an unexpected answer"));
	return *status;
}

std::string request(const std::vector<Source>& sources, const std::string& normalized, const fs::path& work_dir,
                    std::chrono::milliseconds timeout) {
	std::string body;
	channel::put_text(body, work_dir.native());
	channel::put_text(body, normalized);
	channel::put_text(body, std::to_string(timeout.count()));
	for (const auto& source : sources) {
		channel::put_text(body, source.alias);
		channel::put_text(body, source.path.native());
	}
	return channel::encode(channel::kRequest, body);
}

// Up to the result table: the sources copied and the query run. The
// time-out counts from the worker's word that the result statement starts;
// the worker interrupts it itself at `timeout`, and is ended when the
// engine has not let go kWorkerGrace later.
Status build_in_worker(Worker& worker, const std::vector<Source>& sources, const std::string& normalized,
                       const fs::path& work_dir, std::chrono::milliseconds timeout) {
	// A worker that could not read its request says why through next().
	(void)worker.send(request(sources, normalized, work_dir, timeout));
	std::optional<Clock::time_point> deadline;
	for (;;) {
		MV_ASSIGN_OR_RETURN(const channel::Frame frame, worker.next(deadline));
		if (frame.tag == channel::kStarted && !deadline) {
			deadline = Clock::now() + timeout + kWorkerGrace;
			continue;
		}
		return answer(frame);
	}
}

std::string reads_request(const std::vector<Table>& tables, const std::string& normalized, const fs::path& work_dir) {
	std::string body;
	channel::put_text(body, work_dir.native());
	channel::put_text(body, normalized);
	for (const auto& table : tables) {
		channel::put_text(body, table.alias);
		channel::put_text(body, std::to_string(table.columns.size()));
		for (const auto& column : table.columns) {
			channel::put_text(body, column.id);
			channel::put_text(body, column.data_type);
		}
	}
	return channel::encode(channel::kReadsRequest, body);
}

Result<std::vector<std::size_t>> decode_reads(const channel::Frame& frame, std::size_t tables) {
	std::vector<std::size_t> read;
	channel::Reader reader(frame.body);
	while (!reader.at_end()) {
		const auto text = reader.text();
		std::size_t position = 0;
		const char* end = text ? text->data() + text->size() : nullptr;
		if (!text || text->empty() || std::from_chars(text->data(), end, position).ptr != end || position >= tables ||
		    (!read.empty() && position <= read.back())) {
			return fail(Error::io("the query worker sent an unexpected answer"));
		}
		read.push_back(position);
	}
	return read;
}

} // namespace

Result<std::vector<std::size_t>> tables_read(const std::vector<Table>& tables, std::string_view query,
                                             const fs::path& work_dir, std::chrono::milliseconds timeout) {
	MV_ASSIGN_OR_RETURN(const std::string normalized, normalize_query(query));
	if (tables.empty() || tables.size() > kMaxSources) return fail(std::string(kSourceCount));
	MV_RETURN_IF_ERROR(check_aliases(tables));
	MV_RETURN_IF_ERROR(refuse_path_reads(normalized, aliases_of(tables)));
	MV_ASSIGN_OR_RETURN(const fs::path program, worker_program());
	MV_ASSIGN_OR_RETURN(const std::unique_ptr<Worker> worker, Worker::start(program));
	// A worker that could not read its request says why through next().
	(void)worker->send(reads_request(tables, normalized, work_dir));
	// Binding runs nothing of the query, but is bounded all the same.
	MV_ASSIGN_OR_RETURN(const channel::Frame frame, worker->next(Clock::now() + timeout + kWorkerGrace));
	worker->finish();
	if (frame.tag == channel::kReads) return decode_reads(frame, tables.size());
	if (auto failed = answer(frame); !failed) {
		return fail(in_query_lines(std::move(failed).error(), query, kResultPrefix, normalized));
	}
	return fail(Error::io("the query worker sent an unexpected answer"));
}

Status materialize_query(const std::vector<Source>& sources, std::string_view query, const fs::path& output,
                         const fs::path& work_dir, std::chrono::milliseconds timeout) {
	MV_ASSIGN_OR_RETURN(const std::string normalized, normalize_query(query));
	if (sources.empty() || sources.size() > kMaxSources) return fail(std::string(kSourceCount));
	MV_RETURN_IF_ERROR(check_aliases(sources));
	MV_RETURN_IF_ERROR(refuse_path_reads(normalized, aliases_of(sources)));
	if (entry_exists(output)) return fail(std::string(kResultExists));
	MV_ASSIGN_OR_RETURN(const fs::path program, worker_program());
	MV_ASSIGN_OR_RETURN(const std::unique_ptr<Worker> worker, Worker::start(program));
	if (auto built = build_in_worker(*worker, sources, normalized, work_dir, timeout); !built) {
		return fail(in_query_lines(std::move(built).error(), query, kResultPrefix, normalized));
	}

	const fs::path directory = output.parent_path();
	if (directory.empty() || output.filename().empty()) return fail(std::string(kNoDirectory));
	auto temp = TempFile::create_in(directory, 0666);
	if (!temp) return fail(Error::io(temp.error().message));
	// Whatever happens below, the worker is gone before the temporary file
	// is removed: it could otherwise write it anew after the removal.
	struct StopFirst {
		Worker& worker;
		~StopFirst() { worker.stop(); }
	} stop_first{*worker};
	std::string copy;
	channel::put_text(copy, temp->path().native());
	(void)worker->send(channel::encode(channel::kCopy, copy));
	MV_ASSIGN_OR_RETURN(const channel::Frame copied, worker->next(std::nullopt));
	MV_RETURN_IF_ERROR(answer(copied));
	worker->finish();
	if (auto synced = temp->sync(); !synced) return fail(Error::io(synced.error().message));
	if (auto published = temp->persist_no_replace(output); !published) {
		return fail(Error::io(published.error().message));
	}
	return {};
}

} // namespace murvanto::data::workspace
