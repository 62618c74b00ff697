# The board build: one static program for 32-bit x86 at the i586 baseline (x87, the time-stamp
# counter, no CMOV/FCMOV, no FCOMI/FUCOMI, no MMX/SSE, no multi-byte NOP), with musl and libc++
# compiled for that same baseline, so that it starts on any Linux of the board with no shared
# library at all. The compiler is the pinned Zig of cmake/zig (bash scripts/deps installs it).
#   cmake -S . -B build/i586 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i586-static.cmake
# Its programs, tests included, run here under qemu-i386 emulating a Pentium.
#
# The host's /usr/include is never searched (it holds glibc's headers). The studio's header-only
# libraries of the host join the build on their own, through a folder of symbolic links to them
# (tool/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i586)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-c++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(KELVRA_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVRA_QEMU_I386} -cpu pentium)

set(KELVRA_BOARD_STATIC ON CACHE INTERNAL "The static board build")
set(KELVRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the tests")
set(KELVRA_BENCH OFF CACHE BOOL "Build the benchmarks")

# The board's sound libraries (alsa-lib, libsndfile), static and built for this baseline by
# scripts/board-libs (scripts/deps runs it). pkg-config looks in their folder only, never at the
# host's libraries, so pkg_check_modules(... alsa / sndfile) finds them or, before that script
# ran, nothing. The board build has sound unless configured with -DKELVRA_SOUND=OFF: its
# packages' copyright names the two libraries.
set(KELVRA_SOUND ON CACHE STRING "Build sound output (AUTO, ON or OFF)")
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/board-libs --prefix
                OUTPUT_VARIABLE KELVRA_BOARD_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ENV{PKG_CONFIG_LIBDIR} ${KELVRA_BOARD_LIBS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
