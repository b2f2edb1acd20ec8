// An edited source file opens as a new dataset: the projects of its earlier
// version are set aside and carried over (view, column types, result and
// formula columns, the enrichment definitions), and the earlier dataset is
// remembered for the session, which takes its enrichment work over. What is
// carried is recorded in the dataset's database before any project copy is
// set aside, and the record gives up the project only once it is carried:
// an opening ended at any point (a kill, the window closed) leaves either
// the copies as they were or the record, from which the next opening
// carries the project over again. The record lives in this dataset's own
// database, which an opening of the file edited once more never reads: that
// opening finds the projects set aside instead, and names every earlier
// dataset, newest first, for its session to take the enrichment work from
// the last one that holds it.
#include "data/store/store.hpp"

#include <algorithm>
#include <map>

#include "common/crash_points.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "data/project/saved_view.hpp"
#include "data/sources/meta.hpp"
#include "data/store/typed_revision.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

// Whether a project kept aside for naming another source signature was
// written for an earlier state of this very data file: the same file (and
// sheet, and remote address) whose modification time or remote identity has
// moved since. A project that names another file, or this file as it still
// is (its modification time unchanged), no longer matches because the
// project itself changed.
bool data_file_changed(const SourceSignature& recorded, const SourceSignature& now) {
	return recorded.path == now.path && recorded.sheet == now.sheet &&
	       (recorded.modified_ns != now.modified_ns || recorded.remote != now.remote);
}

// A project file as the notice names it: by its file name, without the
// folders (the storage folder is the program's own business).
std::string shown_name(const fs::path& path) { return utf8_lossy(path.filename().native()); }

// What the notice says of one copy set aside, by the name it is kept under.
std::string kept_aside_sentence(const KeptAside& entry, const SourceSignature& signature) {
	const std::string original = shown_name(entry.original);
	const std::string aside = shown_name(entry.kept);
	if (entry.earlier) {
		if (data_file_changed(entry.earlier->source, signature)) {
			return "El archivo de datos cambió desde que se guardó su proyecto " + original +
			       "; el proyecto anterior se conserva como " + aside + ".";
		}
		return "El proyecto " + original + " no coincide con el archivo de datos; el proyecto anterior "
		       "se conserva como " + aside + ".";
	}
	// A reason that names the file names it the same way.
	std::string reason = entry.reason;
	const std::string full = utf8_lossy(entry.original.native());
	for (auto at = reason.find(full); !full.empty() && at != std::string::npos; at = reason.find(full, at)) {
		reason.replace(at, full.size(), original);
		at += original.size();
	}
	return "No se pudo usar el archivo de proyecto " + original + " (" + reason + "); se conserva como " + aside +
	       " y el archivo se abrió con los ajustes predeterminados.";
}

// The notice's sentence on each copy set aside, by the copy's own path: a
// record of them outlives the opening that wrote it, and one whose copy is
// still in place is said afresh by the next.
using KeptSentences = std::vector<std::pair<std::string, std::string>>;

void add_kept(KeptSentences& sentences, const std::vector<KeptAside>& copies, const SourceSignature& signature) {
	for (const KeptAside& copy : copies) sentences.emplace_back(copy.original.native(), kept_aside_sentence(copy, signature));
}

std::string notice_of(const KeptSentences& sentences) {
	std::string notice;
	for (const auto& [original, sentence] : sentences) notice += (notice.empty() ? "" : " ") + sentence;
	return notice;
}

Json kept_value(const KeptSentences& sentences) {
	Json out = Json::array();
	for (const auto& [original, sentence] : sentences) out.push_back(Json{{"original", original}, {"sentence", sentence}});
	return out;
}

// The recorded sentences of copies no longer in place: those set aside.
KeptSentences recorded_kept(const Json& record, const std::vector<KeptAside>& in_place) {
	KeptSentences out;
	auto kept = record.find("keptAside");
	if (kept == record.end() || !kept->is_array()) return out;
	for (const Json& item : *kept) {
		if (!item.is_object() || !item.contains("original") || !item["original"].is_string() ||
		    !item.contains("sentence") || !item["sentence"].is_string())
			continue;
		const std::string original = item["original"].get<std::string>();
		bool still_there = false;
		for (const KeptAside& copy : in_place) still_there = still_there || copy.original.native() == original;
		if (!still_there) out.emplace_back(original, item["sentence"].get<std::string>());
	}
	return out;
}

