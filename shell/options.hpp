#pragma once
// The program's command line.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace murvanto::shell {

struct Options {
	// Lets a local WebDriver control the window; never on in a normal launch.
	bool automation = false;
	// Test runs: dialogs answered from this file instead of shown.
	std::filesystem::path test_dialog_answers;
	// The program that opens web links (the desktop's default browser) and,
	// for a file reveal without a file manager, folders.
	std::string url_opener = "xdg-open";
};

// Reads the arguments after the program name (the toolkit's own options
// already removed).
Result<Options> parse_options(const std::vector<std::string>& args);

inline constexpr const char* kUsage =
    "usage: murvanto [--automation] [--test-dialog-answers FILE] [--url-opener PROGRAM]";

} // namespace murvanto::shell
