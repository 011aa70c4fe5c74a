# velmoran_layer([PUBLIC <libs...>] [PRIVATE <libs...>])
#
# Defines the static library velmoran_<folder> for the folder whose CMakeLists.txt calls it,
# from every .cpp file in that folder. Its include root holds that one folder alone (a link
# <build>/include-roots/<folder>/<folder> to it), so "<folder>/x.h" is reachable only from the
# libraries that link this one: an include that points up the layers fails to build.
# Link a library PUBLIC only when a header of this folder includes it.
function(velmoran_layer)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main/main\\.cpp$")

  set(root "${PROJECT_BINARY_DIR}/include-roots/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)

  add_library(velmoran_${folder} STATIC ${sources})
  target_include_directories(velmoran_${folder} PUBLIC "${root}")
  target_compile_options(velmoran_${folder} PRIVATE ${VELMORAN_WARNINGS})
  target_link_libraries(velmoran_${folder} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  velmoran_reuse_headers(velmoran_${folder} velmoran_layer_headers)
endfunction()
