#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestScopes.h"
#include "tstrings.h"

namespace {

std::string textOf(const tstrings::any& msg) { return msg.str(); }

TEST(Any, AppendsStringsNumbersAndPointers) {
    tstrings::any a{std::string()};
    a << "x" << 12 << std::string("s") << 'c' << -3 << 4u;
    EXPECT_EQ("x12sc-34", a.str());

    int target = 0;
    const void* p = &target;
    char hex[64];
    std::snprintf(hex, sizeof hex, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    EXPECT_EQ(std::string("at ") + hex, (tstrings::any("at ") << p).str());
}

TEST(Any, ReadingKeepsTheTextAndAppendingExtendsIt) {
    tstrings::any a("ab");
    EXPECT_EQ("ab", a.str());
    EXPECT_EQ("ab", a.str());
    a << "c";
    EXPECT_EQ("abc", a.str());
}

TEST(Any, CalleeTakingABuilderAcceptsLiteralStringAndChain) {
    EXPECT_EQ("lit", textOf("lit"));
    EXPECT_EQ("str", textOf(std::string("str")));
    EXPECT_EQ("n=1", textOf(tstrings::any() << "n=" << 1));
}

TEST(Join, PutsDelimiterBetweenNeighboursOnly) {
    struct Case {
        std::vector<std::string> items;
        const char* delim;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ":", ""},
        {{"a"}, ":", "a"},
        {{"a", "", "b"}, ":", "a::b"},
        {{"a", "b"}, "", "ab"},
        {{"", ""}, ", ", ", "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, tstrings::join(c.items.begin(), c.items.end(), c.delim));
    }
}

TEST(Split, AppendsTokensBetweenWholeDelimiters) {
    struct Case {
        const char* text;
        const char* delim;
        tstrings::SplitType type;
        std::vector<std::string> expected; // behind the element already there
    };
    const Case cases[] = {
        {"a::b", ":", tstrings::KeepEmpty, {"a", "", "b"}},
        {":a:", ":", tstrings::KeepEmpty, {"", "a", ""}},
        {"abc", "::", tstrings::KeepEmpty, {"abc"}},
        {"a::b", "::", tstrings::KeepEmpty, {"a", "b"}},
        {"a:::b", "::", tstrings::KeepEmpty, {"a", ":b"}},
        {":", ":", tstrings::KeepEmpty, {"", ""}},
        {":a::b:", ":", tstrings::SkipEmpty, {"a", "b"}},
        {"x:y", ":", tstrings::SkipEmpty, {"x", "y"}},
        {":::", ":", tstrings::SkipEmpty, {}},
        {"", ":", tstrings::KeepEmpty, {}},
        {"abc", "", tstrings::KeepEmpty, {}},
    };
    for (const Case& c : cases) {
        tstring_array out = {"old"};
        tstrings::split(out, c.text, c.delim, c.type);
        std::vector<std::string> expected = {"old"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(expected, out) << "'" << c.text << "' at '" << c.delim << "'";
    }
}

TEST(Replace, ReplacesEveryOccurrenceLeftToRightWithoutRescanning) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"aaa", "a", "b", "bbb"},
        {"aaa", "aa", "b", "ba"},
        {"a", "a", "aa", "aa"},
        {"abc", "", "x", "abc"},
        {"abc", "x", "y", "abc"},
        {"", "a", "b", ""},
        {"$APPDIR/lib:$APPDIR", "$APPDIR", "/Apps/My App", "/Apps/My App/lib:/Apps/My App"},
        {"abab", "ab", "", ""},
        {"xaby", "ab", "ba", "xbay"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, tstrings::replace(c.text, c.search, c.replacement))
            << "'" << c.text << "' '" << c.search << "' -> '" << c.replacement << "'";
        // The form for a caller that found the first occurrence itself gives
        // the same, also when told a wrong place.
        const std::string text = c.text;
        const std::string::size_type found = text.find(c.search);
        for (const std::string::size_type first : {found, std::string::size_type(0)}) {
            EXPECT_EQ(c.expected, tstrings::replace(text, c.search, c.replacement, first))
                << "'" << c.text << "' '" << c.search << "' at " << first;
        }
    }
}

TEST(Trim, StripsBytesOfTheSetFromBothEnds) {
    struct Case {
        const char* text;
        const char* set;
        const char* expected;
    };
    const Case cases[] = {
        {"  a b  ", " ", "a b"},
        {"   ", " ", ""},
        {"", " ", ""},
        {"abc", "", "abc"},
        {"xx a xx", " x", "a"},
        {"\t a\n", " \t\n", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, tstrings::trim(c.text, c.set)) << "'" << c.text << "'";
    }
}

TEST(ToLower, MapsAsciiCapitalsOnly) {
    EXPECT_EQ("abc xyz 09 @[`{", tstrings::toLower("ABC xYz 09 @[`{"));
    EXPECT_EQ("\xc3\x84" "b\xff", tstrings::toLower("\xc3\x84" "B\xff"));
}

TEST(Compare, EqualsStartsWithEndsWith) {
    const auto M = tstrings::MatchCase;
    const auto F = tstrings::FoldCase;
    struct Case {
        const char* op;
        const char* a;
        const char* b;
        tstrings::CompareType type;
        bool expected;
    };
    const Case cases[] = {
        {"equals", "ABC", "abc", F, true},
        {"equals", "ABC", "abc", M, false},
        {"equals", "abc", "abc", M, true},
        {"equals", "\xc3\x84", "\xc3\xa4", F, false},
        {"equals", "ab", "abc", F, false},
        {"startsWith", "abc", "", M, true},
        {"startsWith", "ab", "abc", M, false},
        {"startsWith", "abc", "AB", M, false},
        {"startsWith", "abc", "AB", F, true},
        {"endsWith", "abc", "bc", M, true},
        {"endsWith", "abc", "", M, true},
        {"endsWith", "bc", "abc", M, false},
        {"endsWith", "abc", "BC", M, false},
        {"endsWith", "abc", "BC", F, true},
    };
    for (const Case& c : cases) {
        const std::string op = c.op;
        const bool result = op == "equals"       ? tstrings::equals(c.a, c.b, c.type)
                            : op == "startsWith" ? tstrings::startsWith(c.a, c.b, c.type)
                                                 : tstrings::endsWith(c.a, c.b, c.type);
        EXPECT_EQ(c.expected, result) << op << "('" << c.a << "', '" << c.b << "', "
                                      << c.type << ")";
    }
}

TEST(UnsafeFormat, ReturnsTheWholeOutputAtAnyLength) {
    for (const std::string::size_type length : {0, 1, 255, 256, 257, 300, 512, 1000}) {
        const std::string text(length, 'x');
        EXPECT_EQ(text, tstrings::unsafe_format("%s", text.c_str())) << length;
    }
    EXPECT_EQ(std::string(296, 'y') + "-123",
              tstrings::unsafe_format("%s-%d", std::string(296, 'y').c_str(), 123));
}

TEST(UnsafeFormat, RaisesOnNullFormatAndFormatterError) {
    const char* const noFormat = nullptr;
    try {
        tstrings::unsafe_format(noFormat);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Destination buffer can't be NULL", e.what());
    }

    // In the C locale a character outside ASCII has no multibyte form, so
    // the formatter fails instead of giving a length.
    EXPECT_EQ(std::string("vsnprintf(\"%lc\") failed. Error: ") + std::strerror(EILSEQ),
              testsupport::raisedMessage(
                  [] { tstrings::unsafe_format("%lc", static_cast<wint_t>(0x1F600)); }));
}

} // namespace
