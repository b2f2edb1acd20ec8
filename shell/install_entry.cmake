# Install step: the desktop entry, whose Exec names the installed program
# under the prefix given at install time. Set before this runs:
# MURVANTO_ENTRY_TEMPLATE, MURVANTO_ENTRY_OUT (a file in the build folder).
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/bin/murvanto")
if(program MATCHES "\n")
  message(FATAL_ERROR "A desktop entry cannot name a program whose path has a line break: ${program}")
endif()
# Quoting of the Exec key: a path with reserved characters goes in double
# quotes, with " ` $ \ escaped; then the value's own escapes (\\ and %%).
if(program MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" program "${program}")
  set(program "\"${program}\"")
endif()
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "%" "%%" program "${program}")
set(MURVANTO_EXEC "${program}")
configure_file("${MURVANTO_ENTRY_TEMPLATE}" "${MURVANTO_ENTRY_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${MURVANTO_ENTRY_OUT}")
