// The engine's catalog answers more than the tables of a query: some of its
// functions and views list the files and folders of the machine (the work
// database's path, the data and home folders, the spill folder, the files
// it has read). External access off keeps a query from reading files, not
// from reading those names, so a query that calls them is refused before it
// runs. The query is read as the engine parses it, and so is each query it
// runs through query(); only where the engine cannot lay a query out (a PIVOT
// whose values it must first look up, a syntax error) are the bare words of
// the text read instead.
#include <algorithm>
#include <array>
#include <vector>

#include "common/json/text.hpp"
#include "common/text.hpp"
#include "data/db/database.hpp"
#include "data/workspace/query.hpp"

namespace murvanto::data::workspace {
namespace {

// Functions, by their name in any schema. What each shows: the databases'
// files; the extensions' folder (in the home folder; with external access
// off, the error that refuses it names the folder); the files the engine has
// read; the settings (home, spill, secret, extension and allowed folders and
// paths), all or one of them; the secrets' storage; the spill files; the
// engine's log, which records what it opens, and the switch that turns the
// log on (which the locked configuration does not hold back); SQL handed
// over already parsed, which no check of a query's text could see.
constexpr std::array<std::string_view, 12> kPathFunctions = {
    "duckdb_databases",       "duckdb_extensions", "duckdb_external_file_cache", "duckdb_settings",
    "current_setting",        "duckdb_secrets",    "duckdb_temporary_files",     "duckdb_logs",
    "duckdb_logs_parsed",     "enable_logging",    "json_execute_serialized_sql", "pragma_database_list",
};

// Views over the same functions, by their table name.
constexpr std::array<std::string_view, 4> kPathViews = {"duckdb_databases", "pragma_database_list", "pg_settings",
                                                        "duckdb_logs"};

// The functions that run another query, given as its text or as the names
// of the tables it reads: that text is checked in turn, and a text the
// check cannot know before the query runs is refused.
constexpr std::string_view kQueryText = "query";
constexpr std::string_view kQueryTables = "query_table";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
	return std::find(names.begin(), names.end(), name) != names.end();
}

std::string refusal(std::string_view name) {
	return std::string(kPathReadStart) + std::string(name) + std::string(kPathReadEnd);
}

const std::string* text_member(const Json& object, const char* key) {
	auto found = object.find(key);
	return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool is_alias(std::string_view name, const std::vector<std::string>& aliases) {
	return std::any_of(aliases.begin(), aliases.end(), [&](const std::string& alias) { return same_alias(alias, name); });
}

// A table the query names bare reads the chosen table of that alias when
// there is one: the alias hides the catalog's view of the same name.
bool path_view(std::string_view name, bool qualified, const std::vector<std::string>& aliases) {
	return listed(kPathViews, ascii_lower(name)) && (qualified || !is_alias(name, aliases));
}

// The texts an argument stands for when the query itself fixes them: a
// string, strings joined by || or concat(), a list of such.
std::optional<std::vector<std::string>> constant_texts(const Json& node) {
	const std::string* kind = text_member(node, "class");
	if (!kind) return std::nullopt;
	if (*kind == "CONSTANT") {
		auto value = node.find("value");
		if (value == node.end() || !value->is_object()) return std::nullopt;
		auto text = value->find("value");
		if (text == value->end() || !text->is_string()) return std::nullopt;
		return std::vector<std::string>{text->get<std::string>()};
	}
	const std::string* function = text_member(node, "function_name");
	auto children = node.find("children");
	if (*kind != "FUNCTION" || !function || children == node.end() || !children->is_array()) return std::nullopt;
	const std::string name = ascii_lower(*function);
	const bool joined = name == "||" || name == "concat";
	if (!joined && name != "list_value") return std::nullopt;
	std::vector<std::string> out;
	std::string whole;
	for (const auto& child : *children) {
		auto texts = constant_texts(child);
		if (!texts || (joined && texts->size() != 1)) return std::nullopt;
		if (joined) whole += texts->front();
		else out.insert(out.end(), texts->begin(), texts->end());
	}
	if (joined) out.push_back(std::move(whole));
	return out;
}

const Json* first_child(const Json& function) {
	auto children = function.find("children");
	if (children == function.end() || !children->is_array() || children->empty()) return nullptr;
	return &children->front();
}

// The first listed function or view anywhere in the parsed query, adding the
// texts that query() runs to `later`. Walked without recursion: a query
// nests as deep as the engine lets it.
std::optional<std::string> named_in_tree(const Json& tree, const std::vector<std::string>& aliases,
                                         std::vector<std::string>& later) {
	std::vector<const Json*> pending{&tree};
	while (!pending.empty()) {
		const Json* node = pending.back();
		pending.pop_back();
		if (node->is_object()) {
			const std::string* kind = text_member(*node, "class");
			const std::string* function = text_member(*node, "function_name");
			if (kind && *kind == "FUNCTION" && function) {
				const std::string name = ascii_lower(*function);
				if (listed(kPathFunctions, name)) return name;
				if (name == kQueryText || name == kQueryTables) {
					const Json* argument = first_child(*node);
					auto texts = argument ? constant_texts(*argument) : std::nullopt;
					if (!texts) return name;
					for (auto& text : *texts) {
						if (name == kQueryText) {
							later.push_back(std::move(text));
						} else {
							// A name with its schema or database before it.
							const auto dot = text.rfind('.');
							const std::string table = dot == std::string::npos ? text : text.substr(dot + 1);
							if (path_view(table, dot != std::string::npos, aliases)) return ascii_lower(table);
						}
					}
				}
			}
			const std::string* type = text_member(*node, "type");
			const std::string* table = text_member(*node, "table_name");
			if (type && *type == "BASE_TABLE" && table) {
				const std::string* schema = text_member(*node, "schema_name");
				const std::string* catalog = text_member(*node, "catalog_name");
				const bool qualified = (schema && !schema->empty()) || (catalog && !catalog->empty());
				if (path_view(*table, qualified, aliases)) return ascii_lower(*table);
			}
		}
		if (node->is_structured()) {
			for (const auto& child : *node) pending.push_back(&child);
		}
	}
	return std::nullopt;
}

// The first listed name among the words of the text, quoted or not, in a
// string or a comment or not: where the query's layout is unknown, any
// mention counts.
std::optional<std::string> named_in_words(std::string_view text) {
	const auto word_char = [](char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
	};
	std::size_t at = 0;
	while (at < text.size()) {
		if (!word_char(text[at])) {
			++at;
			continue;
		}
		std::size_t end = at;
		while (end < text.size() && word_char(text[end])) ++end;
		const std::string word = ascii_lower(text.substr(at, end - at));
		if (listed(kPathFunctions, word) || listed(kPathViews, word) || word == kQueryText || word == kQueryTables) {
			return word;
		}
		at = end;
	}
	return std::nullopt;
}

} // namespace

Status refuse_path_reads(std::string_view normalized, const std::vector<std::string>& aliases) {
	db::Config config;
	config.memory_limit = "64MB";
	config.threads = 1;
	config.enable_external_access = false;
	MV_ASSIGN_OR_RETURN(auto database, db::Database::open(":memory:", config));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	std::vector<std::string> texts{std::string(normalized)};
	while (!texts.empty()) {
		const std::string sql = std::move(texts.back());
		texts.pop_back();
		MV_ASSIGN_OR_RETURN(db::QueryResult parsed, connection->query("SELECT json_serialize_sql(CAST(? AS VARCHAR))", {db::Value(sql)}));
		const auto text = parsed.scalar().as_text();
		const Json tree = text ? Json::parse(*text, nullptr, /*allow_exceptions=*/false) : Json();
		const bool laid_out = tree.is_object() && tree.value("error", true) == false;
		const auto named = laid_out ? named_in_tree(tree, aliases, texts) : named_in_words(sql);
		if (named) return fail(refusal(*named));
	}
	return {};
}

} // namespace murvanto::data::workspace
