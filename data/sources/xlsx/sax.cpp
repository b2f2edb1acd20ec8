#include "data/sources/xlsx/sax.hpp"

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "data/sources/xlsx/errors.hpp"

namespace murvanto::data::xlsx {

std::string_view local_name(const char* name) {
	std::string_view whole(name);
	const auto colon = whole.rfind(':');
	return colon == std::string_view::npos ? whole : whole.substr(colon + 1);
}

const char* attribute(const char** attributes, std::string_view name) {
	for (const char** at = attributes; *at != nullptr; at += 2) {
		if (local_name(at[0]) == name) return at[1];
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

	static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
		auto* self = static_cast<Impl*>(data);
		self->event = true;
		self->handler->start(local_name(name), attributes);
		if (self->handler->failure() != nullptr) XML_StopParser(self->parser, XML_FALSE);
	}
	static void on_end(void* data, const XML_Char* name) {
		auto* self = static_cast<Impl*>(data);
		self->event = true;
		self->handler->end(local_name(name));
		if (self->handler->failure() != nullptr) XML_StopParser(self->parser, XML_FALSE);
	}
	static void on_text(void* data, const XML_Char* text, int length) {
		auto* self = static_cast<Impl*>(data);
		self->event = true;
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
