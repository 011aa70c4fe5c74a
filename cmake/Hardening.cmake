# The distribution's hardening for every program and library of the build: the launcher parses
# network input, so a stack overrun must end the process (stack protector, fortified calls), the
# program must load at a random address (PIE) and its relocations must be read-only before main
# runs (RELRO with immediate binding), the embedded window module included.
#
# _FORTIFY_SOURCE needs optimisation, and the sanitizers replace the very calls it checks (and
# warn or misreport with it), so the sanitizer build and the fuzz build go without it. The fuzz
# build sets its sanitizers as directory options, the sanitizer build in CMAKE_<LANG>_FLAGS.
include(CheckPIESupported)

get_property(velmoran_directory_options DIRECTORY PROPERTY COMPILE_OPTIONS)
set(velmoran_all_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${velmoran_directory_options}")
if(velmoran_all_flags MATCHES "-fsanitize=")
  set(VELMORAN_SANITIZED ON)
else()
  set(VELMORAN_SANITIZED OFF)
endif()

add_compile_options(-fstack-protector-strong)
if(NOT VELMORAN_SANITIZED)
  # Undefined first: a compiler that sets its own level would otherwise warn of a redefinition.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES C CXX)
add_link_options("LINKER:-z,relro" "LINKER:-z,now")
