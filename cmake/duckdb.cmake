# DuckDB comes from scripts/fetch-duckdb as a prebuilt library plus headers.
set(DUCKDB_ROOT ${CMAKE_SOURCE_DIR}/third_party/duckdb)
if(NOT EXISTS ${DUCKDB_ROOT}/lib/libduckdb.so)
  message(FATAL_ERROR "DuckDB is missing: run scripts/fetch-duckdb (scripts/test does it)")
endif()
file(READ ${DUCKDB_ROOT}/source_id DUCKDB_HEADER_SOURCE_ID)
string(STRIP "${DUCKDB_HEADER_SOURCE_ID}" DUCKDB_HEADER_SOURCE_ID)

add_library(duckdb SHARED IMPORTED GLOBAL)
set_target_properties(duckdb PROPERTIES
  IMPORTED_LOCATION ${DUCKDB_ROOT}/lib/libduckdb.so
  IMPORTED_NO_SONAME FALSE
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${DUCKDB_ROOT}/include
  INTERFACE_INCLUDE_DIRECTORIES ${DUCKDB_ROOT}/include)

set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")
set(CMAKE_BUILD_RPATH ${DUCKDB_ROOT}/lib)
