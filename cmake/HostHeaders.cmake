# Header-only libraries of the host for a build whose compiler must not see the host's whole
# include folder (the static board build: it holds glibc's headers, which would shadow musl's).
# Each folder named in KELVRA_HOST_HEADERS is made visible alone: the build tree gets a folder
# holding only a symbolic link of the same name to it, searched as a system folder. For example
#   -DKELVRA_HOST_HEADERS=/usr/include/boost
# lets the sources #include <boost/asio.hpp> from Debian's libboost-dev and nothing else of
# /usr/include.
set(KELVRA_HOST_HEADERS "" CACHE STRING "Host header folders to make visible alone (a list)")
if(KELVRA_HOST_HEADERS)
  set(KELVRA_HOST_HEADER_DIR ${CMAKE_BINARY_DIR}/host-headers)
  file(REMOVE_RECURSE ${KELVRA_HOST_HEADER_DIR})
  foreach(folder IN LISTS KELVRA_HOST_HEADERS)
    if(NOT IS_DIRECTORY ${folder})
      message(FATAL_ERROR "KELVRA_HOST_HEADERS: ${folder} is not a folder")
    endif()
    get_filename_component(name ${folder} NAME)
    file(MAKE_DIRECTORY ${KELVRA_HOST_HEADER_DIR})
    file(CREATE_LINK ${folder} ${KELVRA_HOST_HEADER_DIR}/${name} SYMBOLIC)
  endforeach()
  include_directories(SYSTEM ${KELVRA_HOST_HEADER_DIR})
endif()
