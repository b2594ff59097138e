# Run by cmake --install: writes share/applications/<id>.desktop from the configured template, its
# Exec the installed program's full path. In the entry's Exec the path stands in double quotes,
# where \ " ` $ take a backslash, which the entry's string escaping then doubles; a % is doubled.
set(program "${CMAKE_INSTALL_PREFIX}/bin/tovik")
string(REPLACE "\\" "\\\\\\\\" program "${program}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\\\${special}" program "${program}")
endforeach()
string(REPLACE "%" "%%" program "${program}")
set(TOVIK_DESKTOP_EXEC "\"${program}\"")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${tovik_desktop_id}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${tovik_desktop_template}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
