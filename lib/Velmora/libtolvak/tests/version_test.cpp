/*
 * Fixes the text form of tolvak::Version from both sides. Two tables run accepted and refused
 * strings through from_string and check the fields, the suffix and the printed form. The other
 * tests compare parsed versions with each other and with the all -1 marker. Each Version is built
 * afresh where it is used, so the tests share no state.
 */
#include "libtolvak/version.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Version, AcceptedTexts) {
    struct Case {
        const char* text;
        int major, minor, patch;
        const char* suffix;
        const char* printed;
    };
    // Printing does not give back the input: 01.002.0003 parses to 1, 2, 3 and prints 1.2.3.
    const Case cases[] = {
        {"1.2.3", 1, 2, 3, "", "1.2.3"},
        {"1.2.3-beta.1", 1, 2, 3, "-beta.1", "1.2.3-beta.1"},
        {"1.2.3+build", 1, 2, 3, "+build", "1.2.3+build"},
        {"1.2.3-", 1, 2, 3, "-", "1.2.3-"},
        {"01.002.0003", 1, 2, 3, "", "1.2.3"},
        {"65535.0.0", 65535, 0, 0, "", "65535.0.0"},
        {"0.1.96+a b", 0, 1, 96, "+a b", "0.1.96+a b"},
    };
    for (const Case& c : cases) {
        tolvak::Version v;
        ASSERT_TRUE(tolvak::Version::from_string(c.text, v)) << c.text;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.suffix, c.suffix) << c.text;
        EXPECT_EQ(v.to_string(), c.printed) << c.text;
    }
}

TEST(Version, RejectedTextsLeaveTheOutputUntouched) {
    for (const char* text : {"1.2", "1.", "1.2.", "1..3", ".1.2", "1.2.x", "-1.2.3", "+1.2.3", "1.2.3.4", "1.2.3 ",
                             "1 .2.3", "", "65536.0.0", "1.65536.0", "1.2.65536", "1.+2.3", "1.2.+3", "1.2.3x"}) {
        // Filled beforehand so that a partial write shows: if 1.2.x stored its 1 and 2 before
        // failing, the print would no longer be 7.8.9-keep.
        tolvak::Version v{7, 8, 9, "-keep"};
        EXPECT_FALSE(tolvak::Version::from_string(text, v)) << '"' << text << '"';
        EXPECT_EQ(v.to_string(), "7.8.9-keep") << '"' << text << '"';
    }
}

TEST(Version, OrderingIgnoresTheSuffix) {
    const auto parse = [](const char* text) {
        tolvak::Version v;
        EXPECT_TRUE(tolvak::Version::from_string(text, v)) << text;
        return v;
    };
    // Needs a numeric comparison; compared as text, 1.10.0 would sort before 1.9.5.
    EXPECT_GT(parse("1.10.0"), parse("1.9.5"));
    EXPECT_LT(parse("1.9.5"), parse("2.0.0"));
    EXPECT_EQ(parse("1.2.3-beta"), parse("1.2.3"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_LT((tolvak::Version{-1, -1, -1, ""}), parse("0.0.0"));
}

TEST(Version, TheMarkerPrintsWithSigns) {
    EXPECT_EQ((tolvak::Version{-1, -1, -1, ""}).to_string(), "-1.-1.-1");
    EXPECT_EQ(tolvak::get_project_version().to_string(), "-1.-1.-1");
}

} // namespace
