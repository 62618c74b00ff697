# Run by CPack on the staged tree of the Debian package, before it is packed:
# - every program is stripped; its debug information goes to
#   PACKAGE_DIR/kelvra-VERSION-ARCH-debug/.build-id/NN/REST.debug, where a debugger given that
#   folder as its debug-file-directory (or /usr/lib/debug, where it may be copied) finds it by the
#   program's build id; the program keeps a debug link to it too. The static libraries lose their
#   debug information;
# - the manual pages are compressed;
# - the changelog and the copyright file go to usr/share/doc/kelvra/. The static board build's
#   copyright file also carries the licenses of the runtime linked into its programs, and its
#   package says to lintian that they are static on purpose.
# A package made of chosen components (the board's) is staged in a folder of its own.
if(CPACK_DEB_COMPONENT_INSTALL)
  set(root "${CPACK_TEMPORARY_DIRECTORY}/ALL_COMPONENTS_IN_ONE${CPACK_PACKAGING_INSTALL_PREFIX}")
else()
  set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
set(src "${CPACK_KELVRA_SOURCE_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "package: ${ARGN} failed (${status}): ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Debian's changelog opens with "kelvra (VERSION) ...": it must name the version being packed.
file(STRINGS "${src}/packaging/changelog" head LIMIT_COUNT 1)
if(NOT head MATCHES "^kelvra \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "package: packaging/changelog starts with \"${head}\", not version ${CPACK_PACKAGE_VERSION}")
endif()

set(debug_root "${CPACK_PACKAGE_DIRECTORY}/kelvra-${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-debug")
file(REMOVE_RECURSE "${debug_root}")
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  file(READ "${program}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  run(env LC_ALL=C "${CPACK_KELVRA_READELF}" -n "${program}")
  if(NOT out MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "package: ${program} has no build id")
  endif()
  set(debug "${debug_root}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(debug_dir "${debug}" DIRECTORY)
  file(MAKE_DIRECTORY "${debug_dir}")
  run("${CPACK_KELVRA_OBJCOPY}" --only-keep-debug "${program}" "${debug}")
  run("${CPACK_KELVRA_OBJCOPY}" --strip-unneeded --remove-section=.comment --remove-section=.note
      "--add-gnu-debuglink=${debug}" "${program}")
  file(CHMOD "${debug}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# Static libraries keep their symbols and lose their debug information, as Debian's own do.
file(GLOB_RECURSE archives "${root}/lib/*.a")
foreach(archive IN LISTS archives)
  run("${CPACK_KELVRA_OBJCOPY}" --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives "${archive}")
endforeach()

file(GLOB_RECURSE pages "${root}/share/man/*.[1-9]")
foreach(page IN LISTS pages)
  run(gzip -9n "${page}")
endforeach()

set(doc "${root}/share/doc/kelvra")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${src}/packaging/changelog" "${doc}/changelog")
run(gzip -9n "${doc}/changelog")
file(READ "${src}/packaging/copyright" copyright)
if(CPACK_KELVRA_STATIC)
  file(READ "${src}/packaging/copyright-static" text)
  string(APPEND copyright "${text}")
  # Each license text as a paragraph of the copyright file: indented by one space, "." for an
  # empty line.
  foreach(notice IN LISTS CPACK_KELVRA_RUNTIME_NOTICES)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${notice}")
    file(STRINGS "${CMAKE_MATCH_2}" lines)
    string(APPEND copyright "\nLicense: ${CMAKE_MATCH_1}\n")
    foreach(line IN LISTS lines)
      if(line STREQUAL "")
        set(line ".")
      endif()
      string(APPEND copyright " ${line}\n")
    endforeach()
  endforeach()
  file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
  file(COPY_FILE "${src}/packaging/lintian-overrides-static" "${root}/share/lintian/overrides/kelvra")
endif()
file(WRITE "${doc}/copyright" "${copyright}")
