# The Lmod modulefile of a plain install: PREFIX/share/modulefiles/NAME.lua,
# NAME pinscope/VERSION-FLAVOUR unless PINSCOPE_MODULE_NAME says otherwise.
# It puts the programs on PATH and the manual pages on MANPATH and names the
# MPI library: a site's module of it (PINSCOPE_MODULE_MPI, loaded with
# depends_on) or, where none is named, a message on load naming the
# launcher to start the programs with. Both can be given
# when configuring or to the install script
# (cmake -DPINSCOPE_MODULE_NAME=... -P BUILD/cmake_install.cmake).
file(STRINGS ${CMAKE_SOURCE_DIR}/pinscope/print/banner.h _version_line REGEX "program_version\\[\\] = ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" PINSCOPE_VERSION "${_version_line}")
set(_module_flavour ${PINSCOPE_MPI_FLAVOUR})
# Under Slurm, the PMI its srun must speak to the build's library.
if(_module_flavour STREQUAL "openmpi")
  set(_module_srun " (under Slurm: srun --mpi=pmix)")
elseif(_module_flavour STREQUAL "mpich")
  set(_module_srun " (under Slurm: srun --mpi=pmi2)")
else()
  set(_module_srun "")
endif()
set(PINSCOPE_MODULE_NAME "pinscope/${PINSCOPE_VERSION}-${_module_flavour}" CACHE STRING
    "The Lmod module's name: the modulefile is share/modulefiles/NAME.lua")
set(PINSCOPE_MODULE_MPI "" CACHE STRING
    "The site's module of the MPI library the build needs (depends_on); empty: a message on load")
install(CODE "
  if(NOT DEFINED PINSCOPE_MODULE_NAME)
    set(PINSCOPE_MODULE_NAME \"${PINSCOPE_MODULE_NAME}\")
  endif()
  if(NOT DEFINED PINSCOPE_MODULE_MPI)
    set(PINSCOPE_MODULE_MPI \"${PINSCOPE_MODULE_MPI}\")
  endif()
  if(PINSCOPE_MODULE_MPI)
    set(MPI_LINE \"depends_on(\\\"\${PINSCOPE_MODULE_MPI}\\\")\")
  else()
    set(MPI_LINE \"if mode() == \\\"load\\\" then
  LmodMessage(\\\"\${PINSCOPE_MODULE_NAME}: start its programs with ${MPIEXEC_EXECUTABLE}, the launcher of ${PINSCOPE_MPI_TEXT} they were built with${_module_srun}\\\")
end\")
  endif()
  set(VERSION \"${PINSCOPE_VERSION}\")
  set(MPI_TEXT \"${PINSCOPE_MPI_TEXT}\")
  set(OPENMP_TEXT \"${PINSCOPE_OPENMP_TEXT}\")
  set(NAME \"\${PINSCOPE_MODULE_NAME}\")
  set(PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/modulefiles/\${PINSCOPE_MODULE_NAME}.lua\")
  message(STATUS \"Installing: \${_file}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/modulefile.lua.in\" \"\${_file}\" @ONLY)
" COMPONENT docs)
