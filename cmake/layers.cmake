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
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  foreach(layer IN LISTS L_LAYERS)
    target_link_libraries(${name} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  endforeach()
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# quorvale_layer_test(LAYER DIRS dir... [EXCLUDE dir...] [DEPS extra...])
# One test executable per layer from the given directories under tests/
# (mirroring the source tree); fixtures in tests/<dir>/data.
function(quorvale_layer_test layer)
  cmake_parse_arguments(T "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS T_DIRS)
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
  # The paths go in a generated file, not the flags, so cached objects of the
  # test sources serve clones in other folders.
  set(paths_cpp "${CMAKE_CURRENT_BINARY_DIR}/test_paths_${layer}.cpp")
  file(CONFIGURE OUTPUT "${paths_cpp}" CONTENT
"extern const char* const qvTestData = \"${CMAKE_CURRENT_SOURCE_DIR}/${first}/data\";
extern const char* const qvTestsDir = \"${CMAKE_CURRENT_SOURCE_DIR}\";
extern const char* const qvBuildDir = \"${PROJECT_BINARY_DIR}\";
")
  add_executable(test_${layer} ${srcs} "${paths_cpp}")
  target_link_libraries(test_${layer} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>"
                        ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(test_${layer} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_options(test_${layer} PRIVATE -rdynamic)
  gtest_discover_tests(test_${layer} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600)
endfunction()
