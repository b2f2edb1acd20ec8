#pragma once
// The one application-wide object behind every command, and the session of
// each open dataset.
//
// Lock order (never the reverse): an open's hold on its source before the
// session map; the session map before a session's store; the session map
// before the plan map; a session's active-run set before the engine's store
// lock and before the dataset store; the engine's store lock before the
// dataset store (a run's start, resume and tick read the dataset while they
// hold it, through the data adapter). An open holds its source (the file, or
// remote sources as one) for its whole length, so two opens of the same file
// run one after the other while opens of other files go on; the session and
// plan maps are held only for a lookup, an open's search of the sessions and
// its registration, so no command waits for another dataset's import.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "app/service/file_access.hpp"
#include "app/service/store_slot.hpp"
#include "app/frame/guarded.hpp"
#include "common/error.hpp"

namespace murvanto::data {
class DataStore;
struct DatasetInfo;
} // namespace murvanto::data
namespace murvanto::enrichment {
class Engine;
}

namespace murvanto::app {

inline constexpr std::string_view kStoreUnavailable = "Almacén local no disponible";

// Locks one of the service's mutexes (the maps, a session's active-run set,
// a session's store); a lock whose holder failed answers kStoreUnavailable.
template <class T>
Result<typename Guarded<T>::Guard> lock_store(Guarded<T>& guarded) {
	auto guard = guarded.lock();
	if (!guard) return fail(std::string(kStoreUnavailable));
	return std::move(*guard);
}

// One open dataset.
class Session {
public:
	// The store behind its lock; released while idle and reopened on use.
	using Store = StoreSlot;

	Session(std::shared_ptr<Store> store, std::shared_ptr<enrichment::Engine> engine,
	        std::shared_ptr<SourceAccess> access)
	    : store_(std::move(store)), engine_(std::move(engine)), access_(std::move(access)) {}
	Session(const Session&) = delete;
	Session& operator=(const Session&) = delete;

	// Shared with the session's data adapter, which the engine reaches it by.
	const std::shared_ptr<Store>& store() const { return store_; }
	const std::shared_ptr<enrichment::Engine>& engine() const { return engine_; }
	// Run ids that have a live run worker.
	Guarded<std::unordered_set<std::string>>& active_runs() { return active_runs_; }
	// Keeps the source readable for the session's life; none for remote sources.
	const std::shared_ptr<SourceAccess>& access() const { return access_; }

	// An open answered with the notice of what it carried over, and the page
	// has not yet read the dataset's view, which it does just before showing
	// the notice: until then a window closed meanwhile never showed it.
	void notice_answered() { notice_answered_.store(true); }
	// Once the page reads the view after such an answer, the notice is shown
	// and no later open says it again.
	void notice_shown();

private:
	std::shared_ptr<Store> store_;
	std::shared_ptr<enrichment::Engine> engine_;
	Guarded<std::unordered_set<std::string>> active_runs_;
	std::shared_ptr<SourceAccess> access_;
	std::atomic<bool> notice_answered_ = false;
};

using SessionMap = std::unordered_map<std::string, std::shared_ptr<Session>>;

// The sources being opened: an open holds the key of what it opens from its
// search of the sessions to its registration, and an open of the same key
// waits for it. Different sources never share a dataset (its id is derived
// from the source's path), so opens of different keys may run side by side.
class OpeningSources {
public:
	class Held {
	public:
		Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
		Held(const Held&) = delete;
		Held& operator=(const Held&) = delete;
		Held& operator=(Held&&) = delete;
		~Held();

	private:
		friend class OpeningSources;
		Held(OpeningSources* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
		OpeningSources* owner_;
		std::string key_;
	};

	// Waits while another open holds `key`, then holds it.
	Held hold(std::string key);

private:
	std::mutex mutex_;
	std::condition_variable freed_;
	std::set<std::string> held_;
};

// Told each step an open reaches, synchronously, on the opening thread.
using PhaseCallback = std::function<void(std::string_view phase)>;

class AppService {
public:
	// The storage directory is the "projects" folder; nothing is created here.
	explicit AppService(std::filesystem::path storage_dir);
	// For tests of the bookmark logic: a file-access store with a backend.
	AppService(std::filesystem::path storage_dir, std::unique_ptr<Backend> file_backend);
	AppService(const AppService&) = delete;
	AppService& operator=(const AppService&) = delete;

	const std::filesystem::path& storage_dir() const { return storage_dir_; }
	FileAccess& file_access() { return file_access_; }
	// The open stores of every session, released when idle or too many.
	StoreShelf& stores() { return *stores_; }

