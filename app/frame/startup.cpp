#include "app/frame/startup.hpp"

#include <cstdlib>
#include <system_error>

#include "app/commands/export_staging.hpp"
#include "app/commands/query_folders.hpp"
#include "app/commands/workspace_commands.hpp"
#include "app/desktop/program.hpp"
#include "app/frame/commands.hpp"
#include "data/db/database.hpp"
#include "data/store/opening_mark.hpp"

namespace murvanto::app {

Status check_database_library() { return data::db::check_library_matches_headers(); }

Result<std::shared_ptr<AppService>> setup(const StartupPaths& paths) {
	auto storage = paths.data_dir / "projects";
	std::error_code ec;
	std::filesystem::create_directories(storage, ec);
	if (ec) return fail(Error::io(os_error_text(ec.value())));
	// Staging folders of exports that an earlier run did not live to finish.
	file_export::remove_leftovers(storage, file_export::kStoragePrefix);
	// Query folders, with their copies of the user's data, that a killed program left.
	query_folders::remove_leftovers(storage / workspace_commands::kResultsFolder);
	// Cache databases a killed program left half-made by a first opening.
	data::remove_unfinished_datasets(storage);
	auto service = std::make_shared<AppService>(storage);
	service->set_extension_path(paths.resource_dir / kExtensionRelativePath);
	return service;
}

StartupPaths default_paths(const std::filesystem::path& executable) {
	std::filesystem::path base;
	// Relative values are to be ignored by the base-directory rules.
	if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
		base = xdg;
	} else {
		const char* home = std::getenv("HOME");
		base = std::filesystem::path(home && *home ? home : ".") / ".local" / "share";
	}
	return StartupPaths{base / "com.orbisfield.murvanto", executable.parent_path()};
}

void set_url_opener(std::string program) { desktop::set_opener(std::move(program)); }

std::unique_ptr<FrontDoor> make_front_door(std::shared_ptr<AppService> service, std::shared_ptr<EventSink> events) {
	return make_dispatcher(std::move(service), std::move(events), command_table());
}

} // namespace murvanto::app
