# Writes the desktop entry with the full path of the installed program (run by cmake --install).
# In: TONDRA_DESKTOP_TEMPLATE.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/tondra-converter")
# The entry's Exec rules: a path with a reserved character is quoted, and inside the quotes ", `, $
# and \ take a backslash, which the value's own escaping then doubles; % is written twice.
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\\\"" exec "${exec}")
  string(REPLACE "`" "\\\\`" exec "${exec}")
  string(REPLACE "$" "\\\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(TONDRA_EXEC "${exec}")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/tondra-converter.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${TONDRA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
