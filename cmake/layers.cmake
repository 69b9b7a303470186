# quorvale_layer(NAME DIRS dir... [EXCLUDE path...] [LAYERS layer...] [DEPS lib...])
# One static library per layer, its sources found under its directories.
# A source under an EXCLUDE path belongs to another layer. Lower LAYERS are
# linked whole, so that self-registering objects (algos, filters, help topics)
# are never dropped by the linker.
function(quorvale_layer name)
  cmake_parse_arguments(L "" "" "DIRS;EXCLUDE;LAYERS;DEPS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND srcs ${found})
  endforeach()
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${ex}(/|$)")
  endforeach()
  if(NOT srcs)
    set(srcs "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  # The layer table the include check reads: name, directories, exclusions
  # and the layers below.
  string(REPLACE ";" "," dirs_text "${L_DIRS}")
  string(REPLACE ";" "," exclude_text "${L_EXCLUDE}")
  string(REPLACE ";" "," layers_text "${L_LAYERS}")
  set_property(GLOBAL APPEND PROPERTY QV_LAYER_TABLE "${name}|${dirs_text}|${exclude_text}|${layers_text}")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  foreach(layer IN LISTS L_LAYERS)
    target_link_libraries(${name} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  endforeach()
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# quorvale_layer_table(FILE): writes the layers declared so far, one a line
# ("name|dirs|exclusions|layers below", lists comma-separated), for
# scripts/check_includes.py.
function(quorvale_layer_table file)
  get_property(rows GLOBAL PROPERTY QV_LAYER_TABLE)
  list(JOIN rows "\n" text)
  file(WRITE "${file}" "${text}\n")
endfunction()

# quorvale_layer_test(LAYER DIRS dir... [EXCLUDE dir...] [FILES file...] [NAME exe] [DEPS extra...])
# One test executable per layer from the given directories under tests/
# (mirroring the source tree); fixtures in tests/<dir>/data. FILES (relative
# to tests/) replaces the directory search, NAME the executable's name.
function(quorvale_layer_test layer)
  cmake_parse_arguments(T "" "NAME" "DIRS;EXCLUDE;FILES;DEPS" ${ARGN})
  set(srcs)
  if(T_FILES)
    list(TRANSFORM T_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE srcs)
  endif()
  foreach(dir IN LISTS T_DIRS)
    if(T_FILES)
      break()
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND srcs ${found})
  endforeach()
  foreach(ex IN LISTS T_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  list(GET T_DIRS 0 first)
  set(exe test_${layer})
  if(T_NAME)
    set(exe ${T_NAME})
  endif()
  # The paths go in a generated file, not the flags, so cached objects of the
  # test sources serve clones in other folders.
  set(paths_cpp "${CMAKE_CURRENT_BINARY_DIR}/test_paths_${exe}.cpp")
  file(CONFIGURE OUTPUT "${paths_cpp}" CONTENT
"extern const char* const qvTestData = \"${CMAKE_CURRENT_SOURCE_DIR}/${first}/data\";
extern const char* const qvTestsDir = \"${CMAKE_CURRENT_SOURCE_DIR}\";
extern const char* const qvBuildDir = \"${PROJECT_BINARY_DIR}\";
")
  add_executable(${exe} ${srcs} "${paths_cpp}")
  target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>"
                        ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  # Test code is compiled for speed of building (-O0: what runs long is the
  # library code, which keeps its level). Test files are small beside the
  # GoogleTest headers they all parse, so the unity builds put more of them
  # in a batch.
  target_compile_options(${exe} PRIVATE -O0)
  set_target_properties(${exe} PROPERTIES UNITY_BUILD_BATCH_SIZE 32)
  target_link_options(${exe} PRIVATE -rdynamic)
  if(NOT T_FILES)
    quorvale_gtest_shards(${exe})
  endif()
endfunction()

# quorvale_gtest_shards(exe): the executable's tests as a few ctest entries,
# each running one gtest shard in one process. A sanitizer build takes about
# half a second of CPU to start and exit, more than most tests take, so a
# process per test cost the suite more than the tests themselves.
# QV_GTEST_SHARDS_<exe> overrides the count (default 4). Run one test with
# the executable itself: tests/<exe> --gtest_filter=Suite.Name.
function(quorvale_gtest_shards exe)
  set(count 4)
  if(DEFINED QV_GTEST_SHARDS_${exe})
    set(count ${QV_GTEST_SHARDS_${exe}})
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last})
    add_test(NAME ${exe}/${i} COMMAND ${exe} --gtest_brief=1 WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${exe}/${i} PROPERTIES TIMEOUT 900
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()
