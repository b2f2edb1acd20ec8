#pragma once
// A thin streaming (SAX) XML parser over expat that resolves namespaces the
// way a package's parts declare them. Elements reach the handler with the
// namespace they belong to, whatever prefix the writer chose ("x:row" and
// "row" under the same default namespace are the same element); attributes
// are looked up by namespace too.
//
// Extensions never reach the handler: an element of a namespace this reader
// does not know (x14:workbookPr, written after the real workbookPr, repeats
// its name with other meanings) is skipped with all it holds, and so is an
// extension list; of an mc:AlternateContent only the branch a reader of the
// base format takes is read (the first Choice whose required namespaces are
// all known, else the Fallback), as if it stood in the content's place.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data::xlsx {

enum class Namespace : std::uint8_t {
	None,          // no namespace: unprefixed attributes, parts that declare none
	Spreadsheet,   // SpreadsheetML, transitional or strict
	Relationships, // the relationship attributes of the office document (r:id), transitional or strict
	Package,       // the package's relationship parts (.rels)
	Compatibility, // markup compatibility (mc:), consumed by the parser
	Other,
};

struct XmlName {
	Namespace ns = Namespace::None;
	std::string_view local;
	// A part that declares no namespace at all (some hand-written packages)
	// is read as if it declared the one its handler expects.
	bool is(Namespace in, std::string_view name) const {
		return (ns == in || ns == Namespace::None) && local == name;
	}
};

struct NamespaceBinding {
	std::string prefix; // empty for the default namespace
	Namespace ns;
	std::size_t depth;  // of the element that declared it
};

class Attributes {
public:
	Attributes(const char** attributes, const std::vector<NamespaceBinding>& bindings)
	    : attributes_(attributes), bindings_(bindings) {}
	// The value of the attribute `local` written without a prefix, or null.
	const char* get(std::string_view local) const;
	// The value of the attribute `local` of namespace `ns`, or null.
	const char* get(Namespace ns, std::string_view local) const;

private:
	const char** attributes_;
	const std::vector<NamespaceBinding>& bindings_;
};

class SaxHandler {
public:
	virtual ~SaxHandler() = default;
	virtual void start(const XmlName& name, const Attributes& attributes) = 0;
	virtual void end(const XmlName& name) = 0;
	virtual void text(std::string_view) {}
	// A failure the handler found (a bad cell reference...); stops the parse.
	virtual const Error* failure() const { return nullptr; }
};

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
