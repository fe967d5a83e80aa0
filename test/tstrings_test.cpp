#include <gtest/gtest.h>

#include "tstrings.h"

TEST(Any, AppendsStringsNumbersAndPointers) {
    tstrings::any a{std::string()};
    a << "x" << 12;
    EXPECT_EQ("x12", a.str());
}
