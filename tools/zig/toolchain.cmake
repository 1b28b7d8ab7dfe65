# CMake toolchain of the release build: Zig's clang targeting x86_64 Linux with glibc 2.17,
# so the wheel installs on any manylinux2014 system. Use with
#     cmake --toolchain tools/zig/toolchain.cmake ...   (ZIG_PYTHON: a Python with ziglang)
# The everyday developer build keeps the system compiler; only tools/release uses this file.
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/c++)
set(CMAKE_ASM_COMPILER ${CMAKE_CURRENT_LIST_DIR}/c++)  # src/green's assembly, same target
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/ar CACHE FILEPATH "Zig's archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/ranlib CACHE FILEPATH "Zig's ranlib")

# Boost.Math is header-only. Its installed CMake package points at the host's /usr/include,
# which would put the host's (newer) glibc headers before Zig's glibc 2.17 ones; instead the
# build sees a folder that holds nothing but a link to the boost/ headers.
set(CMAKE_DISABLE_FIND_PACKAGE_Boost TRUE)
if(NOT BOOST_MATH_INCLUDE_DIR)
  foreach(prefix /usr/include /usr/local/include)
    if(EXISTS ${prefix}/boost/math/distributions/students_t.hpp)
      set(boost_only ${CMAKE_BINARY_DIR}/boost-headers-only)
      file(MAKE_DIRECTORY ${boost_only})
      if(NOT EXISTS ${boost_only}/boost)
        file(CREATE_LINK ${prefix}/boost ${boost_only}/boost SYMBOLIC)
      endif()
      set(BOOST_MATH_INCLUDE_DIR ${boost_only} CACHE PATH "Boost.Math headers, alone in their folder")
      break()
    endif()
  endforeach()
endif()
