// The rules of a dataset's definition set, and their save, list and delete
// through the engine on a real job store file.
#include <gtest/gtest.h>

#include "enrichment/engine/definitions.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment {
namespace {

using testing::TempDir;

Definition def(std::string id, std::vector<std::string> inputs = {"titulo"}, std::vector<std::string> depends = {},
               std::string prompt = "Resume {{titulo}}") {
	Definition definition;
	definition.id = id;
	definition.name = id;
	definition.provider = "gemini";
	definition.model = "gemini-3.8-flash";
	definition.prompt = std::move(prompt);
	definition.input_columns = std::move(inputs);
	definition.output_column = id + "_out";
	definition.output_kind = "text";
	definition.depends_on = std::move(depends);
	return definition;
}

DefinitionMap map_of(std::vector<Definition> definitions) { return job_store::defs(std::move(definitions)); }

std::string failure_of(const DefinitionMap& definitions) {
	Status status = validate_definitions(definitions);
	return status ? std::string() : status.error().text();
}

TEST(ValidateDefinitions, OneDefinitionRules) {
	auto with = [](auto change) {
		Definition definition = def("a");
		change(definition);
		return definition;
	};
	const std::pair<Definition, std::string> cases[] = {
	    {def("a"), ""},
	    {with([](Definition& d) { d.id = " "; }), ""},
	    {with([](Definition& d) { d.id = ""; }), "Faltan ID, salida, prompt o modelo"},
	    {with([](Definition& d) { d.output_column = ""; }), "Faltan ID, salida, prompt o modelo"},
	    {with([](Definition& d) { d.model = ""; }), "Faltan ID, salida, prompt o modelo"},
	    {with([](Definition& d) { d.prompt = " \t\u00a0"; }), "Faltan ID, salida, prompt o modelo"},
	    {with([](Definition& d) { d.output_kind = "integer"; }), "Tipo de salida desconocido: integer"},
	    {with([](Definition& d) { d.provider = "brisq"; }), "Configura Choice, Score o Tarq para usar Brisq."},
	    {with([](Definition& d) { d.prompt = "{{ titulo }}"; }), ""},
	    {with([](Definition& d) { d.prompt = "Resume {{titulo"; }), "Referencia de columna sin cerrar"},
	    {with([](Definition& d) { d.prompt = "Resume {{Titulo}}"; }), "Columna no autorizada en prompt: Titulo"},
	    {with([](Definition& d) { d.prompt = "{{titulo}} y {{ otro }}"; }), "Columna no autorizada en prompt:  otro "},
	    {with([](Definition& d) { d.prompt = "}} suelto {{titulo}}"; }), ""},
	    {with([](Definition& d) { d.input_columns = {"a_out"}; d.prompt = "x"; }), "Declara a como dependencia de a"},
	    {with([](Definition& d) { d.input_columns = {"a_out"}; d.depends_on = {"a"}; d.prompt = "x"; }),
	     "Ciclo de dependencias en a"},
	    {with([](Definition& d) { d.depends_on = {"nadie"}; }), "Dependencia inexistente: nadie"},
	};
	for (const auto& [definition, message] : cases) {
		EXPECT_EQ(failure_of(map_of({definition})), message) << definition.id << " " << definition.prompt;
	}
	EXPECT_EQ(failure_of({}), "");
}

TEST(ValidateDefinitions, SetRules) {
	Definition first = def("a");
	Definition second = def("b");
	second.output_column = first.output_column;
	EXPECT_EQ(failure_of(map_of({first, second})), "Dos enriquecimientos no pueden escribir la misma columna");

	Definition consumer = def("c", {"p_out"}, {}, "Usa {{p_out}}");
	EXPECT_EQ(failure_of(map_of({def("p"), consumer})), "Declara p como dependencia de c");
	consumer.depends_on = {"p"};
	EXPECT_EQ(failure_of(map_of({def("p"), consumer})), "");

	Definition x = def("x", {"titulo"}, {"y"});
	Definition y = def("y", {"titulo"}, {"x"});
	EXPECT_EQ(failure_of(map_of({y, x})), "Ciclo de dependencias en x");
}

TEST(Closures, DependantsAndPrerequisites) {
	DefinitionMap definitions =
	    map_of({def("a"), def("b", {"titulo"}, {"a"}), def("c", {"titulo"}, {"b"}), def("d", {"titulo"}, {"a", "c"}),
	            def("e")});
	EXPECT_EQ(dependants_closure({"a"}, definitions), (std::set<std::string>{"a", "b", "c", "d"}));
	EXPECT_EQ(dependants_closure({"c"}, definitions), (std::set<std::string>{"c", "d"}));
	EXPECT_EQ(dependants_closure({"e"}, definitions), (std::set<std::string>{"e"}));
	EXPECT_EQ(prerequisites_closure({"d"}, definitions), (std::set<std::string>{"a", "b", "c", "d"}));
	EXPECT_EQ(prerequisites_closure({"b", "e"}, definitions), (std::set<std::string>{"a", "b", "e"}));
	EXPECT_EQ(prerequisites_closure({}, definitions), (std::set<std::string>{}));
}

class EngineDefinitions : public ::testing::Test {
protected:
	void SetUp() override {
		auto opened = testing::open_engine(dir.path() / "ds.jobs.sqlite");
		ASSERT_TRUE(opened) << opened.error().text();
		engine = *opened;
	}

