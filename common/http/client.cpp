#include "common/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "common/http/stop.hpp"
#include "common/text.hpp"

namespace murvanto::http {

// Connections are kept between requests of one client (one TLS handshake
// per server rather than per block).
struct Client::Shared {
	CURLSH* share = nullptr;
	std::mutex locks[CURL_LOCK_DATA_LAST];

	Shared() {
		share = curl_share_init();
		if (!share) return;
		curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
		curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
		curl_share_setopt(share, CURLSHOPT_USERDATA, this);
		curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
		curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
		curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
	}
	~Shared() {
		if (share) curl_share_cleanup(share);
	}
	static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
		static_cast<Shared*>(self)->locks[data].lock();
	}
	static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }
};

namespace {

std::once_flag g_global_init;

std::string_view trim_blanks(std::string_view text) {
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
		text.remove_suffix(1);
	return text;
}

// Pulls the body through the multi interface: the write callback pauses the
// transfer whenever unread bytes are waiting, and before the caller first
// reads. So a reply the caller drops on its head never ends before it is
// dropped, and its connection is closed rather than kept: otherwise, when
// libcurl had read the head alone and then only the body the head declared,
// the bytes a faulty server sent past it would be read by the next request
// on that connection as its answer, and whether a refused reply spoils the
// next one would depend on how the bytes arrived.
class CurlResponse final : public Response {
public:
	CurlResponse() = default;
	~CurlResponse() override {
		if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
		if (easy_) curl_easy_cleanup(easy_);
		if (multi_) curl_multi_cleanup(multi_);
		if (headers_list_) curl_slist_free_all(headers_list_);
	}

	Status start(const Client& client, CURLSH* share, const Request& request) {
		url_ = request.url;
		easy_ = curl_easy_init();
		multi_ = curl_multi_init();
		if (!easy_ || !multi_) return fail("could not create a transfer");
		const ClientOptions& options = client.options();
		curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
		curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
		curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
		curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
		curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
		if (options.overall_timeout)
			curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(options.overall_timeout->count()));
		if (options.idle_timeout) {
			curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
			curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
			                 static_cast<long>(std::max<long long>(1, options.idle_timeout->count() / 1000)));
		}
		if (options.extra_ca_file) curl_easy_setopt(easy_, CURLOPT_CAINFO, options.extra_ca_file->c_str());
		if (share) curl_easy_setopt(easy_, CURLOPT_SHARE, share);
		if (request.method == "HEAD") curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
		// libcurl decodes nothing: the caller sees the bytes as sent.
		curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
		curl_easy_setopt(easy_, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
		for (const auto& header : request.headers) {
			headers_list_ = curl_slist_append(headers_list_, (header.name + ": " + header.value).c_str());
		}
		// No "Expect" or "Accept" of libcurl's own.
		headers_list_ = curl_slist_append(headers_list_, "Accept:");
		curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_list_);
		curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
		curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
		curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
		curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
		curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
		if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail("could not start a transfer");
		MV_RETURN_IF_ERROR(pump([this] { return head_done_; }));
		if (!head_done_) {
			if (result_ != CURLE_OK) return fail(describe());
			head_done_ = true; // answer without a body (HEAD)
		}
		curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
		if (status_ == 0) return fail(describe());
		return {};
	}

	long status() const override { return status_; }
	const std::vector<Header>& headers() const override { return headers_; }
	const std::string& url() const override { return url_; }

	Result<std::size_t> read(char* buffer, std::size_t max) override {
		taken_ = true;
		if (offset_ >= pending_.size() && !finished_) {
			pending_.clear();
			offset_ = 0;
			if (paused_) {
				paused_ = false;
				curl_easy_pause(easy_, CURLPAUSE_CONT);
			}
			MV_RETURN_IF_ERROR(pump([this] { return offset_ < pending_.size(); }));
		}
		if (offset_ >= pending_.size()) {
			// A body cut short of its Content-Length ends there: every caller
			// that trusts a declared length compares it with what arrived.
			if (result_ != CURLE_OK && result_ != CURLE_PARTIAL_FILE) return fail(describe());
			return std::size_t{0};
		}
		const std::size_t n = std::min(max, pending_.size() - offset_);
		std::copy_n(pending_.data() + offset_, n, buffer);
		offset_ += n;
		return n;
	}

