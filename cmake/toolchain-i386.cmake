# The board's processor: 32-bit x86. Builds the whole tree with -m32 on an x86-64 Debian machine
# (g++-multilib) and runs the 32-bit programs, tests included, under user-mode emulation
# (qemu-i386 from qemu-user), since a 64-bit kernel may refuse to execute them itself.
#   cmake -S . -B build/m32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

find_program(KELVRA_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVRA_QEMU_I386})

# Debian's packaged GoogleTest and Google Benchmark are 64-bit only: GoogleTest is built from the
# sources Debian ships, and the benchmarks are left out.
set(KELVRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the tests")
set(KELVRA_BENCH OFF CACHE BOOL "Build the benchmarks")
