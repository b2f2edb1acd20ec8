// Start-up: refuses to run on a DuckDB library other than the one built
// against, then prepares the application storage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/database.hpp"

namespace {

std::filesystem::path data_home() {
	if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
	const char* home = std::getenv("HOME");
	return std::filesystem::path(home ? home : ".") / ".local" / "share";
}

} // namespace

int main() {
	if (auto ok = murvanto::data::db::check_library_matches_headers(); !ok) {
		std::fprintf(stderr, "No se pudo iniciar Murvanto: %s\n", ok.error().message.c_str());
		return 101;
	}
	std::error_code ec;
	auto projects = data_home() / "com.orbisfield.murvanto" / "projects";
	std::filesystem::create_directories(projects, ec);
	if (ec) {
		std::fprintf(stderr, "No se pudo iniciar Murvanto: %s\n", ec.message().c_str());
		return 101;
	}
	std::printf("Murvanto backend ready (DuckDB %s); storage in %s\n",
	            murvanto::data::db::library_version().c_str(), projects.c_str());
	return 0;
}
