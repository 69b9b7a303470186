// Where a test executable finds its fixtures, the tests folder and the build.
// The values live in one generated file per executable instead of the compile
// flags, so the compiler cache hits across clones in other folders.
#pragma once

#include <string>

extern const char* const qvTestData;
extern const char* const qvTestsDir;
extern const char* const qvBuildDir;

#define QV_TEST_DATA std::string(qvTestData)
#define QV_TESTS_DIR std::string(qvTestsDir)
#define QV_BUILD_DIR std::string(qvBuildDir)
