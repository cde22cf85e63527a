# Run by `cmake --install`: writes the desktop entry for the program just
# installed in CMAKE_INSTALL_PREFIX and puts the icon in the user's icon
# theme, both where the desktop's application menu looks for the user's own
# programs: $XDG_DATA_HOME, by default ~/.local/share. Both are worked out now,
# not when the build was configured, so `--prefix` and the installing user's
# environment count.
set(data "$ENV{XDG_DATA_HOME}")
if(NOT IS_ABSOLUTE "${data}")
    if("$ENV{HOME}" STREQUAL "")
        message(WARNING "Neither XDG_DATA_HOME nor HOME is set: no desktop entry installed")
        return()
    endif()
    set(data "$ENV{HOME}/.local/share")
endif()

set(program "${CMAKE_INSTALL_PREFIX}/quillomere")
# Exec holds the path quoted. Inside the quotes ", `, $ and \ take a backslash,
# and every backslash is doubled once more because the value is a string;
# % is written %%. TryExec and Path are plain strings.
string(REPLACE "\\" "\\\\\\\\" exec "${program}")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "\$" "\\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" tryexec "${program}")
string(REPLACE "\\" "\\\\" path "${CMAKE_INSTALL_PREFIX}")

file(READ "${QM_DESKTOP_SOURCE_DIR}/quillomere.desktop.in" entry)
string(REPLACE "@EXEC@" "\"${exec}\"" entry "${entry}")
string(REPLACE "@TRYEXEC@" "${tryexec}" entry "${entry}")
# The program writes its transfer log in the current folder: started from the
# menu, that is its own folder.
string(REPLACE "@PATH@" "${path}" entry "${entry}")

set(desktop "$ENV{DESTDIR}${data}/applications/quillomere.desktop")
message(STATUS "Installing: ${desktop}")
file(WRITE "${desktop}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${desktop}")
file(INSTALL "${QM_DESKTOP_SOURCE_DIR}/quillomere.svg"
    DESTINATION "$ENV{DESTDIR}${data}/icons/hicolor/scalable/apps")
