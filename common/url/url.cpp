#include "common/url/url.hpp"

#include <algorithm>
#include <array>

#include "common/url/host.hpp"

namespace murvanto::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
	if (scheme == "http" || scheme == "ws") return 80;
	if (scheme == "https" || scheme == "wss") return 443;
	if (scheme == "ftp") return 21;
	return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
	return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
	       scheme == "file";
}

// The percent-encode sets, each a superset of the one before it.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
	if (c < 0x20 || c > 0x7E) return true;
	if (set == Set::C0) return false;
	if (set == Set::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
	if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
	if (set == Set::Query) return false;
	if (set == Set::SpecialQuery) return c == '\'';
	if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
	if (set == Set::Path) return false;
	return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '|';
}

void encode_into(std::string& out, std::string_view text, Set set) {
	static constexpr char kHex[] = "0123456789ABCDEF";
	for (char ch : text) {
		const auto c = static_cast<unsigned char>(ch);
		if (in_set(c, set)) {
			out += '%';
			out += kHex[c >> 4];
			out += kHex[c & 15];
		} else {
			out += ch;
		}
	}
}

bool iequals(std::string_view a, std::string_view b) {
	if (a.size() != b.size()) return false;
	for (std::size_t i = 0; i < a.size(); ++i) {
		if (lower(a[i]) != lower(b[i])) return false;
	}
	return true;
}

bool single_dot(std::string_view segment) { return segment == "." || iequals(segment, "%2e"); }

bool double_dot(std::string_view segment) {
	return segment == ".." || iequals(segment, ".%2e") || iequals(segment, "%2e.") || iequals(segment, "%2e%2e");
}

// Tabs and newlines are dropped anywhere; C0 controls and spaces at the ends.
std::string clean_input(std::string_view input) {
	std::size_t start = 0;
	std::size_t end = input.size();
	while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
	while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
	std::string out;
	out.reserve(end - start);
	for (std::size_t i = start; i < end; ++i) {
		if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
	}
	return out;
}

class Parser {
public:
	Parser(std::string text, const Url* base) : s_(std::move(text)), base_(base) {}

	std::optional<Url> run() {
		if (!scheme()) return relative_without_scheme();
		if (url_.special()) {
			if (base_ && base_->scheme == url_.scheme && !(at('/') && peek('/'))) return relative();
			skip_slashes();
			return authority_then_rest();
		}
		if (at('/')) {
			if (peek('/')) {
				pos_ += 2;
				return authority_then_rest();
			}
			return path_then_rest();
		}
		return opaque_then_rest();
	}

private:
	bool done() const { return pos_ >= s_.size(); }
	bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
	bool peek(char c) const { return pos_ + 1 < s_.size() && s_[pos_ + 1] == c; }
	bool at_slash() const { return at('/') || (url_.special() && at('\\')); }

	bool scheme() {
		if (s_.empty() || !is_alpha(s_[0])) return false;
		std::size_t j = 1;
		while (j < s_.size() && (is_alpha(s_[j]) || is_digit(s_[j]) || s_[j] == '+' || s_[j] == '-' || s_[j] == '.'))
			++j;
		if (j >= s_.size() || s_[j] != ':') return false;
		for (std::size_t i = 0; i < j; ++i) url_.scheme += lower(s_[i]);
		pos_ = j + 1;
		return true;
	}

	void skip_slashes() {
		while (at('/') || at('\\')) ++pos_;
	}

	std::optional<Url> relative_without_scheme() {
		if (!base_ || base_->opaque_path) return std::nullopt;
		url_.scheme = base_->scheme;
		return relative();
	}

	void copy_authority() {
		url_.username = base_->username;
		url_.password = base_->password;
		url_.host = base_->host;
		url_.port = base_->port;
	}

	std::optional<Url> relative() {
		url_.scheme = base_->scheme;
		if (at_slash()) {
			++pos_;
			if (url_.special() && (at('/') || at('\\'))) {
				skip_slashes();
				return authority_then_rest();
			}
			if (!url_.special() && at('/')) {
				++pos_;
				return authority_then_rest();
			}
			copy_authority();
			return path_then_rest();
		}
		copy_authority();
		url_.path = base_->path;
		url_.query = base_->query;
		if (done()) return url_;
		if (at('?') || at('#')) return query_then_fragment();
		url_.query.reset();
		if (!url_.path.empty()) url_.path.pop_back();
		return path_then_rest();
	}

