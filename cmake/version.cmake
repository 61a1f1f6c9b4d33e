# The version every program and package carries, kept in one place: the project's version
# plus the git commit it was built from, "4.3+g1a290af" ("+g1a290af.dirty" when tracked files
# had changes; the bare "4.3" outside a git checkout).
#
# Q9_VERSION is known at configure time (the package's name and control file); the library
# q9_version writes it into the programs at build time, so that a new commit needs no
# reconfigure.
function(q9_describe_version source_dir base out_var)
  set(version "${base}")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${source_dir}" rev-parse --short=7 HEAD
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND commit)
      set(version "${base}+g${commit}")
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${source_dir}" status --porcelain
        --untracked-files=no OUTPUT_VARIABLE changes ERROR_QUIET)
      if(changes)
        string(APPEND version ".dirty")
      endif()
    endif()
  endif()
  set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # Build time: rewrite the source only when the version changed, so nothing rebuilds else.
  q9_describe_version("${SOURCE_DIR}" "${BASE_VERSION}" version)
  set(text "// Written by cmake/version.cmake at build time.\n#include \"app/version.h\"\n\nnamespace q9 {\nconst char* BuildVersion() { return \"${version}\"; }\n}  // namespace q9\n")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
  endif()
  return()
endif()

q9_describe_version("${PROJECT_SOURCE_DIR}" "${PROJECT_VERSION}" Q9_VERSION)
message(STATUS "q9updater version ${Q9_VERSION}")

set(q9_version_source "${CMAKE_BINARY_DIR}/generated/version.cpp")
add_custom_target(q9_version_source
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBASE_VERSION=${PROJECT_VERSION}
    -DOUTPUT=${q9_version_source} -P "${CMAKE_CURRENT_LIST_FILE}"
  BYPRODUCTS "${q9_version_source}"
  COMMENT "" VERBATIM)
add_library(q9_version STATIC "${q9_version_source}")
add_dependencies(q9_version q9_version_source)
target_link_libraries(q9_version PUBLIC q9_headers)
