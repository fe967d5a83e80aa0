// The load observer: what the parser reports of the lines it drops, the
// carriage returns it keeps and the blocks it stores or replaces, and that
// the model it builds is the same as without an observer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "VtError.h"

namespace {

const char* const reasonNames[] = {"before-first-section", "unknown-section",
                                   "in-unknown-section", "unknown-key",
                                   "blanks-around-key"};

std::string visible(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    return out;
}

// Every report as one line of text, in the order the parser made them.
class EventLog : public CfgFile::LoadObserver {
public:
    void lineDropped(long long line, DropReason reason,
                     const CfgFile::SectionName& section,
                     const std::string& name) override {
        add(line, std::string("dropped ") + reasonNames[reason] + " [" +
                      section.name() + "] '" + visible(name) + "'");
    }
    void carriageReturn(long long line) override { add(line, "cr"); }
    void blockReplaced(long long line, const CfgFile::SectionName& section,
                       const std::vector<CfgFile::PropertyName>& lost) override {
        std::string text = std::string("replaced [") + section.name() + "] lost";
        for (const CfgFile::PropertyName& name : lost) {
            text += std::string(" ") + name.name();
        }
        add(line, text);
    }
    void blockStored(long long line, const CfgFile::SectionName& section,
                     const ValueLines& lines) override {
        std::string text = std::string("stored [") + section.name() + "]";
        for (const auto& property : lines) {
            text += std::string(" ") + property.first.name() + ":";
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                text += (i ? "," : "") + std::to_string(property.second[i]);
            }
        }
        add(line, text);
    }

    std::vector<std::string> events;

private:
    void add(long long line, const std::string& text) {
        events.push_back(std::to_string(line) + " " + text);
    }
};

bool sameModel(const CfgFile& a, const CfgFile& b) {
    for (const CfgFile::SectionName& section :
         {SectionName::Application, SectionName::JavaOptions,
          SectionName::AppCDSJavaOptions,
          SectionName::AppCDSGenerateCacheJavaOptions, SectionName::ArgOptions}) {
        if (a.getProperties(section) != b.getProperties(section)) {
            return false;
        }
    }
    return true;
}

TEST(CheckLoadObserver, ReportsWhatTheParserDropsKeepsAndReplaces) {
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> events;
    } cases[] = {
        {"clean file: stored blocks only",
         "; comment\n[Application]\napp.mainjar=a.jar\n\napp.classpath=a.jar\n"
         "app.classpath=b.jar\n[JavaOptions]\njava-options=-Xmx1g\n",
         {"2 stored [Application] app.classpath:5,6 app.mainjar:3",
          "7 stored [JavaOptions] java-options:8"}},
        {"every reason a line is dropped",
         "app.mainjar=early.jar\n"
         "[Aplication]\napp.mainjar=a.jar\n"
         "[Application]\napp.mainJar=b.jar\napp.mainjar = c.jar\n"
         "\tapp.classpath=x\n=value\n [JavaOptions]\napp.splash=s.png\n",
         {"1 dropped before-first-section [] 'app.mainjar'",
          "2 dropped unknown-section [] 'Aplication'",
          "3 dropped in-unknown-section [] 'app.mainjar'",
          "5 dropped unknown-key [Application] 'app.mainJar'",
          "6 dropped blanks-around-key [Application] 'app.mainjar '",
          "7 dropped blanks-around-key [Application] '\tapp.classpath'",
          "8 dropped unknown-key [Application] ''",
          "9 dropped unknown-key [Application] ' [JavaOptions]'",
          "4 stored [Application] app.splash:10"}},
        {"CRLF line ends: values keep the CR, empty lines are only a CR",
         "[Application]\r\napp.mainjar=a.jar\r\n\r\napp.classpath\r\n"
         "; note\r\n",
         {"2 cr", "3 cr", "4 cr", "4 dropped blanks-around-key [Application] 'app.classpath\\r'",
          "1 stored [Application] app.mainjar:2"}},
        {"later blocks replace earlier ones",
         "[Application]\napp.mainjar=a.jar\napp.splash=s.png\n"
         "[JavaOptions]\njava-options=-Xmx1g\njava-options=-Dx\n"
         "[Application]\napp.classpath=c.jar\napp.splash=s.png\n"
         "[Application]\nunknown=1\n"
         "[JavaOptions]\njava-options=-Dx\n"
         "[JavaOptions]\njava-options=-Dx\njava-options=-Dy\n",
         {"1 stored [Application] app.mainjar:2 app.splash:3",
          "4 stored [JavaOptions] java-options:5,6",
          "7 replaced [Application] lost app.mainjar",
          "7 stored [Application] app.classpath:8 app.splash:9",
          "11 dropped unknown-key [Application] 'unknown'",
          "12 replaced [JavaOptions] lost java-options",
          "12 stored [JavaOptions] java-options:13",
          "14 stored [JavaOptions] java-options:15,16"}},
        {"what came before a parse error is reported",
         "[Application]\nname=x\n[JavaOptions\n",
         {"2 dropped unknown-key [Application] 'name'", "error"}},
    };
    for (const auto& c : cases) {
        EventLog log;
        std::istringstream observed(c.content);
        std::istringstream plain(c.content);
        try {
            const CfgFile withObserver = CfgFile::load(observed, "app.cfg", &log);
            EXPECT_TRUE(sameModel(CfgFile::load(plain, "app.cfg"), withObserver))
                << c.name;
        } catch (const VtErrorBase&) {
            log.events.push_back("error");
        }
        EXPECT_EQ(c.events, log.events) << c.name;
    }
}

} // namespace
