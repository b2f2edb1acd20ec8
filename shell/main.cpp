// The program: the window shell over the backend.
#include <cstdio>
#include <filesystem>

#include "app/frame/startup.hpp"
#include "shell/run.hpp"

namespace {

// The link gives the real path of the running program, however it was started. The fallback
// resolves argv[0] against the current directory and does not search PATH.
std::filesystem::path executable_path(const char* argv0) {
	std::error_code ec;
	auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
	if (!ec) return self;
	return std::filesystem::absolute(argv0, ec);
}

} // namespace

int main(int argc, char** argv) {
	// Checked before anything else is set up, so a failure ends the program with status 101 and no
	// window shell.
	if (auto ok = murvanto::app::check_database_library(); !ok) {
		std::fprintf(stderr, "No se pudo iniciar Murvanto: %s\n", ok.error().message.c_str());
		return 101;
	}
	auto executable = executable_path(argc > 0 ? argv[0] : "murvanto");
	// The shell calls this to get its backend. It captures `executable` by reference, which holds
	// because run() returns before main's locals go. A failed setup is returned as an error, not
	// thrown.
	return murvanto::shell::run(argc, argv, [&](std::shared_ptr<murvanto::app::EventSink> events,
	                                            const murvanto::shell::Options& options)
	                                            -> murvanto::Result<std::shared_ptr<murvanto::app::FrontDoor>> {
		// Links the page opens through the backend go where followed links go.
		murvanto::app::set_url_opener(options.url_opener);
		MV_ASSIGN_OR_RETURN(auto service, murvanto::app::setup(murvanto::app::default_paths(executable)));
		return std::shared_ptr<murvanto::app::FrontDoor>(murvanto::app::make_front_door(std::move(service), std::move(events)));
	});
}
