# Installation, pkg-config files, the CMake package and the Debian package.
#
# The board I/O library is installed as static libraries with its headers under
# include/kelvra/ (lib/*.h and platform/platform.h, so that the headers' own includes resolve
# with -I include/kelvra). Which platform backend answers the library is the consumer's choice:
#   kelvra      (Kelvra::kelvra)      the real board
#   kelvra-sim  (Kelvra::kelvra-sim)  the virtual board
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(kelvra_lib INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kelvra>)

add_library(kelvra_board INTERFACE)
target_link_libraries(kelvra_board INTERFACE kelvra_lib kelvra_platform_hw)
set_target_properties(kelvra_board PROPERTIES EXPORT_NAME kelvra)
add_library(kelvra_virtual_board INTERFACE)
target_link_libraries(kelvra_virtual_board INTERFACE kelvra_lib kelvra_platform_sim)
set_target_properties(kelvra_virtual_board PROPERTIES EXPORT_NAME kelvra-sim)

install(TARGETS kelvra kelvra-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS scripts/kelvra-plot DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kelvra_lib kelvra_platform_hw kelvra_platform_sim kelvra_sim kelvra_board kelvra_virtual_board
        EXPORT KelvraTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES lib/common.h lib/io.h lib/pwm.h lib/pwmdx.h lib/rcservo.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvra/lib)
install(FILES platform/platform.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvra/platform)

# pkg-config files find their prefix from where they lie, so the same files serve an install
# under any prefix and the package.
set(KELVRA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KELVRA_PC_TO_PREFIX /prefix/${KELVRA_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" KELVRA_PC_TO_PREFIX "${KELVRA_PC_TO_PREFIX}")
foreach(pc kelvra kelvra-sim)
  set(KELVRA_PC_NAME ${pc})
  if(pc STREQUAL "kelvra")
    set(KELVRA_PC_DESCRIPTION "Kelvra servo and PWM board I/O library, on the real board")
    set(KELVRA_PC_LIBS "-lkelvra_lib -lkelvra_platform_hw")
  else()
    set(KELVRA_PC_DESCRIPTION "Kelvra servo and PWM board I/O library, on the virtual board")
    set(KELVRA_PC_LIBS "-lkelvra_lib -lkelvra_platform_sim -lkelvra_sim")
  endif()
  configure_file(cmake/pkgconfig.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${KELVRA_PC_DIR})
endforeach()

set(KELVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvra)
install(EXPORT KelvraTargets NAMESPACE Kelvra:: DESTINATION ${KELVRA_CMAKE_DIR})
configure_package_config_file(cmake/KelvraConfig.cmake.in ${CMAKE_BINARY_DIR}/KelvraConfig.cmake
                              INSTALL_DESTINATION ${KELVRA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KelvraConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KelvraConfig.cmake ${CMAKE_BINARY_DIR}/KelvraConfigVersion.cmake
        DESTINATION ${KELVRA_CMAKE_DIR})

install(FILES man/kelvra.1 man/kelvra-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/kelvra-files.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(DIRECTORY examples/walk examples/two-servos DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvra/examples)
install(FILES examples/sway.frm DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvra/examples)

# The Debian package: kelvra_VERSION_ARCH.deb. A 32-bit build (the board's processor) makes the
# i386 package whatever machine builds it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "records and plays back motions of hobby-servo robots")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvra captures the poses of a robot built from hobby RC servos, replays\n"
    "frame files and plays keyboard-driven demos, on an x86 board with a\n"
    "32-channel PWM controller (kelvra) or on a model of that board\n"
    "(kelvra-sim). The package also holds the board I/O library for programs\n"
    "of one's own, with pkg-config files and a CMake package, and kelvra-plot,\n"
    "which draws a motion.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Kelvra developers <kelvra@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, g++")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
