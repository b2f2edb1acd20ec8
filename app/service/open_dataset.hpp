#pragma once
// Opening a dataset into a session: the progress callbacks an open reports
// through, the event they become, and the pieces of the session builder that
// later command bodies share (the result column of a definition, the provider
// a session's engine is given).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/frame/front_door.hpp"
#include "app/service/service.hpp"
#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::enrichment {
struct Definition;
class Provider;
} // namespace murvanto::enrichment

namespace murvanto::app {

inline constexpr std::string_view kOpenProgressEvent = "dataset-open-progress";
inline constexpr std::string_view kLastSourceFile = "last-source.json";
inline constexpr std::string_view kLastSourceTemporary = "last-source.tmp";

// One step an open has reached; only downloads carry the byte counts.
struct OpenProgress {
	std::string phase;
	std::optional<std::uint64_t> received_bytes;
	std::optional<std::uint64_t> total_bytes;
};

using ProgressCallback = std::function<void(OpenProgress)>;

// The event's payload: "phase", the counts that are present, "requestId".
// A dynamic object, so its members come out in key order.
Json progress_payload(const OpenProgress& progress, const std::string& request_id);

// Sends {"phase", "requestId"} per phase; nothing at all without a request id.
PhaseCallback phase_sender(std::shared_ptr<EventSink> events, std::optional<std::string> request_id);
// Sends each record with its counts; nothing without a request id.
ProgressCallback record_sender(std::shared_ptr<EventSink> events, std::optional<std::string> request_id);
// Hands each plain phase on as a record without counts.
PhaseCallback phase_to_record(ProgressCallback records);
// For opens nobody watches (a query result opened after it was written).
PhaseCallback silent_progress();

// Makes sure the dataset has the result column `definition` writes into.
// An output kind that is not a column kind answers the JSON reader's reason.
Status ensure_output(Session& session, const enrichment::Definition& definition);

// The settings file in the application's storage that may name the AI services' hosts.
inline constexpr const char* kSettingsFile = "settings.json";

// The routing provider a new session's engine is given, with the service hosts
// read from the environment and the settings file in `storage_dir`.
Result<std::shared_ptr<enrichment::Provider>> make_session_provider(const std::filesystem::path& storage_dir);

} // namespace murvanto::app
