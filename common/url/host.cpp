#include "common/url/host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "common/url/url.hpp"

namespace murvanto::url {
namespace {

bool forbidden_host(unsigned char c) {
	switch (c) {
	case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
	case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
		return true;
	default:
		return false;
	}
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

int digit_value(char c, int radix) {
	int v = -1;
	if (c >= '0' && c <= '9') v = c - '0';
	else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
	else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
	return v < radix ? v : -1;
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
	if (part.empty()) return std::nullopt;
	int radix = 10;
	if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
		radix = 16;
		part.remove_prefix(2);
	} else if (part.size() >= 2 && part[0] == '0') {
		radix = 8;
		part.remove_prefix(1);
	}
	std::uint64_t value = 0;
	for (char c : part) {
		int d = digit_value(c, radix);
		if (d < 0) return std::nullopt;
		value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
		if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256; // saturate: too large anyway
	}
	return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
	std::vector<std::string_view> parts;
	std::size_t start = 0;
	for (;;) {
		auto dot = text.find('.', start);
		if (dot == std::string_view::npos) {
			parts.push_back(text.substr(start));
			return parts;
		}
		parts.push_back(text.substr(start, dot - start));
		start = dot + 1;
	}
}

bool ends_in_number(std::string_view domain) {
	auto parts = split_dots(domain);
	if (parts.back().empty()) {
		if (parts.size() == 1) return false;
		parts.pop_back();
	}
	std::string_view last = parts.back();
	if (!last.empty()) {
		bool digits = true;
		for (char c : last) digits = digits && c >= '0' && c <= '9';
		if (digits) return true;
	}
	return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
	auto parts = split_dots(domain);
	if (parts.back().empty() && parts.size() > 1) parts.pop_back();
	if (parts.size() > 4) return std::nullopt;
	std::vector<std::uint64_t> numbers;
	for (auto part : parts) {
		auto n = ipv4_number(part);
		if (!n) return std::nullopt;
		numbers.push_back(*n);
	}
	for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
		if (numbers[i] > 255) return std::nullopt;
	}
	const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
	if (numbers.back() >= limit) return std::nullopt;
	std::uint64_t address = numbers.back();
	for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
	std::string out;
	for (int shift = 24; shift >= 0; shift -= 8) {
		if (!out.empty()) out += '.';
		out += std::to_string((address >> shift) & 0xFF);
	}
	return out;
}

std::optional<std::string> parse_ipv6(std::string_view in) {
	std::array<std::uint16_t, 8> address{};
	int piece = 0;
	int compress = -1;
	std::size_t p = 0;
	auto c = [&](std::size_t at) -> int { return at < in.size() ? static_cast<unsigned char>(in[at]) : -1; };
	if (c(p) == ':') {
		if (c(p + 1) != ':') return std::nullopt;
		p += 2;
		compress = ++piece;
	}
	while (c(p) != -1) {
		if (piece == 8) return std::nullopt;
		if (c(p) == ':') {
			if (compress != -1) return std::nullopt;
			++p;
			compress = ++piece;
			continue;
		}
		int value = 0;
		int length = 0;
		while (length < 4 && c(p) != -1 && digit_value(static_cast<char>(c(p)), 16) >= 0) {
			value = value * 16 + digit_value(static_cast<char>(c(p)), 16);
			++p;
			++length;
		}
		if (c(p) == '.') {
			if (length == 0) return std::nullopt;
			p -= static_cast<std::size_t>(length);
			if (piece > 6) return std::nullopt;
			int numbers_seen = 0;
			while (c(p) != -1) {
				int ipv4_piece = -1;
				if (numbers_seen > 0) {
					if (c(p) == '.' && numbers_seen < 4) ++p;
					else return std::nullopt;
				}
				if (c(p) < '0' || c(p) > '9') return std::nullopt;
				while (c(p) >= '0' && c(p) <= '9') {
					int number = c(p) - '0';
					if (ipv4_piece == -1) ipv4_piece = number;
					else if (ipv4_piece == 0) return std::nullopt;
					else ipv4_piece = ipv4_piece * 10 + number;
					if (ipv4_piece > 255) return std::nullopt;
					++p;
				}
				address[static_cast<std::size_t>(piece)] =
				    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
				++numbers_seen;
				if (numbers_seen == 2 || numbers_seen == 4) ++piece;
			}
			if (numbers_seen != 4) return std::nullopt;
			break;
		}
		if (c(p) == ':') {
			++p;
			if (c(p) == -1) return std::nullopt;
		} else if (c(p) != -1) {
			return std::nullopt;
		}
		address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
		++piece;
	}
	if (compress != -1) {
		int swaps = piece - compress;
		piece = 7;
		while (piece != 0 && swaps > 0) {
			std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
			--piece;
			--swaps;
		}
	} else if (piece != 8) {
		return std::nullopt;
	}
	// The longest run of two or more zero pieces is written as "::".
	int best = -1, best_len = 1;
	for (int i = 0; i < 8;) {
		if (address[static_cast<std::size_t>(i)] != 0) {
			++i;
			continue;
		}
		int j = i;
		while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
		if (j - i > best_len) {
			best = i;
			best_len = j - i;
		}
		i = j;
	}
	static constexpr char kHex[] = "0123456789abcdef";
	std::string out = "[";
	for (int i = 0; i < 8; ++i) {
		if (i == best) {
			out += (i == 0) ? "::" : ":";
			i += best_len - 1;
			continue;
		}
		std::uint16_t v = address[static_cast<std::size_t>(i)];
		std::string hex;
		do {
			hex.insert(hex.begin(), kHex[v & 15]);
			v = static_cast<std::uint16_t>(v >> 4);
		} while (v);
		out += hex;
		if (i != 7) out += ':';
	}
	out += ']';
	return out;
}

// UTF-8 to code points; nullopt on a broken sequence.
std::optional<std::u32string> code_points(std::string_view text) {
	std::u32string out;
	for (std::size_t i = 0; i < text.size();) {
		const auto b = static_cast<unsigned char>(text[i]);
		std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
		if (len == 0 || i + len > text.size()) return std::nullopt;
		char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
		for (std::size_t k = 1; k < len; ++k) {
			const auto cont = static_cast<unsigned char>(text[i + k]);
			if ((cont & 0xC0) != 0x80) return std::nullopt;
			cp = (cp << 6) | (cont & 0x3F);
		}
		out += cp;
		i += len;
	}
	return out;
}

// RFC 3492 encoding of one label's code points.
std::optional<std::string> punycode(const std::u32string& input) {
	constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
	auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
		delta = first ? delta / damp : delta / 2;
		delta += delta / points;
		std::uint32_t k = 0;
		while (delta > ((base - tmin) * tmax) / 2) {
			delta /= base - tmin;
			k += base;
		}
		return k + (base - tmin + 1) * delta / (delta + skew);
	};
	auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
	std::string out;
	for (char32_t c : input) {
		if (c < 0x80) out += static_cast<char>(c);
	}
	const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
	std::uint32_t handled = basic;
	if (basic > 0) out += '-';
	std::uint32_t n = 128, delta = 0, bias = 72;
	while (handled < input.size()) {
		std::uint32_t m = 0xFFFFFFFF;
		for (char32_t c : input) {
			if (c >= n && c < m) m = c;
		}
		if (static_cast<std::uint64_t>(m - n) * (handled + 1) + delta > 0xFFFFFFFF) return std::nullopt;
		delta += (m - n) * (handled + 1);
		n = m;
		for (char32_t c : input) {
			if (c < n) ++delta;
			if (c == n) {
				std::uint32_t q = delta;
				for (std::uint32_t k = base;; k += base) {
					std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
					if (q < t) break;
					out += digit(t + (q - t) % (base - t));
					q = (q - t) / (base - t);
				}
				out += digit(q);
				bias = adapt(delta, handled + 1, handled == basic);
				delta = 0;
				++handled;
			}
		}
		++delta;
		++n;
	}
	return out;
}

