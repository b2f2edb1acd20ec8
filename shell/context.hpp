#pragma once
// The configuration value of the window shell: identity, the one window, the
// page's content-security policy, the embedded front-end and the window icon.
// The constants are generated from config/ at build time; nothing is read
// from disk at run time.
#include <string>

#include "common/error.hpp"
#include "shell/assets.hpp"
#include "shell/icon.hpp"

namespace murvanto::shell {

struct Identity {
	std::string product_name;
	std::string version;
	std::string identifier;
	std::string package_name;
	std::string description;
};

struct WindowConfig {
	std::string label;
	std::string url; // the page inside the embedded assets
	std::string title;
	int width = 0;
	int height = 0;
	int min_width = 0;
	int min_height = 0;
	bool file_drops = false;
};

// What the build step writes (see tools/embed_assets.cpp).
struct GeneratedConfig {
	Identity identity;
	WindowConfig window;
	std::string content_security_policy;
};
GeneratedConfig generated_config();

struct Context {
	Identity identity;
	WindowConfig window;
	std::string content_security_policy;
	AssetTable assets{{}};
	IconPixels icon{};
};

// Builds the value on the calling thread.
Context build_context();

// Builds the value on a thread of its own with an 8 MiB stack and waits for
// it, as start-up does.
Result<Context> build_context_on_thread();

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

} // namespace murvanto::shell
