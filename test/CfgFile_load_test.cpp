#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "CfgFile.h"
#include "FileUtils.h"
#include "TestSupport.h"
#include "VtError.h"

using namespace std::string_literals;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const CfgFile::SectionName allSections[] = {
    SectionName::Application,
    SectionName::JavaOptions,
    SectionName::AppCDSJavaOptions,
    SectionName::AppCDSGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};

std::string quote(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The whole model on one line: "[Section] key='v1','v2' [Other] ...".
std::string dump(const CfgFile& cfg) {
    std::string out;
    for (const CfgFile::SectionName& section : allSections) {
        const CfgFile::Properties& properties = cfg.getProperties(section);
        if (properties.empty()) {
            continue;
        }
        out += (out.empty() ? "[" : " [") + std::string(section.name()) + "]";
        for (const CfgFile::Property& property : properties) {
            out += " " + std::string(property.first.name()) + "=";
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                out += (i ? "," : "") + quote(property.second[i]);
            }
        }
    }
    return out;
}

// Raw message of the error `load` raises, checking that the composed text
// puts the raise site in `load` in front of it.
std::string loadError(const std::string& path) {
    try {
        CfgFile::load(path);
    } catch (const VtError<std::runtime_error>& e) {
        const std::string raw = e.rawMessage();
        const std::string what = e.what();
        EXPECT_TRUE(std::regex_match(
            what.substr(0, what.size() - raw.size()),
            std::regex(R"(CfgFile\.cpp\([0-9]+\) at load\(\): )")))
            << what;
        EXPECT_EQ(raw, what.substr(what.size() - raw.size()));
        return raw;
    }
    return "no error";
}

struct ParseCase {
    const char* name;
    std::string content;
    const char* model;
};

const ParseCase parseCases[] = {
    {"empty", "", ""},
    {"no header", "app.mainjar=a.jar\n[Foo]\napp.mainjar=b.jar\n", ""},
    {"typical",
     "; generated\n"
     "[Application]\n"
     "app.mainjar=$APPDIR/main.jar\n"
     "app.classpath=$APPDIR/a.jar\n"
     "app.classpath=$APPDIR/b.jar\n"
     "\n"
     "[JavaOptions]\n"
     "java-options=-Dx=y\n"
     "java-options=-Xmx1g\n"
     "[ArgOptions]\n"
     "arguments=a ;b",
     "[Application] app.classpath='$APPDIR/a.jar','$APPDIR/b.jar'"
     " app.mainjar='$APPDIR/main.jar'"
     " [JavaOptions] java-options='-Dx=y','-Xmx1g'"
     " [ArgOptions] arguments='a ;b'"},
    {"every name",
     "[AppCDSJavaOptions]\n"
     "app.version=1\napp.mainjar=2\napp.mainmodule=3\napp.mainclass=4\n"
     "app.classpath=5\napp.modulepath=6\napp.runtime=7\napp.splash=8\n"
     "app.memory=9\narguments=10\njava-options=11\n"
     "[AppCDSGenerateCacheJavaOptions]\njava-options=x\n",
     "[AppCDSJavaOptions] app.classpath='5' app.mainclass='4'"
     " app.mainjar='2' app.mainmodule='3' app.memory='9'"
     " app.modulepath='6' app.runtime='7' app.splash='8' app.version='1'"
     " arguments='10' java-options='11'"
     " [AppCDSGenerateCacheJavaOptions] java-options='x'"},
    {"unknown headers",
     "[]\napp.mainjar=a\n[application]\napp.mainjar=b\n"
     "[App]lication]\napp.mainjar=c\n[Application] trailing\napp.mainjar=d\n",
     "[Application] app.mainjar='d'"},
    {"not comments or headers",
     "[ArgOptions]\n#arguments=x\n [JavaOptions]\narguments=y\n",
     "[ArgOptions] arguments='y'"},
    {"keys and separators",
     "[JavaOptions]\n"
     "java-options = a\n"
     "java-options= b\n"
     "java-options\n"
     "java-options=-Dx=y\n"
     "java-options\\=a=b\n"
     "java-options=c\\=d\n"
     "=value\n"
     "app.mainjar\n",
     "[JavaOptions] app.mainjar='' java-options=' b','','-Dx=y','c\\=d'"},
    {"crlf",
     "[Application]\r\napp.mainjar=a.jar\r\napp.classpath\r\n"
     "[ArgOptions]\r\narguments=x\r\n",
     "[Application] app.mainjar='a.jar\\r' [ArgOptions] arguments='x\\r'"},
    {"repeated section replaces",
     "[Application]\napp.mainjar=a.jar\n[JavaOptions]\njava-options=-X\n"
     "[Application]\napp.classpath=x\n",
     "[Application] app.classpath='x' [JavaOptions] java-options='-X'"},
    {"repeated section without known keys",
     "[Application]\napp.mainjar=a.jar\n[Application]\nunknown=1\n"
     "[Application]\n",
     "[Application] app.mainjar='a.jar'"},
    {"nul bytes",
     "[Application]\napp.mainjar=a\0b.jar\napp.\0classpath=x\n"s,
     "[Application] app.mainjar='a\\0b.jar'"},
};

