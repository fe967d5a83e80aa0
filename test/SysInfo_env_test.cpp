#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SysInfo.h"
#include "TestScopes.h"

using testsupport::raisedMessage;

namespace {

const char* const unsetName = "VT_TEST_UNSET_VARIABLE";
const char* const emptyName = "VT_TEST_EMPTY_VARIABLE";
const char* const valueName = "VT_TEST_VALUE_VARIABLE";

// Three variables in known states: unset, set to "", set to a value.
class EnvTest : public ::testing::Test {
protected:
    const testsupport::ScopedEnv env{
        {{unsetName, std::nullopt}, {emptyName, ""}, {valueName, "a b=c"}}};
};

TEST_F(EnvTest, GetEnvVariableNoThrowFallsBackOnlyWhenUnset) {
    EXPECT_EQ("d", SysInfo::getEnvVariable(std::nothrow, unsetName, "d"));
    EXPECT_EQ("", SysInfo::getEnvVariable(std::nothrow, emptyName, "d"));
    EXPECT_EQ("a b=c", SysInfo::getEnvVariable(std::nothrow, valueName, "d"));
}

TEST_F(EnvTest, GetEnvVariableRaisesWhenUnset) {
    EXPECT_EQ("", SysInfo::getEnvVariable(emptyName));
    EXPECT_EQ("a b=c", SysInfo::getEnvVariable(valueName));
    EXPECT_EQ("getenv(VT_TEST_UNSET_VARIABLE) failed. Variable not set",
              raisedMessage([] { SysInfo::getEnvVariable(unsetName); }));
}

TEST_F(EnvTest, IsEnvVariableSetAlsoForEmptyValue) {
    EXPECT_FALSE(SysInfo::isEnvVariableSet(unsetName));
    EXPECT_TRUE(SysInfo::isEnvVariableSet(emptyName));
    EXPECT_TRUE(SysInfo::isEnvVariableSet(valueName));
}

TEST_F(EnvTest, SetEnvVariableOverwritesAndReportsRefusal) {
    SysInfo::setEnvVariable(valueName, "new");
    SysInfo::setEnvVariable(unsetName, "");
    EXPECT_STREQ("new", std::getenv(valueName));
    EXPECT_STREQ("", std::getenv(unsetName));

    EXPECT_EQ(std::string("setenv(VT_TEST=BAD, v) failed. Error: ") + std::strerror(EINVAL),
              raisedMessage([] { SysInfo::setEnvVariable("VT_TEST=BAD", "v"); }));
}

} // namespace
