# One static library per folder of src/, each seeing only the folders it may use.
#
#     velmarquist_component(<name> [OBJECTS] [USES <component>...] [LINKS <target>...] [SOURCES <file>...])
#
# builds the target velmarquist_<name> from src/<name>/*.cpp and *.S (or SOURCES) and gives it
# an include root of its own, <build>/include_roots/<name>, that holds links to its own
# folder and to the folders of the components it USES, and nothing else: so
# #include "<folder>/x.hpp" of any other folder fails to build. src/ itself is on no
# include path.
#
# The target is a static library, or with OBJECTS an object library: its objects are
# linked as they are, in no archive, so the module's --exclude-libs cannot hide the
# symbols they export.

set(VELMARQUIST_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)

function(velmarquist_include_root name)
  set(root ${VELMARQUIST_INCLUDE_ROOTS}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  # Diagnostics name a header seen through this root by its repository path.
  set_property(GLOBAL APPEND PROPERTY VELMARQUIST_PREFIX_MAPS "-ffile-prefix-map=${root}/=src/")
endfunction()

function(velmarquist_component name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "OBJECTS" "" "USES;LINKS;SOURCES")
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp
      ${PROJECT_SOURCE_DIR}/src/${name}/*.S)
  endif()
  set(kind STATIC)
  if(ARG_OBJECTS)
    set(kind OBJECT)
  endif()
  velmarquist_include_root(${name} ${name} ${ARG_USES})
  add_library(velmarquist_${name} ${kind} ${ARG_SOURCES})
  target_include_directories(velmarquist_${name} PUBLIC ${VELMARQUIST_INCLUDE_ROOTS}/${name})
  foreach(used IN LISTS ARG_USES)
    target_link_libraries(velmarquist_${name} PUBLIC velmarquist_${used})
  endforeach()
  target_link_libraries(velmarquist_${name} PRIVATE ${ARG_LINKS})
  target_compile_options(velmarquist_${name} PRIVATE ${VELMARQUIST_WARNINGS})
endfunction()