// The output columns the earlier project's copy of the enrichment
// definitions names; a result column no definition writes is not carried.
std::vector<std::string> written_by_definitions(const Json& enrichments) {
	std::vector<std::string> out;
	if (!enrichments.is_array()) return out;
	for (const Json& definition : enrichments) {
		if (!definition.is_object()) continue;
		auto output = definition.find("outputColumn");
		if (output != definition.end() && output->is_string()) out.push_back(output->get<std::string>());
	}
	return out;
}

// One thing the notice says was carried over, and whether it reads as one
// (the verb agrees with it when it is the only one).
struct Carried {
	std::string text;
	bool singular;
};

Carried count_of(std::size_t count, const char* one, const char* many) {
	return {std::to_string(count) + " " + (count == 1 ? one : many), count == 1};
}

// "Se recuperaron la vista y los tipos de columna.": a list takes the plural,
// and so does a single thing that is itself plural; one thing alone the
// singular ("Se recuperó la vista.").
std::string recovered_sentence(const std::vector<Carried>& carried) {
	const bool singular = carried.size() == 1 && carried.front().singular;
	std::string sentence = singular ? "Se recuperó " : "Se recuperaron ";
	for (std::size_t idx = 0; idx < carried.size(); ++idx) {
		if (idx > 0) sentence += idx + 1 == carried.size() ? " y " : ", ";
		sentence += carried[idx].text;
	}
	return sentence + ".";
}

Json dataset_value(const DataStore::EarlierDataset& dataset) {
	Json value = Json::object();
	value["id"] = dataset.dataset_id;
	value["revisions"] = dataset.revisions;
	return value;
}

// The newest earlier dataset by its id and revisions, the ones before it
// under "before", newest first.
Json record_of(const std::vector<DataStore::EarlierDataset>& chain) {
	Json record = dataset_value(chain.front());
	Json before = Json::array();
	for (std::size_t idx = 1; idx < chain.size(); ++idx) before.push_back(dataset_value(chain[idx]));
	record["before"] = std::move(before);
	return record;
}

// Answers stored for the earlier version were fingerprinted at its
// revision: the base one, in either of its two forms, with its column types.
DataStore::EarlierDataset earlier_dataset_of(const ProjectFile& earlier) {
	const std::string digest = earlier.source.digest();
	return DataStore::EarlierDataset{
	    earlier.dataset_id,
	    {typed_revision(digest, earlier.type_revision, earlier.column_types),
	     typed_revision(sha256_hex(digest + ":csv-exact-integers-v2"), earlier.type_revision, earlier.column_types)}};
}

// One earlier dataset a record names; none when it does not read.
std::optional<DataStore::EarlierDataset> recorded_dataset(const Json& record) {
	if (!record.is_object() || !record.contains("id") || !record["id"].is_string() || !record.contains("revisions") ||
	    !record["revisions"].is_array())
		return std::nullopt;
	DataStore::EarlierDataset recalled{record["id"].get<std::string>(), {}};
	for (const Json& revision : record["revisions"]) {
		if (!revision.is_string()) return std::nullopt;
		recalled.revisions.push_back(revision.get<std::string>());
	}
	return recalled;
}

// Every earlier dataset a record names, newest first; a record that does
// not read names none, and one of the older entries that does not read
// ends the list there.
std::vector<DataStore::EarlierDataset> recorded_datasets(const Json& record) {
	std::vector<DataStore::EarlierDataset> chain;
	auto newest = recorded_dataset(record);
	if (!newest) return chain;
	chain.push_back(std::move(*newest));
	auto before = record.find("before");
	if (before == record.end() || !before->is_array()) return chain;
	for (const Json& item : *before) {
		auto dataset = recorded_dataset(item);
		if (!dataset) break;
		chain.push_back(std::move(*dataset));
	}
	return chain;
}

void add_dataset(std::vector<DataStore::EarlierDataset>& chain, DataStore::EarlierDataset dataset) {
	for (const auto& known : chain) {
		if (known.dataset_id == dataset.dataset_id) return;
	}
	chain.push_back(std::move(dataset));
}

} // namespace

