# The Debian packages of one MPI flavour, made by `cpack -G DEB` in a build
# configured with -DPINSCOPE_DEB_FLAVOUR=openmpi (or mpich) and
# -DCMAKE_INSTALL_PREFIX=/usr (tools/deb/stage.sh makes both):
#
#   pinscope-FLAVOUR  /usr/bin/pinscope.FLAVOUR, pinscope-run.FLAVOUR, pinscope-attach.FLAVOUR,
#                     dartboard.FLAVOUR, built with Debian's hardening
#                     flags, the collector in LIBDIR/pinscope/FLAVOUR/, and
#                     their manual pages as links to the plain names'
#                     pages; Depends from dpkg-shlibdeps
#   pinscope-common   (Architecture: all) the plain names /usr/bin/pinscope,
#                     pinscope-run, pinscope-attach, dartboard (packaging/dispatch.sh), the
#                     manual pages and the documents
#
# as Debian ships programs of several MPI flavours: the two flavours'
# packages hold no file in common and install side by side. The plain names
# start the build of the launcher that started the rank (dispatch.sh), not
# one chosen for the whole machine by update-alternatives: a user's job
# under the other library's launcher would be a wrong job of singletons.
set(_flavour ${PINSCOPE_DEB_FLAVOUR})
if(NOT _flavour MATCHES "^(openmpi|mpich)$")
  message(FATAL_ERROR "PINSCOPE_DEB_FLAVOUR=${_flavour}: openmpi or mpich")
endif()
if((PINSCOPE_MPI_TEXT MATCHES "^Open MPI" AND NOT _flavour STREQUAL "openmpi") OR
   (PINSCOPE_MPI_TEXT MATCHES "^MPICH" AND NOT _flavour STREQUAL "mpich"))
  message(FATAL_ERROR "PINSCOPE_DEB_FLAVOUR=${_flavour}, but the build's MPI is ${PINSCOPE_MPI_TEXT}")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/pinscope/print/banner.h _version_line REGEX "program_version\\[\\] = ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _version "${_version_line}")
set(_release 1)
set(_pkg pinscope-${_flavour})

foreach(program pinscope pinscope-run pinscope-attach dartboard)
  set_target_properties(${program} PROPERTIES OUTPUT_NAME ${program}.${_flavour})
  install(PROGRAMS packaging/dispatch.sh DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${program}
          COMPONENT common)
endforeach()

# Manual pages and the changelog compressed as Debian has them (gzip -9n:
# no name or time inside, so both flavours' builds make the same files).
set(_gz ${CMAKE_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${_gz})
foreach(file ${PINSCOPE_MAN_PAGES} packaging/changelog)
  get_filename_component(name ${file} NAME)
  if(name STREQUAL "changelog")
    set(name changelog.Debian)
  endif()
  execute_process(COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${file} OUTPUT_FILE ${_gz}/${name}.gz
                  RESULT_VARIABLE _gzip_status)
  if(_gzip_status)
    message(FATAL_ERROR "gzip of ${file}: ${_gzip_status}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
endforeach()
foreach(page ${PINSCOPE_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  install(FILES ${_gz}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT common)
  # The flavour's programs find the one page under their own names, as a
  # link into pinscope-common, which the flavour's package depends on.
  string(REGEX REPLACE "[.]1$" "" program ${name})
  file(CREATE_LINK ${name}.gz ${_gz}/${program}.${_flavour}.1.gz SYMBOLIC)
  install(FILES ${_gz}/${program}.${_flavour}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${_flavour})
endforeach()
foreach(component ${_flavour} common)
  if(component STREQUAL "common")
    set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/pinscope-common)
  else()
    set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg})
  endif()
  install(FILES packaging/copyright ${_gz}/changelog.Debian.gz DESTINATION ${_docdir}
          COMPONENT ${component})
endforeach()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pinscope-common COMPONENT common)
# The users' documents; doc/tests.md is the developers'.
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pinscope-common/doc
        COMPONENT common FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "tests.md" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pinscope)
set(CPACK_PACKAGE_VERSION ${_version})
set(CPACK_PACKAGE_CONTACT "pinscope maintainers <maintainers@users.noreply.c-seed-7e64765d.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_flavour} common)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${_release})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
string(TOUPPER ${_flavour} _F)
if(_flavour STREQUAL "openmpi")
  set(_library "Open MPI")
  set(_launcher openmpi-bin)
else()
  set(_library "MPICH")
  set(_launcher mpich)
endif()
set(CPACK_DEBIAN_${_F}_PACKAGE_NAME ${_pkg})
set(CPACK_DEBIAN_${_F}_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_${_F}_PACKAGE_DEPENDS "pinscope-common (= ${_version}-${_release})")
set(CPACK_DEBIAN_${_F}_PACKAGE_RECOMMENDS ${_launcher})
set(CPACK_COMPONENT_${_F}_DESCRIPTION
   "how an MPI+OpenMP job was placed, built for ${_library}
pinscope reports how the ranks of a job are spread over hosts and where
each OpenMP thread may run, and checks the binding; pinscope-run reports
the same for the user's own program; dartboard is a hybrid Monte Carlo
estimator of pi. The ${_library} builds, pinscope.${_flavour} and the others;
pinscope-common gives them their plain names.")
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME pinscope-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_RECOMMENDS "pinscope-openmpi | pinscope-mpich")
set(CPACK_COMPONENT_COMMON_DESCRIPTION
   "how an MPI+OpenMP job was placed: manual pages, documents, plain names
The manual pages and documents of pinscope, pinscope-run and dartboard,
and their plain names, which start the build (pinscope-openmpi,
pinscope-mpich) of the MPI library whose launcher started the job.")
include(CPack)
