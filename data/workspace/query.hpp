#pragma once
// Query datasets, the SQL side: a query written by the user or the query
// assistant is checked, bound against empty tables of the chosen datasets'
// schemas, or run over Parquet copies of them in a private work database
// whose result becomes a new Parquet file. Running the user's SQL is the
// point; what keeps the rest of the machine safe is the database around it:
// external access off and its configuration locked before the query runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/records/types.hpp"

namespace murvanto::data::db {
class Connection;
}

namespace murvanto::data::workspace {

inline constexpr std::string_view kSingleQuery =
    "Escribe una única consulta SELECT o WITH, sin separadores ; internos.";
inline constexpr std::string_view kSelectOnly = "Solo se admiten consultas SELECT o WITH.";
inline constexpr std::string_view kSourceCount = "Selecciona entre 1 y 32 tablas.";
inline constexpr std::string_view kBadAliases =
    "Los alias deben ser únicos y contener letras, números o guiones bajos.";
inline constexpr std::string_view kResultExists = "El resultado ya existe; elige otro nombre.";
inline constexpr std::string_view kTooManyRows =
    "El resultado supera 1.000.000 de filas. Reduce la consulta o añade LIMIT.";
inline constexpr std::string_view kNoDirectory = "Destino sin directorio";
inline constexpr std::string_view kQueryTimedOut = "La consulta superó los 30 segundos de ejecución y se detuvo.";
inline constexpr std::string_view kQueryOutOfMemory =
    "La consulta necesita más memoria de la que puede usar un dataset de consulta.";

// A query naming a catalog function or view that shows paths of the
// machine (or one that runs a query the check cannot see): the first part,
// its name, and the rest.
inline constexpr std::string_view kPathReadStart = "La consulta no puede usar ";
inline constexpr std::string_view kPathReadEnd = ": podría mostrar rutas de archivos o carpetas del equipo.";

inline constexpr std::string_view kQueryProcessEnded =
    "El proceso de la consulta terminó de forma inesperada. Puedes volver a ejecutarla.";

inline constexpr std::size_t kMaxQueryBytes = 100'000;
inline constexpr std::size_t kMaxSources = 32;
inline constexpr std::size_t kMaxAliasBytes = 64;
inline constexpr std::uint64_t kMaxResultRows = 1'000'000;
// How long the result statement of a query may run; the program always
// gives its queries this much (the time-out sentence names it).
inline constexpr std::chrono::seconds kQueryTimeout{30};
inline constexpr std::string_view kResultTable = "mv_query_result";
// The statement that runs a query begins so, and its LIMIT follows on a line of its own.
inline constexpr std::string_view kResultPrefix = "SELECT * FROM (\n";
inline constexpr std::string_view kWorkDatabase = "query.duckdb";
inline constexpr std::string_view kSpillFolder = "spill";
// In the work folder: the database in which tables_read binds the query, and
// the empty copies of the sources it names.
inline constexpr std::string_view kCheckFolder = "check";
// The most address space the process that runs a query may take: the work
// database's 512 MB, the engine's own code and threads, and room for what it
// allocates outside its buffer manager. A value or a plan that needs more
// fails there with kQueryOutOfMemory, whatever function builds it.
inline constexpr std::uint64_t kWorkerAddressSpace = std::uint64_t{1536} << 20;
// How long after the time-out the query's process is ended when the engine
// has not answered its interruption (a single step that never looks at it).
inline constexpr std::chrono::seconds kWorkerGrace{2};

// A source of a materialisation: the table name the query reads and the
// Parquet file that holds the dataset's rows.
struct Source {
	std::string alias;
	std::filesystem::path path;
};

// A table of a validation: only each column's id and dataType are used.
struct Table {
	std::string alias;
	std::vector<Column> columns;
};

// The query trimmed, without its final semicolons; refused when it is not
// exactly one SELECT or WITH statement of 1 to 100,000 bytes.
Result<std::string> normalize_query(std::string_view query);

// The engine's "LINE n:" of an error in a statement made of `prefix`, the
// normalised query and a suffix that starts on a line of its own, renumbered
// as the lines of `query` as the user wrote it; a place in the prefix or
// suffix is left out of the message.
Error in_query_lines(Error error, std::string_view query, std::string_view prefix, std::string_view normalized);

// Refuses (kPathReadStart, the name, kPathReadEnd) a normalised query that
// calls a catalog function, or reads a catalog view, that lists files or
// folders of the machine, also through query() or query_table(), or whose
// query() text is not fixed by the query itself. A chosen table named by one
// of `aliases` is the table, not the view.
Status refuse_path_reads(std::string_view normalized, const std::vector<std::string>& aliases);

// 1 to 64 bytes of ASCII letters, digits and "_", starting with a letter,
// and not the result table's name in any letter case.
bool valid_alias(std::string_view alias);
// Whether two aliases are the same name ignoring ASCII letter case.
bool same_alias(std::string_view a, std::string_view b);

// Nothing when the query binds against empty tables of the given schemas;
// reads no data and no file.
Status validate_query_schema(const std::vector<Table>& tables, std::string_view query);

// The positions in `tables` of the tables `query` reads, in order, found
// before any data is copied: in the query worker, the query is bound (not
// run) against empty tables of the same schemas, each declared only once
// the query names it, so a table it does not name costs nothing. A query
// that lists the database's own contents (duckdb_tables(), say) reads every
// table. Refused with the errors materialize_query gives for the query, the
// count of tables and the aliases, and with the error its run would give
// when it does not bind (its syntax, a table or column it names that does not
// exist, a type that does not fit), in the lines of `query`. Files go in
// `work_dir`/"check". The binding is bounded by `timeout` (and kWorkerGrace)
// all the same.
Result<std::vector<std::size_t>> tables_read(const std::vector<Table>& tables, std::string_view query,
                                             const std::filesystem::path& work_dir,
                                             std::chrono::milliseconds timeout = kQueryTimeout);

// Runs the query over copies of the sources in `work_dir`/"query.duckdb" and
// writes its result as a new Parquet file at `output` (never replacing one).
// The database work runs in a process of its own (the query worker) within
// kWorkerAddressSpace, ended when it outlives the time-out or when
// statements are stopped. The result statement is interrupted after
// `timeout` (answered kQueryTimedOut); a test about something else than the
// clock gives it more than any machine, however loaded, needs.
Status materialize_query(const std::vector<Source>& sources, std::string_view query,
                         const std::filesystem::path& output, const std::filesystem::path& work_dir,
                         std::chrono::milliseconds timeout = kQueryTimeout);

// Runs the query `select` on `connection` into the new table `table` (see
// `db::Connection::select_into_new_table`: the query never lists that table),
// interrupting it when it is still running after `timeout`; an interrupted
// query answers kQueryTimedOut, any other failure its own error.
Status materialize_with_timeout(db::Connection& connection, const std::string& select, const std::string& table,
                                std::chrono::milliseconds timeout = kQueryTimeout);

// "SELECT count(*) FROM mv_query_result".
Result<std::uint64_t> count_result_rows(db::Connection& connection);

} // namespace murvanto::data::workspace
