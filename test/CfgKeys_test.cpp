// The table of the keys a launch reads, against a real launch: a
// configuration holding every known property in every known section, each
// value naming its own place, started through the recording runtime.  What
// the launch shows of those values (the JVM command line, and the runtime
// directory the library came from) is what it read.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CfgFile.h"
#include "CfgKeys.h"
#include "JliRecord.h"
#include "LauncherBundle.h"
#include "TestSupport.h"

using testsupport::LauncherBundle;

namespace {

std::string place(const CfgFile::SectionName& section, const CfgFile::PropertyName& property) {
    return std::string("<") + section.name() + ":" + property.name() + ">";
}

TEST(CfgKeys, ListsExactlyWhatALaunchReads) {
    LauncherBundle bundle;
    std::string cfg;
    for (const CfgFile::SectionName& section : SectionName::known) {
        cfg += std::string("[") + section.name() + "]\n";
        for (const CfgFile::PropertyName& property : PropertyName::known) {
            // A runtime directory with the library in it, which also counts
            // as an existing splash file.
            const std::string value = "@DIR/" + place(section, property);
            bundle.linkRuntime(JLI_RECORDER_PATH, value);
            cfg += std::string(property.name()) + "=" + value + "\n";
        }
    }
    bundle.writeCfg(cfg);

    const testsupport::ProcessResult result = bundle.run({}, {{"VANTREL_DEBUG", "true"}});
    ASSERT_EQ(0, result.status) << result.err;
    const std::vector<JliCall> calls = bundle.calls();
    ASSERT_EQ(1u, calls.size());
    const std::string libLine = "jli lib: [";
    const std::string::size_type lib = result.err.find(libLine);
    ASSERT_NE(std::string::npos, lib) << result.err;
    std::string shown = result.err.substr(lib, result.err.find('\n', lib) - lib);
    for (const std::string& arg : calls.front().args()) {
        shown += "\n" + arg;
    }

    std::set<std::string> read;
    for (const CfgFile::SectionName& section : SectionName::known) {
        for (const CfgFile::PropertyName& property : PropertyName::known) {
            if (shown.find(place(section, property)) != std::string::npos) {
                read.insert(place(section, property));
            }
        }
    }
    std::set<std::string> listed;
    for (const CfgKeys::Key& key : CfgKeys::read) {
        listed.insert(place(key.section, key.property));
    }
    EXPECT_EQ(listed, read);
}

} // namespace