	void put(const std::string& row, const std::string& id, CellState state) {
		auto guard = engine->store.lock();
		ASSERT_TRUE(guard);
		Cell cell = Cell::fresh(CellKey{row, id});
		cell.state = state;
		cell.value = Json("v");
		ASSERT_TRUE(job_store::put_cell(guard->connection(), cell));
	}
	Cell cell(const std::string& row, const std::string& id) {
		auto guard = engine->store.lock();
		EXPECT_TRUE(guard);
		auto read = job_store::get_cell(guard->connection(), CellKey{row, id});
		EXPECT_TRUE(read);
		return *read;
	}
	size_t versions() {
		auto guard = engine->store.lock();
		EXPECT_TRUE(guard);
		auto bodies = job_store::list_bodies(guard->connection(), "definition_versions");
		EXPECT_TRUE(bodies);
		return bodies->size();
	}
	std::vector<Definition> listed() {
		auto list = engine->list_definitions();
		EXPECT_TRUE(list) << list.error().text();
		return list ? *list : std::vector<Definition>{};
	}

	TempDir dir;
	std::shared_ptr<Engine> engine;
};

TEST_F(EngineDefinitions, RevisionsCountSavesAndMarkCellsStale) {
	EXPECT_TRUE(listed().empty());
	Definition first = def("a");
	first.revision = 41;
	ASSERT_TRUE(engine->save_definition(first));
	ASSERT_EQ(listed().size(), 1u);
	EXPECT_EQ(listed()[0].revision, 1u);
	EXPECT_EQ(versions(), 1u);
	put("ds:1", "a", CellState::Succeeded);
	ASSERT_TRUE(engine->save_definition(first));
	EXPECT_EQ(listed()[0].revision, 2u);
	EXPECT_EQ(versions(), 2u);
	Cell stale = cell("ds:1", "a");
	EXPECT_EQ(stale.state, CellState::Stale);
	EXPECT_EQ(stale.generation, 1u);
	EXPECT_EQ(stale.value, Json("v"));
}

TEST_F(EngineDefinitions, SavingAProducerMakesItsConsumersStale) {
	ASSERT_TRUE(engine->save_definition(def("p")));
	Definition consumer = def("c", {"p_out"}, {}, "Usa {{p_out}}");
	auto refused = engine->save_definition(consumer);
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), "Declara p como dependencia de c");
	EXPECT_EQ(listed().size(), 1u);
	consumer.depends_on = {"p"};
	ASSERT_TRUE(engine->save_definition(consumer));
	put("ds:1", "c", CellState::Succeeded);
	put("ds:2", "p", CellState::Failed);
	ASSERT_TRUE(engine->save_definition(def("p")));
	EXPECT_EQ(cell("ds:1", "c").state, CellState::Stale);
	EXPECT_EQ(cell("ds:2", "p").state, CellState::Stale);
}

TEST_F(EngineDefinitions, OutputColumnIsFixedAndFailedSavesWriteNothing) {
	ASSERT_TRUE(engine->save_definition(def("a")));
	Definition moved = def("a");
	moved.output_column = "otra";
	auto refused = engine->save_definition(moved);
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), "No se puede cambiar el ID de salida de una definición existente");
	Definition invalid = def("a");
	invalid.prompt = "{{nada}}";
	EXPECT_FALSE(engine->save_definition(invalid));
	EXPECT_EQ(listed()[0].revision, 1u);
	EXPECT_EQ(versions(), 1u);
}

TEST_F(EngineDefinitions, DeleteRefusesWhileOthersDependAndKeepsCells) {
	ASSERT_TRUE(engine->save_definition(def("p")));
	ASSERT_TRUE(engine->save_definition(def("c", {"p_out"}, {"p"}, "x")));
	put("ds:1", "p", CellState::Succeeded);
	auto refused = engine->delete_definition("p");
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), "Elimina primero las definiciones dependientes");
	ASSERT_TRUE(engine->delete_definition("c"));
	ASSERT_TRUE(engine->delete_definition("p"));
	EXPECT_TRUE(listed().empty());
	Cell kept = cell("ds:1", "p");
	EXPECT_EQ(kept.state, CellState::Stale);
	EXPECT_EQ(kept.value, Json("v"));
	EXPECT_EQ(versions(), 2u);
	EXPECT_TRUE(engine->delete_definition("nunca"));
}

TEST_F(EngineDefinitions, ListingIsInByteOrderOfIds) {
	for (const char* id : {"b", "B", "a"}) ASSERT_TRUE(engine->save_definition(def(id)));
	std::vector<std::string> ids;
	for (const auto& definition : listed()) ids.push_back(definition.id);
	EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b"}));
}

} // namespace
} // namespace murvanto::enrichment
