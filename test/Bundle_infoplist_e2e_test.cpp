// The Info.plist applauncher-bundle writes: what macOS reads from it for the
// documents and links it hands to the application, and what it shows.
#include <gtest/gtest.h>

#include "BundleTool.h"

namespace {

using namespace bundletool;

// Runs the bundle tool once with many options that end up in Info.plist, then compares the plist
// it wrote, key by key, with one put together by hand. The expected plist starts from expectedInfo
// and is overlaid with the values the options should give, and last with those of the user's own
// plist. The icons and that plist must be on disk before the tool runs, since the options name
// them by path. Afterwards the check tool reads the same bundle, and its JSON must report the same
// document types, link schemes and type declarations.
Plist::Value text(const std::string& value) { return Plist::Value::string(value); }

// What macOS reads from Info.plist for the documents and links it hands to
// the application, and what it shows.
TEST(BundleE2e, InfoPlistEntriesAreWrittenAsMacOSReadsThem) {
    Sources s;
    // This icon lies in a subfolder, while the bundle is to hold it directly in Resources under
    // its bare file name.
    writeFile(s.dir / "icons/doc.icns", icns);
    writeFile(s.dir / "icon.icns", icns);
    // A user's additions, and one key of the tool's that it replaces.
    writeFile(s.dir / "extra.plist",
              Plist::writeXml(dict({{"NSMicrophoneUsageDescription", text("records notes")},
                                    {"NSHighResolutionCapable", Plist::Value::booleanValue(false)},
                                    {"CFBundleName", text("Long Name")}})));

    // The three associations cover three cases: extensions without a type, extensions with a type,
    // and a type alone. In the first, the C++ literal's two backslashes reach the tool as one,
    // which keeps the comma inside the description instead of ending the item.
    const ProcessResult made = runTool(s.args(
        {"--app-version", "5.5", "--build-version", "5.5.0-beta", "--icon", "@DIR/icon.icns",
         "--display-name", "X Editor", "--copyright", "\xc2\xa9 2026 Example",
         "--category", "public.app-category.productivity",
         "--file-association",
         "ext=xed,ext=XED2,mime=application/x-xed,description=X document\\, edited,role=Editor,"
         "icon=@DIR/icons/doc.icns",
         "--file-association", "ext=md,mime=text/markdown,type=net.daringfireball.markdown",
         "--file-association", "type=public.plain-text",
         "--url-scheme", "x-editor", "--url-scheme", "xed",
         "--environment", "PATH=/opt/x/bin:/usr/bin:/bin", "--environment", "LANG=en_US.UTF-8",
         "--info-plist", "@DIR/extra.plist"}));
    // Stops here when the tool fails, with its error output as the message, because the later
    // steps read the bundle it should have made.
    ASSERT_EQ(0, made.status) << made.err;

    const std::string contents = s.dest + "/X.app/Contents";
    const std::optional<Plist::Value> info = Plist::parse(readFile(contents + "/Info.plist"));
    // Must hold before *info is read below.
    ASSERT_TRUE(info);
    Plist::Value expected = expectedInfo("com.example.x", "5.5", "11.0", true);
    expected.set("CFBundleVersion", text("5.5.0-beta"));
    expected.set("CFBundleDisplayName", text("X Editor"));
    expected.set("NSHumanReadableCopyright", text("\xc2\xa9 2026 Example"));
    expected.set("LSApplicationCategoryType", text("public.app-category.productivity"));
    expected.set("LSEnvironment", dict({{"PATH", text("/opt/x/bin:/usr/bin:/bin")},
                                        {"LANG", text("en_US.UTF-8")}}));
    // Both schemes share one entry, named by the bundle's identifier, in the order given.
    expected.set("CFBundleURLTypes",
                 Plist::Value::array({dict({{"CFBundleURLName", text("com.example.x")},
                                            {"CFBundleURLSchemes", strings({"x-editor", "xed"})}})}));
    // An association without type= gets an identifier made of the bundle's and its first
    // extension: com.example.x and xed give com.example.x.xed, with the rank Owner. The two that
    // name a type keep that name and rank Default. Without a description, the name comes from the
    // extension ("md document"), or from the type when there is no extension.
    expected.set("CFBundleDocumentTypes",
                 Plist::Value::array({
                     dict({{"CFBundleTypeName", text("X document, edited")},
                           {"CFBundleTypeRole", text("Editor")},
                           {"LSHandlerRank", text("Owner")},
                           {"LSItemContentTypes", strings({"com.example.x.xed"})},
                           {"CFBundleTypeIconFile", text("doc.icns")}}),
                     dict({{"CFBundleTypeName", text("md document")},
                           {"CFBundleTypeRole", text("Viewer")},
                           {"LSHandlerRank", text("Default")},
                           {"LSItemContentTypes", strings({"net.daringfireball.markdown"})}}),
                     dict({{"CFBundleTypeName", text("public.plain-text")},
                           {"CFBundleTypeRole", text("Viewer")},
                           {"LSHandlerRank", text("Default")},
                           {"LSItemContentTypes", strings({"public.plain-text"})}}),
                 }));
    const Plist::Value conforms = strings({"public.data", "public.content"});
    // The bundle exports the one type it made up itself. Both extensions belong to it, and XED2
    // keeps its capitals.
    expected.set("UTExportedTypeDeclarations",
                 Plist::Value::array({dict(
                     {{"UTTypeIdentifier", text("com.example.x.xed")},
                      {"UTTypeDescription", text("X document, edited")},
                      {"UTTypeConformsTo", conforms},
                      {"UTTypeTagSpecification",
                       dict({{"public.filename-extension", strings({"xed", "XED2"})},
                             {"public.mime-type", strings({"application/x-xed"})}})},
                      {"UTTypeIconFile", text("doc.icns")}})}));
    // A named type with extensions is declared as imported. public.plain-text, given without any,
    // appears in neither list of declarations.
    expected.set("UTImportedTypeDeclarations",
                 Plist::Value::array({dict(
                     {{"UTTypeIdentifier", text("net.daringfireball.markdown")},
                      {"UTTypeDescription", text("md document")},
                      {"UTTypeConformsTo", conforms},
                      {"UTTypeTagSpecification",
                       dict({{"public.filename-extension", strings({"md"})},
                             {"public.mime-type", strings({"text/markdown"})}})}})}));
    // These three come from extra.plist and are set last, so its values win. CFBundleName changes,
    // yet the folder is still X.app and the display name X Editor.
    expected.set("NSMicrophoneUsageDescription", text("records notes"));
    expected.set("NSHighResolutionCapable", Plist::Value::booleanValue(false));
    expected.set("CFBundleName", text("Long Name"));
    // Maps sorted by key make the comparison independent of the order of keys in the file.
    const std::map<std::string, Plist::Value> got = entriesByKey(*info);
    // Compared as XML one key at a time, so that a failure names the key and shows both values, or
    // "(missing)" when the tool did not write it.
    for (const auto& entry : entriesByKey(expected)) {
        EXPECT_EQ(Plist::writeXml(entry.second),
                  got.count(entry.first) ? Plist::writeXml(got.at(entry.first)) : "(missing)")
            << entry.first;
    }
    // The loop walks only the expected keys; this also catches a key that was written but not
    // expected.
    EXPECT_EQ(entriesByKey(expected), got);
    // doc.icns is named by both the document type and the exported type, but is there once.
    EXPECT_EQ(Strings({"doc.icns", "icon.icns"}), entriesOf(contents + "/Resources"));
    EXPECT_EQ(icns, readFile(contents + "/Resources/doc.icns"));

    // The check tool reads them back.
    const Json facts = Json::parse(
        testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", s.dest + "/X.app"}).out);
    // Takes the first content type of each document type, so the order of the options is checked
    // too.
    Strings documentTypes;
    for (const Json& type : facts.at("documentTypes")) {
        documentTypes.push_back(type.at("LSItemContentTypes").get<Strings>().at(0));
    }
    EXPECT_EQ(Strings({"com.example.x.xed", "net.daringfireball.markdown", "public.plain-text"}),
              documentTypes);
    EXPECT_EQ(Strings({"x-editor", "xed"}),
              facts.at("urlTypes").at(0).at("CFBundleURLSchemes").get<Strings>());
    EXPECT_EQ("com.example.x.xed",
              facts.at("exportedTypes").at(0).at("UTTypeIdentifier").get<std::string>());
    EXPECT_EQ("net.daringfireball.markdown",
              facts.at("importedTypes").at(0).at("UTTypeIdentifier").get<std::string>());
}

}  // namespace