	// Set once by the setup step, before the first command.
	void set_extension_path(std::filesystem::path path) { extension_path_ = std::move(path); }
	const std::optional<std::filesystem::path>& extension_path() const { return extension_path_; }

	// The session of an open dataset ("Abre primero el archivo de datos").
	Result<std::shared_ptr<Session>> session(const std::string& dataset_id);
	// The session that owns a plan or run.
	Result<std::shared_ptr<Session>> plan_session(const std::string& plan_id);
	// Enters a plan; an entry under the same id is replaced.
	Status remember_plan(std::string plan_id, std::shared_ptr<Session> session);

	// The maps themselves, for the open (which takes the session map for its
	// search and its registration).
	Guarded<SessionMap>& sessions() { return sessions_; }
	Guarded<SessionMap>& plans() { return plans_; }

	// Opens a local file (or one sheet of a workbook) into a session, reusing
	// the session of the same unchanged file. Holds the file throughout, so
	// opens of the same file run one at a time, and the session map only
	// briefly (open_dataset.cpp).
	Result<data::DatasetInfo> open_with_progress(const std::string& path, const std::optional<std::string>& sheet,
	                                             const PhaseCallback& progress);
	// Opens a remote Parquet file in place, or answers the session of the same
	// URL (byte for byte) whose revision is unchanged. A server that cannot
	// be trusted for range reads answers the RemoteDownloadRequired error
	// kind (open_remote.cpp).
	Result<data::DatasetInfo> open_remote_parquet(const std::string& url, const PhaseCallback& progress);
	// Turns a freshly opened store into a registered session, or answers the
	// session already open under its dataset id. `sessions` is the locked map.
	Result<data::DatasetInfo> attach_store(std::unique_ptr<data::DataStore> store, SessionMap& sessions,
	                                       const PhaseCallback& progress, std::shared_ptr<SourceAccess> access);
	// Records the source in "last-source.json".
	Status remember_last_source(const data::DatasetInfo& info) const;

	// The program's closing, from the front door's end. First every run still
	// running is paused as the user's pause does (what it answered stays,
	// applied or kept for its write-back), so that no tick takes the refusals
	// that follow for missing inputs; then every database statement is
	// stopped, and those started meanwhile fail at once, until end_closing.
	// Calls already out were paid for: the closing waits for the run workers
	// to end, up to kAnswerGrace, so that every answer arriving meanwhile is
	// kept under the inputs it was asked with.
	void begin_closing();
	static constexpr std::chrono::milliseconds kAnswerGrace{1000};
	void end_closing();
	// For tests of what a run does once statements are stopped: when set,
	// begin_closing calls it right after the stop. Nothing sets it outside tests.
	void set_closing_hook(std::function<void()> hook) { closing_hook_ = std::move(hook); }

private:
	// attach_store without the map held: the map is taken to find the id and
	// again to enter the session, never while the engine opens.
	Result<data::DatasetInfo> register_store(std::unique_ptr<data::DataStore> store, const PhaseCallback& progress,
	                                         std::shared_ptr<SourceAccess> access);
	// Puts a registered session's store on the shelf (when it can be
	// released) and releases the stores beyond the shelf's count.
	void shelve(const std::shared_ptr<Session>& session);
	// The session already open under the new store's id answers.
	Result<data::DatasetInfo> answer_open(Session& open, const PhaseCallback& progress);
	// A new session over `store`: engine, result columns, saved runs entered
	// into the plan map. Not yet in the session map.
	Result<std::shared_ptr<Session>> build_session(std::unique_ptr<data::DataStore> store,
	                                               const data::DatasetInfo& info, const PhaseCallback& progress,
	                                               std::shared_ptr<SourceAccess> access);

	std::filesystem::path storage_dir_;
	FileAccess file_access_;
	std::optional<std::filesystem::path> extension_path_;
	// Held by each open from its search to its registration, by source.
	OpeningSources opening_;
	// One write of "last-source.json" at a time: opens of different files
	// may end together, and share its temporary file.
	mutable std::mutex last_source_;
	Guarded<SessionMap> sessions_;
	Guarded<SessionMap> plans_;
	// Shared so that slots can reach it while it lives (they hold it weakly).
	std::shared_ptr<StoreShelf> stores_ = std::make_shared<StoreShelf>();
	std::function<void()> closing_hook_;
};

} // namespace murvanto::app
