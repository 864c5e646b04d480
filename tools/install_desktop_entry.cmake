# Run by `cmake --install`: writes the desktop entry with an Exec line naming
# the installed program by its full path, since the install prefix's bin
# folder need not be on the launcher's PATH. It runs at install time because
# only then is the prefix final (`cmake --install --prefix` may change it).
# Expects ORVELLE_DESKTOP_TEMPLATE, ORVELLE_DESKTOP_OUT (a scratch file) and
# ORVELLE_PROGRAM (the program's path under the prefix).

set(program "${CMAKE_INSTALL_PREFIX}/${ORVELLE_PROGRAM}")
# An Exec argument with a reserved character is quoted, and inside the quotes
# ", `, $ and \ take a backslash; a literal % is written %%. The whole value
# is then a desktop entry string, in which a backslash is doubled again.
set(exec "${program}")
if(exec MATCHES "[^A-Za-z0-9/._+-]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")

set(ORVELLE_DESKTOP_EXEC "${exec}")
configure_file("${ORVELLE_DESKTOP_TEMPLATE}" "${ORVELLE_DESKTOP_OUT}" @ONLY)
file(INSTALL "${ORVELLE_DESKTOP_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
