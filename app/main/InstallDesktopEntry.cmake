# Run by `cmake --install`: writes the desktop entry for the prefix being installed to, with the
# installed program named by its absolute path, so the menu starts it whether or not the
# prefix's bin/ is on the PATH. Set before it runs: QUILLFERN_DESKTOP_TEMPLATE, QUILLFERN_APP_ID.
set(_program "${CMAKE_INSTALL_PREFIX}/bin/quillfern")

# An Exec argument with a space or a reserved character is quoted, and inside the quotes `"`,
# `` ` ``, `$` and `\` take a backslash; the entry's own string escapes then double every
# backslash once more.
set(_exec "${_program}")
if(_program MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`%]")
  string(REPLACE "\\" "\\\\\\\\" _exec "${_program}")
  string(REPLACE "\"" "\\\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\\\`" _exec "${_exec}")
  string(REPLACE "$" "\\\\$" _exec "${_exec}")
  string(REPLACE "%" "%%" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "\\" "\\\\" _tryexec "${_program}")

file(READ "${QUILLFERN_DESKTOP_TEMPLATE}" _entry)
string(REPLACE "@EXEC@" "${_exec}" _entry "${_entry}")
string(REPLACE "@TRYEXEC@" "${_tryexec}" _entry "${_entry}")
string(REPLACE "@APP_ID@" "${QUILLFERN_APP_ID}" _entry "${_entry}")
set(_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
set(_file "${_folder}/${QUILLFERN_APP_ID}.desktop")
file(MAKE_DIRECTORY "${_folder}")
message(STATUS "Installing: ${_file}")
file(WRITE "${_file}" "${_entry}")
