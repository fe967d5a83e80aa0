// The property-list interface over the platform's reader: XML and binary
// documents into the value model, the model back out as XML, and bytes that
// are no property list refused without a value.
#include <gtest/gtest.h>

#include <string>

#include "Plist.h"

using Plist::Value;

namespace {

// What both documents below hold.
Value sample() {
    return Value::dict({
        {"CFBundleExecutable", Value::string("X")},
        {"CFBundleIdentifier", Value::string("com.example.x")},
        {"LSMinimumSystemVersion", Value::string("11.0")},
        {"n", Value::integerValue(-3)},
        {"r", Value::realValue(1.5)},
        {"b", Value::booleanValue(true)},
        {"d", Value::data(std::string("\0\1", 2))},
        {"a", Value::array({Value::string("x"), Value::integerValue(7)})},
    });
}

const char sampleXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleExecutable</key><string>X</string>\n"
    "\t<key>CFBundleIdentifier</key><string>com.example.x</string>\n"
    "\t<key>LSMinimumSystemVersion</key><string>11.0</string>\n"
    "\t<key>n</key><integer>-3</integer>\n"
    "\t<key>r</key><real>1.5</real>\n"
    "\t<key>b</key><true/>\n"
    "\t<key>d</key><data>AAE=</data>\n"
    "\t<key>a</key><array><string>x</string><integer>7</integer></array>\n"
    "</dict>\n</plist>\n";

// The same dictionary as written by another binary plist writer.
const std::string sampleBinary(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd8\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
    "\x0c\x0f\x10\x11\x12\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x45\x78\x65\x63"
    "\x75\x74\x61\x62\x6c\x65\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65"
    "\x6e\x74\x69\x66\x69\x65\x72\x5f\x10\x16\x4c\x53\x4d\x69\x6e\x69\x6d\x75\x6d\x53"
    "\x79\x73\x74\x65\x6d\x56\x65\x72\x73\x69\x6f\x6e\x51\x61\x51\x62\x51\x64\x51\x6e"
    "\x51\x72\x51\x58\x5d\x63\x6f\x6d\x2e\x65\x78\x61\x6d\x70\x6c\x65\x2e\x78\x54\x31"
    "\x31\x2e\x30\xa2\x0d\x0e\x51\x78\x10\x07\x09\x42\x00\x01\x13\xff\xff\xff\xff\xff"
    "\xff\xff\xfd\x23\x3f\xf8\x00\x00\x00\x00\x00\x00\x08\x19\x2e\x43\x5c\x5e\x60\x62"
    "\x64\x66\x68\x76\x7b\x7e\x80\x82\x83\x86\x8f\x00\x00\x00\x00\x00\x00\x01\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x13\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x98",
    203);

std::string nested(unsigned depth) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (unsigned i = 0; i < depth; ++i) {
        xml += "<array>";
    }
    for (unsigned i = 0; i < depth; ++i) {
        xml += "</array>";
    }
    return xml + "</plist>";
}

TEST(Plist, ReadsXmlAndBinaryIntoTheSameValue) {
    const auto fromXml = Plist::parse(sampleXml);
    const auto fromBinary = Plist::parse(sampleBinary);
    ASSERT_TRUE(fromXml);
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(*fromXml, sample());
    EXPECT_EQ(*fromBinary, sample());
    EXPECT_EQ(*fromXml->findString("CFBundleIdentifier"), "com.example.x");
    EXPECT_EQ(fromXml->findString("n"), nullptr);
    EXPECT_EQ(fromXml->find("missing"), nullptr);
}

TEST(Plist, WrittenXmlReadsBackAsTheSameValue) {
    Value value = sample();
    value.set("CFBundleExecutable", Value::string("Y & <Z>"));
    value.set("nested", Value::dict({{"empty", Value::array()}}));
    value.set("when", Value::date(86400));
    const std::string xml = Plist::writeXml(value);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << xml;
    const auto back = Plist::parse(xml);
    ASSERT_TRUE(back) << xml;
    EXPECT_EQ(*back, value) << xml;
}

// Whatever reaches the writer, the document is XML 1.0: what it forbids in
// a string or key comes out as U+FFFD, and the text reads back.
TEST(Plist, WrittenXmlNeverHoldsWhatXmlForbids) {
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        const char* what;
        std::string text;
        std::string written;
    } cases[] = {
        {"control characters", "a\x01" "b\x1b[2J", "a" + fffd + "b" + fffd + "[2J"},
        {"tab, line feed and carriage return stay", "a\tb\nc", "a\tb\nc"},
        {"U+FFFE and U+FFFF", "\xef\xbf\xbe.\xef\xbf\xbf", fffd + "." + fffd},
        {"bytes that are not UTF-8", "\xff.\xc3", fffd + "." + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xml =
            Plist::writeXml(Value::dict({{"k" + c.text, Value::string(c.text)}}));
        const auto back = Plist::parse(xml);
        ASSERT_TRUE(back) << xml;
        EXPECT_EQ(*back, Value::dict({{"k" + c.written, Value::string(c.written)}})) << xml;
    }
}

TEST(Plist, RefusesWhatIsNoPropertyList) {
    const std::string xml(sampleXml);
    const char* const notAList = "is not a property list";
    const struct {
        const char* what;
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"empty", "", notAList},
        {"text", "CFBundleExecutable = X;", notAList},
        {"unclosed XML", xml.substr(0, xml.size() / 2), notAList},
        {"binary, cut short", sampleBinary.substr(0, 100), notAList},
        {"binary header alone", "bplist00", notAList},
        {"nested deeper than the limit", nested(Plist::maxDepth + 2),
         "nests deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        const Outcome<Plist::Value> parsed = Plist::parse(c.bytes);
        EXPECT_FALSE(parsed) << c.what;
        EXPECT_EQ(parsed.problem(), c.problem) << c.what;
    }
    EXPECT_TRUE(Plist::parse(nested(Plist::maxDepth - 1))) << "nested within the limit";
}

// {"a\0b": "x\0y", "k": "v"}: libplist's reader keeps the NUL bytes and
// aborts when such a key is read back; the NUL and what follows it go.
TEST(Plist, BinaryKeysWithNulBytesDoNotAbort) {
    const std::string bytes(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x53\x61\x00\x62\x51\x6b\x53"
        "\x78\x00\x79\x51\x76\x08\x0d\x11\x13\x17\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00"
        "\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x19",
        62);
    const auto value = Plist::parse(bytes);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Value::dict({{"a", Value::string("x")}, {"k", Value::string("v")}}));
}

} // namespace
