#include <gtest/gtest.h>

#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string resolved(const char* path) {
    char* real = realpath(path, nullptr);
    const std::string result = real ? real : "";
    free(real);
    return result;
}

} // namespace

// The size query and the read that follows it, as the launcher does them;
// a buffer one byte short must be refused rather than cut.
TEST(ExecutablePath, ReportsSizeThenWritesPathWhenBufferFits) {
    uint32_t size = 0;
    ASSERT_EQ(-1, _NSGetExecutablePath(nullptr, &size));
    ASSERT_GT(size, 1u);

    std::vector<char> buf(size, 'x');
    uint32_t shortSize = size - 1;
    EXPECT_EQ(-1, _NSGetExecutablePath(buf.data(), &shortSize));
    EXPECT_EQ(size, shortSize);

    uint32_t exactSize = size;
    ASSERT_EQ(0, _NSGetExecutablePath(buf.data(), &exactSize));
    EXPECT_EQ('\0', buf[size - 1]);
    EXPECT_EQ(size - 1, std::strlen(buf.data()));
    EXPECT_EQ(resolved("/proc/self/exe"), resolved(buf.data()));
}
