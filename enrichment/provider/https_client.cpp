#include "enrichment/provider/https_client.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "common/http/stop.hpp"
#include "common/json/depth.hpp"

namespace murvanto::enrichment::provider {

namespace {

std::once_flag g_curl_once;
bool g_curl_ready = false;

// Where the body goes while it arrives: nothing of a failed status (no
// caller reads it), and no more than the cap of a successful one.
struct Collector {
	CURL* curl = nullptr;
	std::string* body = nullptr;
	bool over_cap = false;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
	auto* collector = static_cast<Collector*>(target);
	const size_t bytes = size * count;
	long status = 0;
	curl_easy_getinfo(collector->curl, CURLINFO_RESPONSE_CODE, &status);
	// A short count ends the transfer.
	if (status < 200 || status > 299) return 0;
	if (collector->body->size() + bytes > kMaxReplyBytes) {
		collector->over_cap = true;
		return 0;
	}
	collector->body->append(data, bytes);
	return bytes;
}

struct EasyHandle {
	CURL* handle = curl_easy_init();
	curl_slist* headers = nullptr;
	~EasyHandle() {
		if (headers) curl_slist_free_all(headers);
		if (handle) curl_easy_cleanup(handle);
	}
};

// The transfer on a multi handle of its own rather than curl_easy_perform,
// which looks at nothing but its socket for up to a second at a time: this
// loop looks at the program's closing between its short waits, and a call
// the closing overtakes ends with the stop's own message.
Result<CURLcode> transfer(CURL* curl) {
	const std::uint64_t begun = http::transfer_stops();
	if (http::stopped_since(begun)) return fail(std::string(http::kTransfersStopped));
	CURLM* multi = curl_multi_init();
	if (!multi) return fail(kClientUnavailable);
	if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
		curl_multi_cleanup(multi);
		return fail(kClientUnavailable);
	}
	std::optional<CURLcode> done;
	bool stopped = false;
	for (;;) {
		int running = 0;
		const CURLMcode step = curl_multi_perform(multi, &running);
		int queued = 0;
		while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
			if (message->msg == CURLMSG_DONE) done = message->data.result;
		}
		if (step != CURLM_OK && !done) done = CURLE_FAILED_INIT;
		if (done || running == 0) break;
		if (http::stopped_since(begun)) {
			stopped = true;
			break;
		}
		curl_multi_poll(multi, nullptr, 0, http::kStopLookMs, nullptr);
	}
	curl_multi_remove_handle(multi, curl);
	curl_multi_cleanup(multi);
	if (stopped) return fail(std::string(http::kTransfersStopped));
	return done.value_or(CURLE_OK);
}

} // namespace

Result<std::shared_ptr<HttpsClient>> HttpsClient::create(ClientOptions options) {
	std::call_once(g_curl_once, [] { g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
	if (!g_curl_ready) return fail(kClientUnavailable);
	EasyHandle probe;
	if (!probe.handle) return fail(kClientUnavailable);
	return std::shared_ptr<HttpsClient>(new HttpsClient(std::move(options)));
}

Result<std::shared_ptr<HttpsClient>> https_client() { return HttpsClient::create(ClientOptions{}); }

namespace {

// One request on its own handle: the settings every call shares, then the
// method's own (`prepare`), then the transfer.
template <class Prepare>
Result<HttpReply> perform(const ClientOptions& options, const std::string& url,
                          const std::vector<std::string>& headers, Prepare prepare) {
	EasyHandle easy;
	if (!easy.handle) return fail(kClientUnavailable);
	CURL* curl = easy.handle;
	HttpReply reply;
	// Without "Expect:" curl would wait for a 100 Continue before larger bodies.
	for (const char* fixed : {"Content-Type: application/json", "Expect:"}) {
		easy.headers = curl_slist_append(easy.headers, fixed);
	}
	for (const std::string& line : headers) easy.headers = curl_slist_append(easy.headers, line.c_str());
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
	if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
	curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
	prepare(curl);
	Collector collector{curl, &reply.body};
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
	// A declared length past the cap ends the transfer before any of it.
	curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
	MV_ASSIGN_OR_RETURN(CURLcode code, transfer(curl));
	long status = 0;
	curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
	if (status == 0) return fail(curl_easy_strerror(code));
	reply.status = status;
	if (status < 200 || status > 299) {
		// Its body was not read.
		reply.body.clear();
		reply.complete = false;
		return reply;
	}
	reply.complete = code == CURLE_OK && !collector.over_cap;
	if (!reply.complete) reply.body.clear();
	return reply;
}

} // namespace

Result<HttpReply> HttpsClient::post_json(const std::string& url, const std::vector<std::string>& headers,
                                         const std::string& body) const {
	return perform(options_, url, headers, [&body](CURL* curl) {
		curl_easy_setopt(curl, CURLOPT_POST, 1L);
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
		curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
	});
}

Result<HttpReply> HttpsClient::get(const std::string& url, const std::vector<std::string>& headers) const {
	return perform(options_, url, headers, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); });
}

// A failed send is the connection message, except a call the program's
// closing stopped, which keeps the stop's message.
Result<Json> check_response(const Result<HttpReply>& reply, std::string_view service) {
	const std::string name(service);
	// A call the program's closing gave up is no failure of the service: its
	// message stays, so that a run keeps the cell as interrupted.
	if (!reply && reply.error().message == http::kTransfersStopped) return fail(reply.error());
	if (!reply) return fail("Error de conexión " + name + "; la recepción remota puede ser ambigua");
	const long status = reply->status;
	if (status == 429 || (status >= 500 && status <= 599))
		return fail("retryable: " + name + " HTTP " + std::to_string(status));
	if (status < 200 || status > 299) return fail(name + " HTTP " + std::to_string(status));
	const std::string invalid = "Respuesta " + name + " no válida";
	if (!reply->complete || text_nests_deeper_than(reply->body)) return fail(invalid);
	Json value = Json::parse(reply->body, nullptr, false);
	if (value.is_discarded()) return fail(invalid);
	return value;
}

} // namespace murvanto::enrichment::provider