TEST(CfgFileLoad, BuildsTheModelOfEachFile) {
    TempDir dir("cfg");
    for (const ParseCase& c : parseCases) {
        const std::string path = dir / (std::string(c.name) + ".cfg");
        writeFile(path, c.content);
        EXPECT_EQ(c.model, dump(CfgFile::load(path))) << c.name;
    }
}

TEST(CfgFileLoad, MissingBracketNamesTheLine) {
    const struct {
        std::string content;
        int line;
    } cases[] = {
        {"[\n", 1},
        {"\n; comment\n\n[Application\napp.mainjar=a\n", 4},
        {"[Foo]\nx=y\n[Bar", 3},
        {"[Application]\r\napp.mainjar=a\r\n[ArgOptions\r\n", 3},
    };
    TempDir dir("cfg");
    const std::string path = dir / "app.cfg";
    for (const auto& c : cases) {
        writeFile(path, c.content);
        EXPECT_EQ("Error parsing [" + path + "] file at " +
                      std::to_string(c.line) + ": Missing ']' character",
                  loadError(path))
            << c.content;
    }
}

TEST(CfgFileLoad, MissingFileIsAnOpeningError) {
    TempDir dir("cfg");
    const std::string path = dir / "none.cfg";
    EXPECT_EQ("Error opening \"" + path + "\" file: " + std::strerror(ENOENT),
              loadError(path));
}

// A FIFO is a case of the launcher's bad-input table, where a wait that
// never ends is bounded.
TEST(CfgFileLoad, RefusesWhatIsNoRegularFileOrTooLargeBeforeReadingIt) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string error;  // after the quoted path
    } cases[] = {
        {"a folder: opened, its read fails", [](const std::string& p) { testsupport::makeDirs(p); },
         "Failed to read \"@\" file up to the end: Is a directory"},
        {"a link to a device that never ends",
         [](const std::string& p) { testsupport::symlinkTo("/dev/zero", p); },
         "Error opening \"@\" file: not a regular file"},
        {"one byte more than the bound (sparse)",
         [](const std::string& p) {
             writeFile(p, "");
             ASSERT_EQ(0, ::truncate(p.c_str(), FileUtils::maxTextFileSize + 1));
         },
         "Failed to read \"@\" file: larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("cfg");
        const std::string path = dir / "app.cfg";
        c.make(path);
        EXPECT_EQ(tstrings::replace(c.error, "@", path), loadError(path));
    }
}

TEST(CfgFileLoad, ReadsAFileOfTheBoundsSize) {
    TempDir dir("cfg");
    const std::string path = dir / "app.cfg";
    const std::string line = "[Application]\napp.mainjar=a.jar\n";
    writeFile(path, line + std::string(FileUtils::maxTextFileSize - line.size(), '\n'));
    const CfgFile cfg = CfgFile::load(path);
    EXPECT_EQ(tstring_array{"a.jar"},
              cfg.getProperties(SectionName::Application).at(PropertyName::mainjar));
}

TEST(CfgFileLoad, KeepsVeryLongLines) {
    const std::string first(1 << 20, 'x');
    const std::string last(1 << 20, 'y');
    TempDir dir("cfg");
    const std::string path = dir / "app.cfg";
    writeFile(path, "[Application]\napp.classpath=" + first +
                        "\napp.mainjar=" + last);
    const CfgFile cfg = CfgFile::load(path);
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    ASSERT_EQ(2u, app.size());
    EXPECT_EQ(tstring_array{first}, app.at(PropertyName::classpath));
    EXPECT_EQ(tstring_array{last}, app.at(PropertyName::mainjar));
}

// Fails every read after the text it was given, with `error` as errno (0:
// without a system error).
class FailingBuffer : public std::stringbuf {
public:
    FailingBuffer(const std::string& text, int error) : std::stringbuf(text), error(error) {}

protected:
    int_type underflow() override {
        const int_type c = std::stringbuf::underflow();
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            if (error != 0) {
                errno = error;
            }
            throw std::ios_base::failure("read");
        }
        return c;
    }

private:
    const int error;
};

TEST(CfgFileLoad, StreamThatFailsIsAReadingErrorNotAnEnd) {
    const struct {
        const char* name;
        int error;          // errno of the failed read, 0 for none
        int reported;
    } cases[] = {
        {"system error", ENOSPC, ENOSPC},
        // An errno left from before the load is not the reason.
        {"no system error", 0, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingBuffer buffer("[Application]\napp.mainjar=a.jar\n", c.error);
        std::istream stream(&buffer);
        errno = ENOENT;
        try {
            CfgFile::load(stream, "in memory");
            ADD_FAILURE() << "no error";
        } catch (const VtError<std::runtime_error>& e) {
            EXPECT_EQ("Failed to read \"in memory\" file up to the end: "s +
                          std::strerror(c.reported),
                      e.rawMessage());
        }
    }
}

} // namespace