Result<std::optional<DataStore::EarlierProject>> DataStore::keep_aside_projects(UnfinishedDatabase& unfinished) {
	MV_ASSIGN_OR_RETURN(std::vector<KeptAside> copies, dataset_project().unusable_copies());
	// A carry-over an earlier opening recorded and did not finish: its
	// project copy may be set aside already, and another still to set aside.
	std::optional<EarlierProject> earlier;
	KeptSentences recorded;
	std::vector<EarlierDataset> recorded_chain;
	if (auto text = store::get_meta(*connection_, kEarlierDatasetKey)) {
		const Json record = Json::parse(*text, nullptr, false);
		if (record.is_object() && record.contains("project")) {
			auto project = project_from_json(to_compact_json(record["project"]));
			if (project) {
				earlier = EarlierProject{std::move(*project), true};
				recorded = recorded_kept(record, copies);
				recorded_chain = recorded_datasets(record);
			}
		}
	}
	bool earlier_copy = false;
	for (const KeptAside& entry : copies) earlier_copy = earlier_copy || entry.earlier.has_value();
	// A copy in place that serves this dataset: its own project.
	bool own_copy = false;
	for (const fs::path& path : {dataset_project().active_path(), project_paths_.pending}) {
		std::error_code error;
		if (!fs::exists(path, error)) continue;
		bool unusable = false;
		for (const KeptAside& entry : copies) unusable = unusable || entry.original == path;
		own_copy = own_copy || !unusable;
	}
	// The projects earlier openings of this file set aside. An opening of an
	// earlier version ended after it set its project aside, or before its
	// session copied the enrichment work, leaves that work further back: the
	// projects set aside name the versions before. They are looked at only
	// when this opening carries a project over, or when it is the first of
	// its version and finds no project of its own (an opening ended before
	// it saved one leaves only the copies set aside).
	std::vector<KeptAside> aside;
	if (earlier || earlier_copy || (unfinished.created() && !own_copy)) {
		MV_ASSIGN_OR_RETURN(std::vector<KeptAside> kept, dataset_project().projects_kept_aside());
		for (KeptAside& entry : kept) {
			if (data_file_changed(entry.earlier->source, signature_)) aside.push_back(std::move(entry));
		}
	}
	// The newest project is carried over; a copy set aside before is said
	// where it lies when it is the one, since the opening that set it aside
	// never said so.
	const KeptAside* chosen_aside = nullptr;
	for (KeptAside& entry : copies) {
		if (!entry.earlier) continue;
		if (!earlier || entry.earlier->saved_at_ns > earlier->project.saved_at_ns) {
			const bool resumed = earlier && earlier->resumed;
			earlier = EarlierProject{*entry.earlier, resumed};
		}
	}
	for (const KeptAside& entry : aside) {
		if (!earlier || entry.earlier->saved_at_ns > earlier->project.saved_at_ns) {
			const bool resumed = earlier && earlier->resumed;
			earlier = EarlierProject{*entry.earlier, resumed};
			chosen_aside = &entry;
		}
	}
	// The earlier datasets, newest first: the carried project's first.
	std::vector<const ProjectFile*> found;
	if (earlier) found.push_back(&earlier->project);
	for (const KeptAside& entry : copies) {
		if (entry.earlier) found.push_back(&*entry.earlier);
	}
	for (const KeptAside& entry : aside) found.push_back(&*entry.earlier);
	std::stable_sort(found.begin(), found.end(),
	                 [](const ProjectFile* one, const ProjectFile* other) { return one->saved_at_ns > other->saved_at_ns; });
	std::vector<EarlierDataset> chain;
	for (const ProjectFile* project : found) add_dataset(chain, earlier_dataset_of(*project));
	for (EarlierDataset& dataset : recorded_chain) add_dataset(chain, std::move(dataset));

	auto said = [&] {
		KeptSentences sentences = recorded;
		if (chosen_aside) add_kept(sentences, {*chosen_aside}, signature_);
		add_kept(sentences, copies, signature_);
		return sentences;
	};
	KeptSentences sentences = said();
	auto record = [&]() -> Status {
		Json kept = record_of(earlier_datasets_);
		MV_ASSIGN_OR_RETURN(kept["project"], project_to_value(earlier->project));
		kept["keptAside"] = kept_value(sentences);
		return store::put_meta(*connection_, kEarlierDatasetKey, to_compact_json(kept));
	};
	if (earlier) {
		earlier_datasets_ = std::move(chain);
		// Kept from here on, whatever becomes of this opening: the record is
		// the only trace of the earlier project once its copy is set aside.
		MV_RETURN_IF_ERROR(unfinished.keep());
		MV_RETURN_IF_ERROR(record());
		crash_point("earlier project recorded");
	}
	MV_ASSIGN_OR_RETURN(const bool as_named, DatasetProject::keep_aside(copies));
	if (!as_named) {
		sentences = said();
		if (earlier) MV_RETURN_IF_ERROR(record());
	}
	if (!copies.empty()) crash_point("project copies kept aside");
	carry_notice_ = notice_of(sentences);
	add_notice(carry_notice_);
	return earlier;
}

