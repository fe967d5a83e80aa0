#include <gtest/gtest.h>

#include <string>

#include "Utf8.h"

namespace {

TEST(Utf8, KeepsUtf8AndReadsEveryOtherByteAsLatin1) {
    const struct {
        const char* name;
        std::string text;
        std::string valid;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII and control bytes", "a\tb\x01", "a\tb\x01"},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a stray byte", "a\xe9z", "a\xc3\xa9z"},
        {"a stray continuation byte", "\x80", "\xc2\x80"},
        {"a sequence cut by the end", "a\xe2\x82", "a\xc3\xa2\xc2\x82"},
        {"a sequence cut by ASCII", "\xe2" "a", "\xc3\xa2" "a"},
        {"overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"overlong in three bytes", "\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.valid, Utf8::valid(c.text));
    }
}

} // namespace
