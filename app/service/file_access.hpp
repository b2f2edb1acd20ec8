#pragma once
// Keeps the grants to read user-picked files across launches. Where the
// platform confines the application to files the user picked, a grant is
// turned into a bookmark, stored in "source-bookmarks.json" in the storage
// directory, and resolved again when the file is opened later; a
// `SourceAccess` keeps the resolved access open for as long as someone holds
// it. Without such confinement (this platform) there is no backend and every
// access answers at once; the bookmark logic runs against any `Backend`.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/frame/guarded.hpp"
#include "common/error.hpp"

namespace murvanto::app {

// An open platform access; destroying it ends the access.
class AccessScope {
public:
	virtual ~AccessScope() = default;
};

struct SourceAccess {
	// The path through which the file is to be read (for a resolved bookmark,
	// the canonical path it resolved to).
	std::string path;
	std::unique_ptr<AccessScope> scope;
};

struct ResolvedBookmark {
	std::string path;
	std::unique_ptr<AccessScope> scope; // already started
	bool stale = false;
};

class Backend {
public:
	virtual ~Backend() = default;
	// The bookmark bytes for a path, or a message.
	virtual Result<std::string> capture(std::string_view path) = 0;
	virtual Result<ResolvedBookmark> resolve(std::string_view bookmark) = 0;
};

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);
// Refuses anything but the canonical encoding (padding and unused bits included).
std::optional<std::string> base64_decode(std::string_view text);

class FileAccess {
public:
	// No backend: this platform never confines the application.
	explicit FileAccess(std::filesystem::path root);
	FileAccess(std::filesystem::path root, std::unique_ptr<Backend> backend);
	FileAccess(const FileAccess&) = delete;
	FileAccess& operator=(const FileAccess&) = delete;

	// An access to `path`. With `capture` off it reuses what is known (a live
	// access, a stored bookmark); with `capture` on it makes a new bookmark now.
	Result<std::shared_ptr<SourceAccess>> access(const std::string& path, bool capture);

	const std::filesystem::path& root() const { return root_; }
	bool has_backend() const { return backend_ != nullptr; }

	static constexpr std::string_view kStoreFile = "source-bookmarks.json";

private:
	struct State {
		std::unordered_map<std::string, std::weak_ptr<SourceAccess>> cache;
		std::optional<std::map<std::string, std::string>> permissions; // path -> Base64
	};

	bool inside_root(const std::filesystem::path& path) const;
	Status load_permissions(State& state);
	Status write_permissions(State& state, const std::map<std::string, std::string>& permissions);

	std::filesystem::path root_;
	std::unique_ptr<Backend> backend_;
	Guarded<State> state_;
};

// The `remember_source_access` body: a fresh capture, released at once.
Status remember_source_access(FileAccess& files, const std::string& path);

} // namespace murvanto::app
