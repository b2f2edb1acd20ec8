#pragma once
// A thin streaming (SAX) XML parser over expat. Element and attribute names
// reach the handler without their namespace prefix ("x:row" -> "row"): the
// parts of a workbook are told apart by local names only.
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace murvanto::data::xlsx {

class SaxHandler {
public:
	virtual ~SaxHandler() = default;
	// `attributes` alternates names and values and ends with a null pointer.
	virtual void start(std::string_view name, const char** attributes) = 0;
	virtual void end(std::string_view name) = 0;
	virtual void text(std::string_view) {}
	// A failure the handler found (a bad cell reference...); stops the parse.
	virtual const Error* failure() const { return nullptr; }
};

// The local name of an element or attribute.
std::string_view local_name(const char* name);
// The value of the attribute whose local name is `name`, or null.
const char* attribute(const char** attributes, std::string_view name);

class SaxParser {
public:
	explicit SaxParser(SaxHandler& handler);
	~SaxParser();
	SaxParser(const SaxParser&) = delete;
	SaxParser& operator=(const SaxParser&) = delete;
	// Feeds the next piece of the document; `last` on the final piece.
	Status feed(std::string_view piece, bool last);

private:
	struct Impl;
	std::unique_ptr<Impl> impl_;
};

// Parses a whole document held in memory.
Status parse_document(std::string_view document, SaxHandler& handler);

} // namespace murvanto::data::xlsx
