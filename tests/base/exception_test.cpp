/*
 * Checks how error messages are formatted and how the registry lists the format strings used
 * across the program. Messages are built in a buffer owned by the calling thread, so the tests
 * copy a result before the next call reuses it. A second unit supplies its own call sites and a
 * listing taken during static initialisation, which must equal the one taken here. The final test
 * builds a separate registry with numbered texts.
 */
#include "base/exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/error_format_registry.h"
#include "tests/base/printed_text.h"

// Declared outside the anonymous namespace, since inside it these names would not refer to the
// second unit's definitions.
std::string secondUnitMessage(const char* who);
const char* secondUnitOnly();
extern std::string listingSeenByStaticInit;

namespace {

std::string listing() { return printedText([](FILE* f) { printErrorFormats(f); }); }

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Advancing by one character also counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(ErrorFormat, FormatsWithPrefix) {
  EXPECT_STREQ(formatErrorMessage("%s: Missing reference", "Zovidudiru"),
               "Error: Zovidudiru: Missing reference");
  EXPECT_STREQ(formatErrorMessage("100%% done %d", 3), "Error: 100% done 3");
  EXPECT_STREQ(errorFormat("Out of memory"), "Error: Out of memory");
  // The "Error: " step copies the format; %s is consumed only once.
  EXPECT_STREQ(formatErrorMessage("name %s", "x%s"), "Error: name x%s");
}

TEST(ErrorFormat, ThreadBuffersAreSeparateAndReused) {
  const char* first = formatErrorMessage("first %d", 1);
  // Copied at once, because the next call on this thread writes over the buffer that first points
  // to.
  std::string firstCopy = first;
  const char* second = formatErrorMessage("second %d", 2);
  EXPECT_EQ(firstCopy, "Error: first 1");
  EXPECT_STREQ(second, "Error: second 2");
  std::string other;
  std::thread t([&] { other = formatErrorMessage("thread %d", 7); });
  t.join();
  EXPECT_EQ(other, "Error: thread 7");
  EXPECT_STREQ(second, "Error: second 2");
}

TEST(ErrorFormat, LongArgumentIsCutInsideBuffer) {
  std::string arg(5000, 'a');
  const char* msg = formatErrorMessage("long %s end", arg.c_str());
  size_t len = strlen(msg);
  // 4096 less the copy "Error: long %s end" and its terminator, less our own terminator.
  EXPECT_EQ(len, kErrorBufferSize - (strlen("Error: long %s end") + 1) - 1);
  EXPECT_EQ(std::string(msg, 12), "Error: long ");
}

TEST(ErrorFormat, ExceptionsCarryMessage) {
  try {
    throw RuntimeError(formatErrorMessage("Failed to open %s\n", "x.bam"));
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error: Failed to open x.bam\n");
  }
  EXPECT_THROW(throw InvalidArgument("bad"), Exception);
}

TEST(ErrorFormatRegistry, ListsEveryCallSiteOnceInCaseOrder) {
  std::string l = listing();
  // Used in this unit and the second: one line.
  EXPECT_EQ(count(l, "-1\t%s: Missing reference"), 1u);
  EXPECT_EQ(count(l, "-1\tSecond unit only format\n"), 1u);
  EXPECT_EQ(secondUnitMessage("A"), "Error: A: Missing reference");
  EXPECT_NE(secondUnitOnly(), nullptr);
  // strcasecmp order.
  size_t a = l.find("-1\tfirst %d");
  size_t b = l.find("-1\tFailed to open %s\n");
  size_t c = l.find("-1\tsecond %d");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  // Ignoring case, "Failed" precedes "first" because 'a' sorts before 'i', and both precede
  // "second".
  EXPECT_LT(b, a);
  EXPECT_LT(a, c);
  // A static initialiser in another unit saw the whole table.
  EXPECT_EQ(listingSeenByStaticInit, l);
}

TEST(ErrorFormatRegistry, NumberedTexts) {
  // "E12) " carries the number 12 and the rest is the format it belongs to. The second entry has
  // no such prefix and is not found by lookup; the null ends the table.
  static const char* const numbered[] = {"E12) %s went wrong %d\n", "no paren %s", nullptr};
  ErrorFormatRegistry r = ErrorFormatRegistry::buildWith(numbered);
  EXPECT_STREQ(r.numberedText("%s went wrong %d\n"), numbered[0]);
  EXPECT_EQ(r.numberedText("no paren %s"), nullptr);
  auto fmt = [&](const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    std::string s = formatErrorMessageWith(r, f, ap);
    va_end(ap);
    return s;
  };
  // A numbered text replaces the plain format, so its "E12) " stands where "Error: " would.
  EXPECT_EQ(fmt("%s went wrong %d\n", "x", 4), "E12) x went wrong 4\n");
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  r.print(f);
  fclose(f);
  std::string l(buf, len);
  free(buf);
  // The listing opens with the number 12 where formats without a number show -1.
  EXPECT_EQ(l.rfind("12\t%s went wrong %d\n", 0), 0u);
  // The query lacks the final newline, so this is a near match and not an exact one. The result is
  // the bare format without "E12) ".
  auto near = r.closest("%s went wrong %d", 1);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_STREQ(near[0], "%s went wrong %d\n");
  EXPECT_TRUE(r.closest("x", 0).empty());
}

}  // namespace
