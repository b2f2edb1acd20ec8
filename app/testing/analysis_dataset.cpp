/*
 * Builds a fixed CSV text, writes it to disk and opens it through an AppService, so that tests get
 * a live session over known values. A failed open or session lookup is thrown as an exception, so
 * a returned OpenedDataset has its service, session and info filled in.
 */
#include "app/testing/analysis_dataset.hpp"

#include <fstream>
#include <stdexcept>

#include "app/service/open_dataset.hpp"

namespace murvanto::app::testing {

namespace fs = std::filesystem;

std::string analysis_csv() {
	std::string text = "id,price,city,day,flag,notes,tags\n";
	const char* cities[] = {"Zanzibar", "Ouagadougou", "Reikiavik"};
	for (int i = 1; i <= 150; ++i) {
		// Row 1 gives month 2, hence 1,1.25,Ouagadougou,2024-02-15,true; the quotes below keep the
		// comma inside one tags field.
		const int month = 1 + i % 12;
		text += std::to_string(i) + "," + std::to_string(i) + ".25," + cities[i % 3] + ",2024-" +
		        (month < 10 ? "0" : "") + std::to_string(month) + "-15," + (i % 2 ? "true" : "false") +
		        ",nota secreta " + std::to_string(i) + ",\"[rojizo, azulado]\"\n";
	}
	return text;
}

std::vector<std::string> analysis_cell_values() {
	// The last two are fragments: 2024-0 matches months 01 to 09, and .25 ends every price.
	return {"Zanzibar", "Ouagadougou", "Reikiavik", "nota secreta", "rojizo", "azulado", "2024-0", ".25"};
}

OpenedDataset open_analysis_dataset(const fs::path& folder) {
	fs::create_directories(folder / "projects");
	fs::create_directories(folder / "data");
	const fs::path csv = folder / "data" / "encuesta.csv";
	std::ofstream(csv, std::ios::binary | std::ios::trunc) << analysis_csv();
	OpenedDataset out;
	out.service = std::make_shared<AppService>(folder / "projects");
	auto info = out.service->open_with_progress(csv.string(), std::nullopt, silent_progress());
	if (!info) throw std::runtime_error(info.error().message);
	out.info = *info;
	auto session = out.service->session(info->id);
	if (!session) throw std::runtime_error(session.error().message);
	out.session = *session;
	return out;
}

} // namespace murvanto::app::testing
