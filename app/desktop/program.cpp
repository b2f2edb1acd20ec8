#include "app/desktop/program.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>

#include "common/spawn.hpp"

extern char** environ;

namespace murvanto::app::desktop {
namespace {

std::mutex opener_mutex;
std::string opener_program = "xdg-open";

} // namespace

Result<bool> run_program(const std::vector<std::string>& argv, Streams streams) {
	if (argv.empty() || argv.front().empty()) return fail(os_error_text(ENOENT));
	std::vector<char*> args;
	args.reserve(argv.size() + 1);
	for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);

	SpawnFileActions settings;
	// Like the window's own launcher: the program (and the browser it may
	// become) keeps none of the application's files open.
	posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
	if (streams == Streams::Discard) {
		posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&settings.actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&settings.actions, 2, "/dev/null", O_WRONLY, 0);
	}
	pid_t pid = 0;
	// posix_spawnp reports a program that cannot be executed as its result.
	int started = posix_spawnp(&pid, args.front(), &settings.actions, nullptr, args.data(), environ);
	if (started != 0) return fail(os_error_text(started));

	int status = 0;
	if (!wait_for_child(pid, status)) return fail(os_error_text(errno));
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string opener() {
	std::lock_guard<std::mutex> lock(opener_mutex);
	return opener_program;
}

void set_opener(std::string program) {
	std::lock_guard<std::mutex> lock(opener_mutex);
	opener_program = std::move(program);
}

} // namespace murvanto::app::desktop
