#include "data/sources/xlsx/sax.hpp"

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/sources/xlsx/errors.hpp"

namespace murvanto::data::xlsx {

namespace {

Namespace namespace_of_uri(std::string_view uri) {
	if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
	    uri == "http://purl.oclc.org/ooxml/spreadsheetml/main") {
		return Namespace::Spreadsheet;
	}
	if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
	    uri == "http://purl.oclc.org/ooxml/officeDocument/relationships") {
		return Namespace::Relationships;
	}
	if (uri == "http://schemas.openxmlformats.org/package/2006/relationships") return Namespace::Package;
	if (uri == "http://schemas.openxmlformats.org/markup-compatibility/2006") return Namespace::Compatibility;
	return Namespace::Other;
}

// The namespace bound to `prefix` where the innermost binding stands; an
// unbound prefix names no namespace this reader knows, the default one when
// none is declared is no namespace at all.
Namespace resolve(const std::vector<NamespaceBinding>& bindings, std::string_view prefix) {
	for (auto at = bindings.rbegin(); at != bindings.rend(); ++at) {
		if (at->prefix == prefix) return at->ns;
	}
	return prefix.empty() ? Namespace::None : Namespace::Other;
}

// "x:row" -> ("x", "row"); "row" -> ("", "row").
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
	const auto colon = name.find(':');
	if (colon == std::string_view::npos) return {{}, name};
	return {name.substr(0, colon), name.substr(colon + 1)};
}

bool is_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

} // namespace

const char* Attributes::get(std::string_view local) const {
	for (const char** at = attributes_; *at != nullptr; at += 2) {
		if (local == at[0]) return at[1];
	}
	return nullptr;
}

const char* Attributes::get(Namespace ns, std::string_view local) const {
	for (const char** at = attributes_; *at != nullptr; at += 2) {
		const auto [prefix, name] = split_name(at[0]);
		if (!prefix.empty() && prefix != "xmlns" && name == local && resolve(bindings_, prefix) == ns) return at[1];
	}
	return nullptr;
}

// Expat keeps an unfinished token (a start tag with its attributes, a
// comment) whole in its buffer: a workbook whose XML holds one token of
// gigabytes would have it all in memory before any handler sees it (and scan
// it again at every piece fed). No tag of a real workbook comes near 4 MiB; a
// document that goes that long without a single event is refused.
constexpr std::uint64_t kMaxQuietBytes = std::uint64_t{4} << 20;

struct SaxParser::Impl {
	XML_Parser parser = nullptr;
	SaxHandler* handler = nullptr;
	bool event = false;        // a handler was called during the current piece
	std::uint64_t quiet = 0;   // bytes fed since the last piece with an event

	std::vector<NamespaceBinding> bindings;
	std::size_t depth = 0;      // of the element being opened or closed, the root at 1
	std::size_t skip_from = 0;  // the depth of the skipped element whose subtree is being passed over; 0: none
	// The open mc:AlternateContent elements: their depth and whether a branch was taken.
	struct Alternatives {
		std::size_t depth;
		bool taken;
	};
	std::vector<Alternatives> alternatives;
	// Elements that are not delivered but whose content is (the taken
	// branch, the AlternateContent around it), by depth.
	std::vector<std::size_t> transparent;

	void declare(const XML_Char** attributes) {
		for (const char** at = attributes; *at != nullptr; at += 2) {
			const std::string_view name(at[0]);
			if (!is_declaration(name)) continue;
			const std::string_view prefix = name.size() > 5 ? name.substr(6) : std::string_view();
			bindings.push_back({std::string(prefix), namespace_of_uri(at[1]), depth});
		}
	}

	// Whether every prefix that a Choice's Requires lists names a namespace this reader knows.
	bool understood(const char* requires_list) const {
		if (requires_list == nullptr) return false;
		std::string_view list(requires_list);
		bool any = false;
		while (!list.empty()) {
			const auto first = list.find_first_not_of(" \t\r\n");
			if (first == std::string_view::npos) break;
			list.remove_prefix(first);
			const auto end = std::min(list.find_first_of(" \t\r\n"), list.size());
			const Namespace ns = resolve(bindings, list.substr(0, end));
			if (ns != Namespace::Spreadsheet && ns != Namespace::Relationships) return false;
			any = true;
			list.remove_prefix(end);
		}
		return any;
	}

