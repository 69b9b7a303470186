#include "base/library_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The value as a string, "(none)" for nullptr.
std::string valueOf(const char* name) {
  const char* v = getenvWithLibraryDefaults(name);
  return v ? v : "(none)";
}

// Sets (value non-null) or unsets each variable for the test's duration.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const char*, const char*>> settings) {
    for (const auto& [name, value] : settings) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, old] : saved_) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(LibraryThreads, DefaultsOnlyWhereTheUserChoseNothing) {
  {
    Environment env({{"OMP_WAIT_POLICY", nullptr}, {"GOMP_SPINCOUNT", nullptr}, {"OPENBLAS_NUM_THREADS", nullptr},
                     {"QV_LIBRARY_THREADS_TEST", "x=y"}});
    EXPECT_EQ(valueOf("OMP_WAIT_POLICY"), "PASSIVE");
    EXPECT_EQ(valueOf("QV_LIBRARY_THREADS_TEST"), "x=y");
    EXPECT_EQ(valueOf("QV_LIBRARY_THREADS_TES"), "(none)");  // whole names only
    EXPECT_EQ(valueOf("OMP_WAIT_POLIC"), "(none)");
    EXPECT_EQ(valueOf("GOMP_SPINCOUNT"), "(none)");
    // OpenBLAS (numpy's too) keeps its own default and reads OMP_NUM_THREADS.
    EXPECT_EQ(valueOf("OPENBLAS_NUM_THREADS"), "(none)");
  }
  {
    Environment env({{"OMP_WAIT_POLICY", "active"}, {"OPENBLAS_NUM_THREADS", "4"}});
    EXPECT_EQ(valueOf("OMP_WAIT_POLICY"), "active");
    EXPECT_EQ(valueOf("OPENBLAS_NUM_THREADS"), "4");
  }
  {
    // A spin count of the user's own is a choice as well.
    Environment env({{"OMP_WAIT_POLICY", nullptr}, {"GOMP_SPINCOUNT", "1000"}});
    EXPECT_EQ(valueOf("OMP_WAIT_POLICY"), "(none)");
  }
}
