/*
 * Checks small, independent helpers for environment variables, C strings, Unicode normalization,
 * blocking calls and the temporary directory, mostly at their edge cases.
 */
#include "speech/runtime/platform/PlatformSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace tovik;

TEST(EnvironmentValue, EmptyIsEmptyAndUnsetIsNone) {
    ::setenv("TOVIK_TEST_EMPTY", "", 1);
    ::unsetenv("TOVIK_TEST_UNSET");
    EXPECT_EQ(environmentValue("TOVIK_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(environmentValue("TOVIK_TEST_UNSET"), std::nullopt);
}

TEST(EnvironmentValue, IllFormedUtf8BecomesOneReplacementPerSequence) {
    ::setenv("TOVIK_TEST_BYTES", "a\xFF" "b\xE2\x82" "c", 1);
    // The truncated sequence E2 82 yields one U+FFFD, not one per byte. The literals are split
    // because b and c are hex digits and would otherwise extend the escape before them.
    EXPECT_EQ(*environmentValue("TOVIK_TEST_BYTES"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

TEST(CString, StopsAtFirstNul) {
    std::vector<char> chars{'h', 'i', '\0', 'x', '\0'};
    EXPECT_EQ(cStringToString(chars), "hi");
    EXPECT_EQ(cStringToString(""), "");
    // The terminating NUL is not part of the bytes.
    EXPECT_EQ(cStringBytes("ab"), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(Normalization, CompatibilityFoldsLigatureCanonicalKeepsIt) {
    const std::string ligature = "\xEF\xAC\x81";        // U+FB01
    const std::string decomposed = "e\xCC\x81";         // e + U+0301
    EXPECT_EQ(nfkcNormalized(ligature), "fi");
    EXPECT_EQ(nfcNormalized(ligature), ligature);
    EXPECT_EQ(nfcNormalized(decomposed), "\xC3\xA9");
}

TEST(RunBlocking, ReturnsTheOperationsValue) {
    EXPECT_EQ(runBlocking<int>([] { return 42; }), 42);
    // The extra parentheses stop the macro from splitting its arguments at the comma between the
    // template arguments.
    EXPECT_EQ((runBlocking<std::string, std::string>("x", [](std::string v) { return v + "y"; })), "xy");
}

TEST(PrivateTemporaryDirectory, IsPrivateToTheUser) {
    auto dir = privateTemporaryDirectory();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Repeated calls give the same path, so callers in one process share the folder.
    EXPECT_EQ(dir, privateTemporaryDirectory());
}