	std::optional<Url> authority_then_rest() {
		std::size_t end = pos_;
		while (end < s_.size() && s_[end] != '/' && s_[end] != '?' && s_[end] != '#' &&
		       !(url_.special() && s_[end] == '\\'))
			++end;
		std::string_view authority(s_.data() + pos_, end - pos_);
		pos_ = end;
		const auto at_sign = authority.rfind('@');
		if (at_sign != std::string_view::npos) {
			std::string_view info = authority.substr(0, at_sign);
			const auto colon = info.find(':');
			// Every '@' but the last one belongs to the user info, encoded.
			encode_into(url_.username, info.substr(0, colon), Set::Userinfo);
			if (colon != std::string_view::npos) encode_into(url_.password, info.substr(colon + 1), Set::Userinfo);
			authority = authority.substr(at_sign + 1);
			if (authority.empty()) return std::nullopt;
		}
		// The port's colon is the last one outside an IPv6 literal.
		std::size_t colon = std::string_view::npos;
		bool in_brackets = false;
		for (std::size_t i = 0; i < authority.size(); ++i) {
			if (authority[i] == '[') in_brackets = true;
			if (authority[i] == ']') in_brackets = false;
			if (authority[i] == ':' && !in_brackets) {
				colon = i;
				break;
			}
		}
		std::string_view host_text = authority.substr(0, colon);
		if (host_text.empty()) {
			if (url_.special() && url_.scheme != "file") return std::nullopt;
			if (colon != std::string_view::npos || !url_.username.empty() || !url_.password.empty())
				return std::nullopt;
		}
		auto host = url_.special() ? parse_host(host_text) : parse_opaque_host(host_text);
		if (!host) return std::nullopt;
		url_.host = std::move(*host);
		if (colon != std::string_view::npos) {
			std::string_view port = authority.substr(colon + 1);
			if (!port.empty()) {
				std::uint32_t value = 0;
				for (char c : port) {
					if (!is_digit(c)) return std::nullopt;
					value = value * 10 + static_cast<std::uint32_t>(c - '0');
					if (value > 65535) return std::nullopt;
				}
				if (default_port(url_.scheme) != value) url_.port = static_cast<std::uint16_t>(value);
			}
		}
		if (url_.special()) {
			if (at_slash()) ++pos_;
			return path_then_rest();
		}
		if (at('/')) {
			++pos_;
			return path_then_rest();
		}
		return query_then_fragment();
	}

	// Segments from pos_ (just past a '/') up to '?', '#' or the end.
	std::optional<Url> path_then_rest() {
		for (;;) {
			std::size_t end = pos_;
			while (end < s_.size() && s_[end] != '/' && s_[end] != '?' && s_[end] != '#' &&
			       !(url_.special() && s_[end] == '\\'))
				++end;
			std::string_view raw(s_.data() + pos_, end - pos_);
			pos_ = end;
			const bool slash = at_slash();
			if (double_dot(raw)) {
				if (!url_.path.empty()) url_.path.pop_back();
				if (!slash) url_.path.emplace_back();
			} else if (single_dot(raw)) {
				if (!slash) url_.path.emplace_back();
			} else {
				std::string segment;
				encode_into(segment, raw, Set::Path);
				url_.path.push_back(std::move(segment));
			}
			if (!slash) break;
			++pos_;
		}
		return query_then_fragment();
	}

	std::optional<Url> opaque_then_rest() {
		url_.opaque_path = true;
		std::size_t end = pos_;
		while (end < s_.size() && s_[end] != '?' && s_[end] != '#') ++end;
		std::string path;
		encode_into(path, std::string_view(s_.data() + pos_, end - pos_), Set::C0);
		url_.path = {std::move(path)};
		pos_ = end;
		return query_then_fragment();
	}

	std::optional<Url> query_then_fragment() {
		if (at('?')) {
			++pos_;
			std::size_t end = s_.find('#', pos_);
			if (end == std::string::npos) end = s_.size();
			std::string query;
			encode_into(query, std::string_view(s_.data() + pos_, end - pos_),
			            url_.special() ? Set::SpecialQuery : Set::Query);
			url_.query = std::move(query);
			pos_ = end;
		}
		if (at('#')) {
			std::string fragment;
			encode_into(fragment, std::string_view(s_.data() + pos_ + 1, s_.size() - pos_ - 1), Set::Fragment);
			url_.fragment = std::move(fragment);
			pos_ = s_.size();
		}
		return url_;
	}

	std::string s_;
	const Url* base_;
	std::size_t pos_ = 0;
	Url url_;
};

int hex_value(char c) {
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

} // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::path_text() const {
	if (opaque_path) return path.empty() ? std::string() : path.front();
	std::string out;
	for (const auto& segment : path) {
		out += '/';
		out += segment;
	}
	return out;
}

std::string Url::serialize(bool without_fragment) const {
	std::string out = scheme + ":";
	if (host) {
		out += "//";
		if (!username.empty() || !password.empty()) {
			out += username;
			if (!password.empty()) out += ":" + password;
			out += '@';
		}
		out += *host;
		if (port) out += ":" + std::to_string(*port);
	} else if (!opaque_path && path.size() > 1 && path.front().empty()) {
		out += "/.";
	}
	out += path_text();
	if (query) out += "?" + *query;
	if (fragment && !without_fragment) out += "#" + *fragment;
	return out;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
	return Parser(clean_input(input), base).run();
}

std::string percent_decode(std::string_view text) {
	std::string out;
	out.reserve(text.size());
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
			out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
			i += 2;
		} else {
			out += text[i];
		}
	}
	return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
	std::vector<std::pair<std::string, std::string>> out;
	std::size_t start = 0;
	while (start <= text.size()) {
		std::size_t end = text.find('&', start);
		if (end == std::string_view::npos) end = text.size();
		std::string_view piece = text.substr(start, end - start);
		if (!piece.empty()) {
			const auto eq = piece.find('=');
			std::string name(piece.substr(0, eq));
			std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
			std::replace(name.begin(), name.end(), '+', ' ');
			std::replace(value.begin(), value.end(), '+', ' ');
			out.emplace_back(percent_decode(name), percent_decode(value));
		}
		start = end + 1;
	}
	return out;
}

} // namespace murvanto::url
