/*
 * Answers chart queries from a session's store and saves charts whose content arrives in the
 * request. Both commands decode the request first and hand the remaining work to run_body. An
 * export needs no session: its content is checked and decoded to bytes, the destination is
 * validated, and publish then calls back to have the bytes written into its staging folder.
 */
#include "app/commands/plot_commands.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "app/commands/export_commands.hpp"
#include "app/frame/commands.hpp"
#include "app/service/file_access.hpp"
#include "app/service/service.hpp"

namespace murvanto::app {
namespace plot_commands {
namespace {

namespace fs = std::filesystem;

// No byte here is zero, so the view built from the literal covers all eight.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// A new file (never an existing one) holding exactly `bytes`.
Status write_new_file(const fs::path& path, std::string_view bytes) {
	const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (fd < 0) return fail(os_error_text(errno));
	for (std::size_t done = 0; done < bytes.size();) {
		// write may take only part: if 4 of 10 bytes go, the next round offers the remaining 6
		// from offset 4.
		const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
		if (put < 0) {
			if (errno == EINTR) continue;
			const int error_number = errno;
			::close(fd);
			return fail(os_error_text(error_number));
		}
		done += static_cast<std::size_t>(put);
	}
	// A delayed write error can surface at close, so it counts as a failure. Flushing to disk is
	// left to publish, which does it after the writer returns.
	if (::close(fd) != 0) return fail(os_error_text(errno));
	return {};
}

} // namespace

Result<std::string> export_bytes(const wire::ExportPlot& request) {
	// Checked before decoding, to bound that work. Base64 spends 4 characters on 3 bytes, so a
	// file of 50,000,000 bytes needs 66,666,668 characters and still fits.
	if (request.content.size() > kMaxContentBytes) return fail(std::string(kTooLarge));
	std::string bytes;
	if (request.format == wire::ChartFormat::Png) {
		if (request.encoding != wire::ChartEncoding::Base64) return fail(std::string(kWrongEncoding));
		auto decoded = base64_decode(request.content);
		// Only the signature is compared; the rest of the image is not parsed.
		if (!decoded || !decoded->starts_with(kPngSignature)) return fail(std::string(kBadPng));
		bytes = std::move(*decoded);
	} else {
		// Every format other than PNG is text and is written exactly as received.
		if (request.encoding != wire::ChartEncoding::Utf8) return fail(std::string(kWrongEncoding));
		bytes = request.content;
	}
	// Still needed after the first limit: 70,000,000 Base64 characters can decode to 52,500,000
	// bytes, and text may reach 70,000,000 unencoded.
	if (bytes.size() > kMaxFileBytes) return fail(std::string(kTooLarge));
	return bytes;
}

} // namespace plot_commands

namespace commands {

void query_plot(Call call) {
	auto request = call.record<data::plots::PlotQuery>("request", wire::read_plot_query);
	if (!request) return call.fail_with(request.error());
	auto session = call.session(request->dataset_id);
	if (!session) return call.fail_with(session.error());
	call.run_body(
	    [session = std::move(*session), request = std::move(*request)]() -> Result<data::plots::PlotResult> {
		    // Held for the query only.
		    MV_ASSIGN_OR_RETURN(auto store, lock_store(*session->store()));
		    return (*store)->query_plot(request);
	    },
	    [](const data::plots::PlotResult& result) { return wire::to_value(result); });
}

void export_plot(Call call) {
	auto request = call.record<wire::ExportPlot>("request", wire::read_export_plot);
	if (!request) return call.fail_with(request.error());
	auto projects = call.service()->storage_dir();
	call.run_body(
	    [request = std::move(*request), projects]() -> Result<std::string> {
		    // Content and path are both settled before publish, so a refused request creates no
		    // staging folder.
		    MV_ASSIGN_OR_RETURN(const std::string bytes, plot_commands::export_bytes(request));
		    MV_ASSIGN_OR_RETURN(const std::filesystem::path destination,
		                        file_export::destination_path(request.path));
		    // Capturing `bytes` by reference is sound because publish runs the writer before it
		    // returns.
		    return file_export::publish(projects, destination, [&](const std::filesystem::path& staged) {
			    return plot_commands::write_new_file(staged, bytes);
		    });
	    },
	    [](const std::string& path) { return OrderedJson(path); });
}

} // namespace commands
} // namespace murvanto::app
