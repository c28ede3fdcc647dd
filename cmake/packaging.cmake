# Installing the command-line tool (cmake --install) and its Debian package
# (cpack -G DEB, run by scripts/package): the binary, the manual page, bash
# completion, and README and licences in share/doc/tarnwick.
include(GNUInstallDirs)

set(TARNWICK_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick)

# Debian wants manual pages and changelogs compressed, with no time stamp in
# the gzip header, so that the same sources give the same package.
find_program(TARNWICK_GZIP gzip REQUIRED)
set(TARNWICK_MAN_GZ ${PROJECT_BINARY_DIR}/man/tarnwick.1.gz)
set(TARNWICK_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/doc/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${TARNWICK_MAN_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${TARNWICK_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/tarnwick.1 > ${TARNWICK_MAN_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/tarnwick.1
  VERBATIM)
add_custom_command(
  OUTPUT ${TARNWICK_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${TARNWICK_GZIP} -9nc ${PROJECT_BINARY_DIR}/doc/changelog > ${TARNWICK_CHANGELOG_GZ}
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(tarnwick_docs ALL DEPENDS ${TARNWICK_MAN_GZ} ${TARNWICK_CHANGELOG_GZ})
# Building the tool alone (as scripts/demo does) builds what installing it
# needs, so that `cmake --install` works right after it.
add_dependencies(tarnwick tarnwick_docs)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARNWICK_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tarnwick.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TARNWICK_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright ${TARNWICK_CHANGELOG_GZ} DESTINATION ${TARNWICK_DOC_DIR})

# --- The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <tarnwick@users.noreply.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# The synopsis, then the long description; CPack indents it as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"write edited grep results back into their files, keeping each charset
Tarnwick takes grep results of the form path(N): text, in which the text
of some lines has been edited, and replaces line N of each named file with
the edited text.
.
Each file keeps its own charset (Shift_JIS/CP932, EUC-JP, ISO-2022-JP,
UTF-8 with or without signature, UTF-16LE/BE with or without byte-order
mark, UTF-7), its byte-order mark and every line's own line end: every
byte that is not replaced stays exactly as it was. Saves go through a new
file that replaces its original in one step.
.
The package holds the command-line tool tarnwick, with a manual page and
bash completion.")
# libgit2 is loaded when a work tree is met (src/search/git_library.h), not
# linked, so dpkg-shlibdeps does not see it: its runtime package is named
# here, and the computed dependencies are added to it.
get_filename_component(TARNWICK_LIBGIT2_REAL ${TARNWICK_LIBGIT2_FILE} REALPATH)
execute_process(COMMAND dpkg-query -S ${TARNWICK_LIBGIT2_REAL} OUTPUT_VARIABLE TARNWICK_LIBGIT2_OWNER
                RESULT_VARIABLE TARNWICK_LIBGIT2_UNOWNED ERROR_QUIET)
if(NOT TARNWICK_LIBGIT2_UNOWNED AND TARNWICK_LIBGIT2_OWNER MATCHES "^([^:, ]+)")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${CMAKE_MATCH_1})
else()
  message(WARNING "no package owns ${TARNWICK_LIBGIT2_REAL}: the package will not name libgit2 as a dependency")
endif()
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/dist)
include(CPack)
