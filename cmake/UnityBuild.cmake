# Unity (jumbo) builds: the files of each target are compiled together as one file (or in
# batches of VELMORAN_UNITY_BATCH_SIZE files). Most of a cold build's processor time goes into
# the code that the templates of a file instantiate (the JSON library's parser and serializer,
# GoogleTest's assertions, std::regex, std::function) and into optimising it; a target's files
# share most of it, and a batch compiles and optimises it once instead of once per file. The
# precompiled headers (cmake/PrecompiledHeaders.cmake) already spare the parsing; this spares
# the code. A whole target at once costs the least: the largest batch (a layer library of
# seventeen files, a test library of seven) compiles in under a minute, and the build has work
# for every core long before that, and under Ninja no compile waits for the launcher program
# (velmoran_runtime_needs() in tests/CMakeLists.txt).
#
# A source that pulls a file in with .incbin carries that file's digest in its text (see
# cmake/BuildConfig.cmake): a batch that includes it is compiled again when the file changes,
# which a dependency set on the source alone (OBJECT_DEPENDS) would not do, since the batch,
# not the source, is what gets compiled.
#
# A batch is one translation unit, so two files of a batch must not define the same name in an
# anonymous namespace or as a file-local (static) function or constant. A clash is a compile
# error ("redefinition of ...") or a -Wshadow warning; rename one of the two (two file-local
# functions of one name but different parameters would silently become overloads of each
# other: keep file-local names apart). A file that must stay apart is marked with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# -DVELMORAN_UNITY_BUILD=OFF compiles every file on its own, which is quicker when one file is
# changed again and again; with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON as well it shows a file
# that leaves out an include it needs.
option(VELMORAN_UNITY_BUILD "Compile the files of each target in batches (unity build)" ON)
set(VELMORAN_UNITY_BATCH_SIZE 0 CACHE STRING "Files per batch of a unity build (0: a whole target)")
if(VELMORAN_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VELMORAN_UNITY_BATCH_SIZE})
endif()
