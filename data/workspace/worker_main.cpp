// The query worker: the program in which a query dataset's SQL runs. The
// engine takes memory outside its buffer manager (one list or text can grow
// to gigabytes before any of its limits looks at it), so the query runs in a
// process of its own whose address space the operating system bounds; what
// it cannot allocate fails there, and the program that started it, with
// every open dataset, is untouched.
//
// Started by materialize_query as: murvanto_query_worker <parent pid>, with
// the conversation socket as its standard input (worker_channel.hpp).
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "data/workspace/query.hpp"
#include "data/workspace/work_steps.hpp"
#include "data/workspace/worker_channel.hpp"

namespace channel = murvanto::data::workspace::channel;
namespace workspace = murvanto::data::workspace;
using murvanto::Status;

namespace {

constexpr int kSocket = 0;

// Written as it stands when an allocation fails: building a frame then
// could need the memory that is missing.
std::string g_out_of_memory_frame;

[[noreturn]] void out_of_memory() {
	const std::string& frame = g_out_of_memory_frame;
	std::size_t sent = 0;
	while (sent < frame.size()) {
		const ssize_t n = ::send(kSocket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
		if (n <= 0) break;
		sent += static_cast<std::size_t>(n);
	}
	::_exit(3);
}

// Set when an allocation of the engine or of a library it calls fails: a
// crash that follows is the address-space bound at work, and is reported
// as the memory it is.
volatile sig_atomic_t g_allocation_failed = 0;

// A fault or an abort after a failed allocation: the memory frame, as the
// new handler sends it; any other goes on to kill the process as it would.
void fatal_signal(int signo) {
	if (g_allocation_failed) out_of_memory();
	::signal(signo, SIG_DFL);
	::raise(signo);
}

void watch_fatal_signals() {
	// Its own stack: a fault can come from a stack that has no room left.
	static char stack[64 * 1024];
	stack_t alternate{};
	alternate.ss_sp = stack;
	alternate.ss_size = sizeof stack;
	::sigaltstack(&alternate, nullptr);
	struct sigaction action {};
	action.sa_handler = fatal_signal;
	action.sa_flags = SA_ONSTACK | SA_RESETHAND;
	for (const int signo : {SIGSEGV, SIGBUS, SIGABRT}) ::sigaction(signo, &action, nullptr);
}

bool send(const std::string& bytes) { return static_cast<bool>(channel::send_all(kSocket, bytes)); }

bool send_status(const Status& status) { return send(channel::encode_status(status)); }

int refuse() {
	send_status(murvanto::fail(murvanto::Error::io("the query worker got a malformed request")));
	return 1;
}

// Which of the tables of a 'P' request the query reads.
int answer_reads(const std::string& body) {
	channel::Reader reader(body);
	auto work_dir = reader.text();
	auto query = reader.text();
	if (!work_dir || !query) return refuse();
	std::vector<workspace::Table> tables;
	while (!reader.at_end()) {
		auto alias = reader.text();
		auto count = reader.text();
		if (!alias || !count) return refuse();
		std::size_t columns = 0;
		const char* end = count->data() + count->size();
		if (count->empty() || std::from_chars(count->data(), end, columns).ptr != end) return refuse();
		workspace::Table table{std::move(*alias), {}};
		for (std::size_t i = 0; i < columns; ++i) {
			auto id = reader.text();
			auto type = reader.text();
			if (!id || !type) return refuse();
			murvanto::data::Column column;
			column.id = std::move(*id);
			column.data_type = std::move(*type);
			table.columns.push_back(std::move(column));
		}
		tables.push_back(std::move(table));
	}
	const auto read = workspace::find_reads(tables, *query, *work_dir);
	if (!read) {
		send_status(murvanto::fail(read.error()));
		return 0;
	}
	std::string positions;
	for (const std::size_t position : *read) channel::put_text(positions, std::to_string(position));
	send(channel::encode(channel::kReads, positions));
	return 0;
}

} // namespace

// The C allocator, the process's own, with a note of every failure: the
// engine and the libraries it calls reach it by these names.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept {
	void* block = __libc_malloc(size);
	if (!block && size) g_allocation_failed = 1;
	return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
	void* block = __libc_calloc(count, size);
	if (!block && count && size) g_allocation_failed = 1;
	return block;
}

void* realloc(void* old, std::size_t size) noexcept {
	void* block = __libc_realloc(old, size);
	if (!block && size) g_allocation_failed = 1;
	return block;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
	void* block = __libc_memalign(alignment, size);
	if (!block && size) g_allocation_failed = 1;
	return block;
}
}

int main(int argc, char** argv) {
	if (argc != 2) return 2;
	// Ends with the program that started it, also when that one is killed;
	// a parent already gone before this line is caught by the pid check.
	::prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (std::to_string(::getppid()) != argv[1]) return 2;
	::signal(SIGPIPE, SIG_IGN);

	g_out_of_memory_frame = channel::encode_status(murvanto::fail(std::string(workspace::kQueryOutOfMemory)));
	// Each thread's own allocation arena reserves 64 MB of address space
	// whether it is used or not; two are plenty for the engine's two threads.
	::mallopt(M_ARENA_MAX, 2);
	const rlimit bound{workspace::kWorkerAddressSpace, workspace::kWorkerAddressSpace};
	if (::setrlimit(RLIMIT_AS, &bound) != 0) {
		// Unbounded, the query would be the risk this process exists to contain.
		send_status(murvanto::fail(murvanto::Error::from_errno(errno)));
		return 1;
	}
	std::set_new_handler(out_of_memory);
	watch_fatal_signals();

	auto request = channel::receive(kSocket);
	if (!request || !*request) return 1;
	if ((*request)->tag == channel::kReadsRequest) return answer_reads((*request)->body);
	if ((*request)->tag != channel::kRequest) return refuse();
	channel::Reader reader((*request)->body);
	auto work_dir = reader.text();
	auto query = reader.text();
	auto timeout_text = reader.text();
	if (!work_dir || !query || !timeout_text) return refuse();
	std::int64_t timeout_millis = 0;
	const char* timeout_end = timeout_text->data() + timeout_text->size();
	if (timeout_text->empty() || std::from_chars(timeout_text->data(), timeout_end, timeout_millis).ptr != timeout_end ||
	    timeout_millis <= 0) {
		return refuse();
	}
	std::vector<workspace::Source> sources;
	while (!reader.at_end()) {
		auto alias = reader.text();
		auto path = reader.text();
		if (!alias || !path) return refuse();
		sources.push_back({std::move(*alias), std::filesystem::path(std::move(*path))});
	}

	const Status built = workspace::build_result(sources, *query, *work_dir, std::chrono::milliseconds(timeout_millis),
	                                             [] { send(channel::encode(channel::kStarted, {})); });
	if (!send_status(built) || !built) return 0;

	auto copy = channel::receive(kSocket);
	if (!copy || !*copy) return 0; // the caller needs nothing more
	if ((*copy)->tag != channel::kCopy) return refuse();
	channel::Reader copy_reader((*copy)->body);
	auto temp = copy_reader.text();
	if (!temp) return refuse();
	send_status(workspace::copy_result(*work_dir, *temp));
	return 0;
}
