#include "app/desktop/source_file.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/desktop/file_manager.hpp"
#include "app/desktop/program.hpp"

namespace murvanto::app::source_file {
namespace {

namespace fs = std::filesystem;

// The file: URI of an absolute path, percent-encoded as file managers expect.
std::string file_uri(const fs::path& absolute) {
	std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr), &g_free);
	return uri ? std::string(uri.get()) : std::string();
}

} // namespace

Status reveal_source(const std::string& path) {
	std::error_code ec;
	// A remote source's web address names no file here and fails this check.
	if (path.empty() || !fs::is_regular_file(fs::status(path, ec)) || ec) return fail(std::string(kSourceMissing));
	fs::path absolute = fs::absolute(path, ec);
	if (ec) return fail(std::string(kSourceMissing));

	auto uri = file_uri(absolute);
	auto shown = uri.empty() ? desktop::ShowOutcome::NoFileManager : desktop::show_item(uri);
	if (shown == desktop::ShowOutcome::Shown) return {};
	if (shown == desktop::ShowOutcome::Refused) return fail(std::string(kNotShown));

	// No file manager answers: the folder at least, in whatever opens folders.
	auto opened =
	    desktop::run_program({desktop::opener(), absolute.parent_path().string()}, desktop::Streams::Discard);
	if (!opened) return fail(std::string(kCannotStart) + opened.error().message);
	if (!*opened) return fail(std::string(kNotShown));
	return {};
}

} // namespace murvanto::app::source_file
