# Precompiled headers: the standard library, JSON and GoogleTest headers that most files include
# cost a third of each file's compile when every file parses them again. Each set is compiled
# once, by a small owner library, and the targets that name that owner reuse its result.
#
# A precompiled header serves only compiles of the same code model and language flags, so there
# are two owners: one for the layer libraries (position-independent code) and one for the test
# programs (position-independent executables). A compile that cannot use the owner's header
# (-Winvalid-pch says why) still builds, from the headers themselves.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which shows a file that leaves out
# an include it needs.

# What nearly every file of the launcher includes, the JSON library among it (a quarter of the
# layers' files reach it through their headers, and it is the heaviest).
set(VELMORAN_PRECOMPILED_LIBRARY_HEADERS
    <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional>
    <memory> <mutex> <optional> <span> <string> <string_view> <utility> <vector>
    <nlohmann/json.hpp>)
# The tests add GoogleTest and what their fixtures use to run servers and processes.
set(VELMORAN_PRECOMPILED_TEST_HEADERS ${VELMORAN_PRECOMPILED_LIBRARY_HEADERS}
    <gtest/gtest.h> <fstream> <future> <map> <thread>)

# velmoran_add_header_owner(<name> EXECUTABLE|LIBRARY HEADERS <headers...> LIBRARIES <libs...>)
#
# An object library that compiles nothing but the precompiled form of HEADERS, with the flags
# of an executable's or a library's code and the usage requirements of LIBRARIES (their include
# folders and macros). Targets reuse it with velmoran_reuse_headers().
function(velmoran_add_header_owner name kind)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBRARIES" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Owner of the precompiled header ${name}.\n")
  add_library(${name} OBJECT "${source}")
  target_compile_options(${name} PRIVATE ${VELMORAN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  if(kind STREQUAL "EXECUTABLE")
    # An object library is compiled as library code; a program's objects are PIE.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
endfunction()

# velmoran_reuse_headers(<target> <owner>): <target> compiles with <owner>'s precompiled header.
function(velmoran_reuse_headers target owner)
  if(TARGET ${owner})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
