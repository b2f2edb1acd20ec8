#pragma once
// Drives a front door as the front-end does: one call, JSON in, JSON or a
// message out, with a bound on how long the answer may take.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/frame/front_door.hpp"

namespace murvanto::app::testing {

struct Outcome {
	bool taken = false;
	bool answered = false;
	Reply reply;
	int answers = 0; // how many times the responder was called
};

// `wait` only ends a call that would never be answered: no load makes an
// answer take this long.
Outcome call(FrontDoor& door, const std::string& command, Json args,
             std::chrono::milliseconds wait = std::chrono::minutes(10));

// The failure message of one call, or "unexpected: " and what came instead.
std::string failure_of(FrontDoor& door, const std::string& command, Json args);

// The success value's compact text, or "error: <message>".
std::string text_of(const Outcome& outcome);

// Whole files, as bytes, for the commands' fixtures and outputs.
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// The export staging folders ("export-...") left in `projects`; none may
// stay behind once an export has answered.
std::vector<std::filesystem::path> staging_leftovers(const std::filesystem::path& projects);

} // namespace murvanto::app::testing