Status DataStore::carry_over_earlier_project(const ProjectFile& earlier) {
	std::vector<Carried> carried;
	std::map<std::string, VariableKind> types;
	for (const auto& [id, kind] : earlier.column_types) {
		for (const auto& column : source_columns_) {
			if (column.id == id) types.emplace(id, kind);
		}
	}
	if (!types.empty()) {
		info_.type_overrides = std::move(types);
		type_revision_ = earlier.type_revision;
		MV_RETURN_IF_ERROR(apply_column_types());
		carried.push_back(Carried{"los tipos de columna", false});
	}

	// The result columns of the enrichment definitions come before the
	// formulas, which may read them. Their values are the session's to bring
	// over, once it has checked each answer against the edited rows.
	const std::vector<std::string> written = written_by_definitions(earlier.enrichments);
	// One registered already was carried by an earlier try of this opening.
	std::size_t results = 0;
	bool added = false;
	for (const Column& column : earlier.result_columns) {
		if (result_columns_.size() >= kMaxSavedResults) break;
		if (std::find(written.begin(), written.end(), column.id) == written.end()) continue;
		auto registered = register_result_column(column);
		if (!registered) continue;
		++results;
		added = added || *registered;
	}
	if (added) {
		MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, rebuild_views());
		(void)derived_columns;
		MV_RETURN_IF_ERROR(apply_column_types());
	}
	if (results > 0) carried.push_back(count_of(results, "columna de resultados", "columnas de resultados"));
	MV_ASSIGN_OR_RETURN(DroppedFormulas dropped, carry_over_formulas(earlier.derived_columns));
	if (!derived_.empty()) carried.push_back(count_of(derived_.size(), "columna calculada", "columnas calculadas"));

	// A view that no longer fits the columns is dropped; the rest of the
	// opening does not depend on this save, so its failure only loses it.
	const bool view_fits = !earlier.view.is_null() && validate_view(earlier.view);
	if (view_fits) carried.insert(carried.begin(), Carried{"la vista", true});
	Json enrichments = earlier.enrichments.is_array() ? earlier.enrichments : Json::array();
	if (view_fits || !carried.empty() || !enrichments.empty()) {
		SaveLine::Place turn = wait_for_earlier_saves();
		(void)dataset_project().save(dataset_project().current(view_fits ? earlier.view : Json(nullptr), enrichments));
	}

	std::string sentence;
	if (carried.empty()) {
		sentence = "No se recuperó nada de la vista, los tipos ni las columnas del proyecto anterior.";
	} else {
		sentence = recovered_sentence(carried);
	}
	auto name_dropped = [&](const std::vector<std::string>& names, const char* opening) {
		if (names.empty()) return;
		sentence += opening;
		for (std::size_t idx = 0; idx < names.size(); ++idx) {
			if (idx > 0) sentence += ", ";
			sentence += names[idx];
		}
		sentence += ".";
	};
	name_dropped(dropped.missing_columns, " Se quitaron las columnas calculadas que usan columnas que ya no existen: ");
	name_dropped(dropped.over_limit,
	             " Este archivo ya tiene 128 columnas calculadas; se quitaron las que superan el límite: ");
	add_notice(sentence);
	carry_notice_ += (carry_notice_.empty() ? "" : " ") + sentence;
	// Carried: the notice waits to be shown, and the record keeps only the
	// earlier dataset, whose enrichment work the session takes over.
	MV_RETURN_IF_ERROR(store::put_meta(*connection_, kUnshownNoticeKey, carry_notice_));
	MV_RETURN_IF_ERROR(store::put_meta(*connection_, kEarlierDatasetKey, to_compact_json(record_of(earlier_datasets_))));
	crash_point("earlier project carried");
	return {};
}

void DataStore::recall_earlier_dataset() {
	if (auto unshown = store::get_meta(*connection_, kUnshownNoticeKey)) add_notice(*unshown);
	auto text = store::get_meta(*connection_, kEarlierDatasetKey);
	if (!text) return;
	// A row that does not read leaves nothing to carry over.
	earlier_datasets_ = recorded_datasets(Json::parse(*text, nullptr, false));
}

Status DataStore::forget_earlier_dataset() {
	if (earlier_datasets_.empty()) return {};
	MV_RETURN_IF_ERROR(store::forget_meta(*connection_, kEarlierDatasetKey));
	earlier_datasets_.clear();
	return {};
}

Status DataStore::forget_shown_notice() { return store::forget_meta(*connection_, kUnshownNoticeKey); }

} // namespace murvanto::data