	void start(const XML_Char* raw_name, const XML_Char** attributes) {
		++depth;
		if (skip_from != 0) return;
		declare(attributes);
		const auto [prefix, local] = split_name(raw_name);
		const XmlName name{resolve(bindings, prefix), local};
		const Attributes attrs(attributes, bindings);
		const bool in_alternatives = !alternatives.empty() && alternatives.back().depth + 1 == depth;
		if (in_alternatives) {
			// Only Choice and Fallback belong here; the first that may be read is.
			auto& open = alternatives.back();
			const bool take = !open.taken && name.ns == Namespace::Compatibility &&
			                  ((name.local == "Choice" && understood(attrs.get("Requires"))) || name.local == "Fallback");
			if (!take) return skip();
			open.taken = true;
			transparent.push_back(depth);
			return;
		}
		if (name.ns == Namespace::Compatibility && name.local == "AlternateContent") {
			alternatives.push_back({depth, false});
			transparent.push_back(depth);
			return;
		}
		if (name.ns == Namespace::Compatibility || name.ns == Namespace::Other ||
		    (name.ns == Namespace::Spreadsheet && name.local == "extLst")) {
			return skip();
		}
		handler->start(name, attrs);
	}

	void end(const XML_Char* raw_name) {
		const std::size_t closing = depth--;
		if (skip_from != 0) {
			if (closing == skip_from) {
				skip_from = 0;
				unbind(closing);
			}
			return;
		}
		if (!transparent.empty() && transparent.back() == closing) {
			transparent.pop_back();
			if (!alternatives.empty() && alternatives.back().depth == closing) alternatives.pop_back();
		} else {
			const auto [prefix, local] = split_name(raw_name);
			handler->end(XmlName{resolve(bindings, prefix), local});
		}
		unbind(closing);
	}

	void skip() { skip_from = depth; }

	void unbind(std::size_t closing) {
		while (!bindings.empty() && bindings.back().depth == closing) bindings.pop_back();
	}

	static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
		auto* self = static_cast<Impl*>(data);
		self->event = true;
		self->start(name, attributes);
		if (self->handler->failure() != nullptr) XML_StopParser(self->parser, XML_FALSE);
	}
	static void on_end(void* data, const XML_Char* name) {
		auto* self = static_cast<Impl*>(data);
		self->event = true;
		self->end(name);
		if (self->handler->failure() != nullptr) XML_StopParser(self->parser, XML_FALSE);
	}
	static void on_text(void* data, const XML_Char* text, int length) {
		auto* self = static_cast<Impl*>(data);
		self->event = true;
		if (self->skip_from != 0) return;
		self->handler->text(std::string_view(text, static_cast<std::size_t>(length)));
	}
};

SaxParser::SaxParser(SaxHandler& handler) : impl_(std::make_unique<Impl>()) {
	impl_->parser = XML_ParserCreate("UTF-8");
	impl_->handler = &handler;
	XML_SetUserData(impl_->parser, impl_.get());
	XML_SetElementHandler(impl_->parser, &Impl::on_start, &Impl::on_end);
	XML_SetCharacterDataHandler(impl_->parser, &Impl::on_text);
}

SaxParser::~SaxParser() {
	if (impl_->parser != nullptr) XML_ParserFree(impl_->parser);
}

Status SaxParser::feed(std::string_view piece, bool last) {
	if (impl_->parser == nullptr) return spreadsheet("out of memory while reading the workbook");
	impl_->event = false;
	const auto status =
	    XML_Parse(impl_->parser, piece.data(), static_cast<int>(piece.size()), last ? XML_TRUE : XML_FALSE);
	if (const Error* failure = impl_->handler->failure()) return fail(*failure);
	impl_->quiet = impl_->event ? 0 : impl_->quiet + piece.size();
	if (impl_->quiet > kMaxQuietBytes) {
		return spreadsheet("the workbook's XML holds a single tag or comment of more than 4 MiB, more than this "
		                   "reader accepts");
	}
	if (status == XML_STATUS_ERROR) {
		return spreadsheet(std::string("the workbook's XML is damaged (") +
		                   XML_ErrorString(XML_GetErrorCode(impl_->parser)) + ")");
	}
	return {};
}

Status parse_document(std::string_view document, SaxHandler& handler) {
	SaxParser parser(handler);
	constexpr std::size_t kPiece = 1 << 20; // expat takes an int length
	while (document.size() > kPiece) {
		MV_RETURN_IF_ERROR(parser.feed(document.substr(0, kPiece), false));
		document.remove_prefix(kPiece);
	}
	return parser.feed(document, true);
}

} // namespace murvanto::data::xlsx