// Lower-cased ASCII labels stay; a label with other characters becomes its
// "xn--" form.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
	auto points = code_points(domain);
	if (!points) return std::nullopt;
	std::string out;
	std::u32string label;
	auto flush = [&]() -> bool {
		bool ascii = true;
		for (char32_t c : label) ascii = ascii && c < 0x80;
		if (ascii) {
			for (char32_t c : label) out += static_cast<char>(c);
		} else {
			auto encoded = punycode(label);
			if (!encoded) return false;
			out += "xn--" + *encoded;
		}
		label.clear();
		return true;
	};
	for (char32_t c : *points) {
		if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
		// The ideographic and fullwidth full stops separate labels too.
		if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
			if (!flush()) return std::nullopt;
			out += '.';
			continue;
		}
		label += c;
	}
	if (!flush()) return std::nullopt;
	return out;
}

} // namespace

std::optional<std::string> parse_host(std::string_view input) {
	if (!input.empty() && input.front() == '[') {
		if (input.back() != ']' || input.size() < 2) return std::nullopt;
		return parse_ipv6(input.substr(1, input.size() - 2));
	}
	const std::string domain = percent_decode(input);
	auto ascii = domain_to_ascii(domain);
	if (!ascii || ascii->empty()) return std::nullopt;
	for (char c : *ascii) {
		if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
	}
	if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
	return ascii;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
	if (!input.empty() && input.front() == '[') {
		if (input.back() != ']' || input.size() < 2) return std::nullopt;
		return parse_ipv6(input.substr(1, input.size() - 2));
	}
	std::string out;
	static constexpr char kHex[] = "0123456789ABCDEF";
	for (char ch : input) {
		const auto c = static_cast<unsigned char>(ch);
		if (forbidden_host(c)) return std::nullopt;
		if (c < 0x20 || c > 0x7E) {
			out += '%';
			out += kHex[c >> 4];
			out += kHex[c & 15];
		} else {
			out += ch;
		}
	}
	return out;
}

} // namespace murvanto::url
