# Checks that every function docs/architecture.md names with its parentheses, as `name()` or
# `name(arguments)`, is declared or defined in the sources of the tree:
#   cmake -DROOT=<tree> -P check_names.cmake
# Fails with one line per name that no source holds.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P check_names.cmake")
endif()

file(READ "${ROOT}/docs/architecture.md" page)
string(REGEX MATCHALL "`[A-Za-z_][A-Za-z0-9_]*\\([^`]*\\)`" named "${page}")
list(TRANSFORM named REPLACE "`([A-Za-z0-9_]+)\\(.*" "\\1")
list(REMOVE_DUPLICATES named)

set(sources "")
foreach(folder console lib motion platform sim tool)
  file(GLOB_RECURSE found "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  list(APPEND sources ${found})
endforeach()
set(text "")
foreach(source IN LISTS sources)
  file(READ "${source}" content)
  string(APPEND text "${content}")
endforeach()

set(findings "")
foreach(name IN LISTS named)
  # A declaration or a definition: the name right after a type, a pointer or a reference.
  if(NOT text MATCHES "[A-Za-z0-9_>*&] \\**${name}\\(")
    list(APPEND findings "docs/architecture.md names ${name}(), which no source declares")
  endif()
endforeach()
if(NOT named)
  list(APPEND findings "docs/architecture.md names no function")
endif()

if(findings)
  list(JOIN findings "\n" report)
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH named count)
message(STATUS "docs/architecture.md: the ${count} functions it names exist")
