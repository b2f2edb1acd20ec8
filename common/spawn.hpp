#pragma once
// What starting a child program and waiting for it share.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

namespace murvanto {

// The file actions of one posix_spawn, destroyed however the start ends.
struct SpawnFileActions {
	posix_spawn_file_actions_t actions;
	SpawnFileActions() { posix_spawn_file_actions_init(&actions); }
	~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
	SpawnFileActions(const SpawnFileActions&) = delete;
	SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

// Waits until the child `pid` has ended, through interrupted waits; false,
// with errno set, when the wait itself fails.
inline bool wait_for_child(pid_t pid, int& status) {
	while (::waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR) return false;
	}
	return true;
}

} // namespace murvanto
