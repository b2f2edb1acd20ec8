#include "data/sources/spss.hpp"

namespace murvanto::data {

// The SPSS reader is not part of this build yet; a .sav file is refused with
// one plain sentence.
namespace {
constexpr const char* kSpssUnavailable = "SAV files cannot be opened yet";
}

Status stage_spss(db::Connection&, const std::filesystem::path&) { return fail(kSpssUnavailable); }

Status attach_spss_metadata(db::Connection&, const std::filesystem::path&, std::vector<Column>&) {
	return fail(kSpssUnavailable);
}

} // namespace murvanto::data
