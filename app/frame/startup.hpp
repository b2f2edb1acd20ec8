#pragma once
// Start-up of the headless backend: the storage directory, the one
// `AppService` and the front door that the window shell plugs into.
#include <filesystem>
#include <memory>
#include <string>

#include "app/frame/front_door.hpp"
#include "app/service/service.hpp"
#include "common/error.hpp"

namespace murvanto::app {

// The backend speaks to DuckDB through its C++ interface, which only works
// with the exact library it was built against: checked before anything else.
Status check_database_library();

struct StartupPaths {
	std::filesystem::path data_dir;
	std::filesystem::path resource_dir;
};

// The setup step: creates data_dir/"projects", removes there what exports,
// queries and first openings of a killed program left, and constructs the one
// AppService.
murvanto::Result<std::shared_ptr<AppService>> setup(const StartupPaths& paths);
// Paths from $XDG_DATA_HOME (default ~/.local/share) + "com.orbisfield.murvanto", resources beside the binary.
StartupPaths default_paths(const std::filesystem::path& executable);
// The program that opens web links and folders for the commands (the
// shell's link opener; "xdg-open" unless set).
void set_url_opener(std::string program);
std::unique_ptr<FrontDoor> make_front_door(std::shared_ptr<AppService> service, std::shared_ptr<EventSink> events);

// The remote-file extension's place under the resource directory.
inline constexpr std::string_view kExtensionRelativePath = "httpfs/linux_amd64/httpfs.duckdb_extension";

} // namespace murvanto::app