private:
	// Runs the transfer until `satisfied` holds or it ends.
	template <class Condition>
	Status pump(Condition satisfied) {
		for (;;) {
			// The program is closing: what is still to come is not waited for.
			if (stopped_since(stops_at_begin_)) return fail(std::string(kTransfersStopped));
			int running = 0;
			if (curl_multi_perform(multi_, &running) != CURLM_OK) return fail("transfer failed");
			int queued = 0;
			while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
				if (message->msg == CURLMSG_DONE) {
					finished_ = true;
					result_ = message->data.result;
				}
			}
			if (satisfied() || finished_) return {};
			if (running == 0) {
				finished_ = true;
				return {};
			}
			curl_multi_poll(multi_, nullptr, 0, kStopLookMs, nullptr);
		}
	}

	std::string describe() const {
		if (error_buffer_[0] != '\0') return error_buffer_;
		return curl_easy_strerror(result_);
	}

	static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
		auto* self = static_cast<CurlResponse*>(self_ptr);
		std::string_view line(data, size * count);
		if (line.starts_with("HTTP/")) {
			self->headers_.clear();
			self->interim_ = line.size() > 9 && line[9] == '1';
			return line.size();
		}
		std::string_view trimmed = trim_blanks(line);
		if (trimmed.empty()) {
			if (!self->interim_) self->head_done_ = true;
			return line.size();
		}
		const auto colon = trimmed.find(':');
		if (colon != std::string_view::npos) {
			self->headers_.push_back(Header{std::string(trim_blanks(trimmed.substr(0, colon))),
			                                std::string(trim_blanks(trimmed.substr(colon + 1)))});
		}
		return line.size();
	}

	static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
		auto* self = static_cast<CurlResponse*>(self_ptr);
		self->head_done_ = true;
		if (!self->taken_ || self->offset_ < self->pending_.size()) {
			self->paused_ = true;
			return CURL_WRITEFUNC_PAUSE;
		}
		self->pending_.assign(data, size * count);
		self->offset_ = 0;
		return size * count;
	}

	CURL* easy_ = nullptr;
	CURLM* multi_ = nullptr;
	curl_slist* headers_list_ = nullptr;
	std::string url_;
	std::vector<Header> headers_;
	long status_ = 0;
	bool interim_ = false;
	bool head_done_ = false;
	bool finished_ = false;
	// The count of the program's stops when the exchange began.
	std::uint64_t stops_at_begin_ = transfer_stops();
	bool paused_ = false;
	bool taken_ = false; // the caller has started on the body
	CURLcode result_ = CURLE_OK;
	std::string pending_;
	std::size_t offset_ = 0;
	char error_buffer_[CURL_ERROR_SIZE] = {};
};

} // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
	for (const auto& h : headers()) {
		if (ascii_iequals(h.name, name)) return std::string_view(h.value);
	}
	return std::nullopt;
}

std::optional<std::uint64_t> Response::declared_length() const {
	auto value = header("Content-Length");
	if (!value || value->empty()) return std::nullopt;
	std::uint64_t n = 0;
	for (char c : *value) {
		if (c < '0' || c > '9') return std::nullopt;
		if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
		n = n * 10 + static_cast<std::uint64_t>(c - '0');
	}
	return n;
}

std::optional<std::string> extra_ca_from_environment() {
	const char* file = std::getenv("MURVANTO_EXTRA_CA_FILE");
	if (!file || !*file) return std::nullopt;
	return std::string(file);
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
	CURLcode init = CURLE_OK;
	std::call_once(g_global_init, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
	if (init != CURLE_OK) return fail(curl_easy_strerror(init));
	std::shared_ptr<Client> client(new Client(std::move(options)));
	client->shared_ = std::make_unique<Shared>();
	if (!client->shared_->share) return fail("could not create a connection pool");
	return client;
}

Result<std::unique_ptr<Response>> Client::send(const Request& request) const {
	auto response = std::make_unique<CurlResponse>();
	MV_RETURN_IF_ERROR(response->start(*this, shared_->share, request));
	return std::unique_ptr<Response>(std::move(response));
}

} // namespace murvanto::http
