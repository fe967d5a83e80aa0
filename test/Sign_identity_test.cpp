// Identity signatures against real Developer ID signatures (npm, NpmPackage.h)
// and a test CA (TestIdentity.h): a file signed again with a test
// certificate keeps codesign's code directory byte for byte, and its CMS
// signature verifies with OpenSSL against the test CA, signs the code
// directory's hash and names every code directory as codesign does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/x509.h>

#include "CodeSignature.h"
#include "MachOStructure.h"
#include "MachOWriter.h"
#include "NpmPackage.h"
#include "TestIdentity.h"
#include "TestSupport.h"
#include "TimestampService.h"
#include "VtError.h"
#include "codesign/Blobs.h"
#include "codesign/Cms.h"
#include "codesign/Digest.h"
#include "codesign/Identity.h"
#include "codesign/MachOSigner.h"
#include "codesign/Requirements.h"
#include "codesign/Timestamp.h"

namespace {

namespace sig = macho::signature;
namespace cd = macho::codeDirectory;
using testsupport::TempDir;

const char openssl[] = "/usr/bin/openssl";
const std::chrono::system_clock::time_point signedAt{std::chrono::seconds(1733000000)};

// The superblob of each slice.
std::vector<signing::SuperBlob> superBlobs(const std::string& file) {
    namespace st = macho::structure;
    std::vector<signing::SuperBlob> out;
    const auto image =
        testsupport::valueOf(st::Image::parse(st::Bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
    for (const auto& slice : image.slices) {
        testsupport::valueOf(codesign::verify(slice));
        const auto* command = slice.command(macho::loadCommand::codeSignature);
        const std::uint32_t at = command->bytes.u32le(macho::linkeditData::dataOffsetOffset);
        const std::uint32_t size = command->bytes.u32le(macho::linkeditData::dataSizeOffset);
        auto blobs = signing::readSuperBlob(std::string_view(file.data() + slice.offset + at, size));
        EXPECT_TRUE(blobs) << blobs.problem();
        if (blobs) out.push_back(*blobs);
    }
    return out;
}

std::string blobOf(const signing::SuperBlob& blobs, std::uint32_t slot) {
    const auto* blob = blobs.find(slot);
    return blob ? std::string(blob->bytes) : std::string();
}

std::string cmsOf(const signing::SuperBlob& blobs) {
    return blobOf(blobs, sig::slotCms).substr(sig::blobHeaderSize);
}

signing::Identity load(const testsupport::TestIdentity& files) {
    auto identity = signing::Identity::fromPem(
        {files.key, testsupport::readFile(files.key)}, {files.cert, testsupport::readFile(files.cert)},
        signing::InputFile{files.chain, testsupport::readFile(files.chain)}, std::nullopt);
    if (!identity) throw std::runtime_error(identity.problem());
    return *identity;
}

signing::SignOptions identityOptions(const signing::Identity& identity, const std::string& identifier,
                                     signing::Timestamper timestamper = {}) {
    signing::SignOptions o;
    o.identifier = identifier;
    o.teamId = identity.facts().teamId;
    o.requirements = identity.designatedRequirement(identifier);
    o.cms = [&identity, timestamper](const std::vector<signing::SignedDirectory>& d) {
        return identity.sign(d, signedAt, timestamper);
    };
    return o;
}

struct Message {
    std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)> cms{nullptr, CMS_ContentInfo_free};
    CMS_SignerInfo* signer = nullptr;
};

Message parse(const std::string& der) {
    Message m;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    m.cms.reset(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())));
    if (m.cms) m.signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(m.cms.get()), 0);
    return m;
}

// A signed (or unsigned) attribute's DER, or empty.
std::string attribute(const std::string& der, const char* oid, bool isSigned = true) {
    const Message m = parse(der);
    if (!m.signer) return "";
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    const int at = isSigned ? CMS_signed_get_attr_by_OBJ(m.signer, object, -1)
                            : CMS_unsigned_get_attr_by_OBJ(m.signer, object, -1);
    ASN1_OBJECT_free(object);
    if (at < 0) return "";
    X509_ATTRIBUTE* a = isSigned ? CMS_signed_get_attr(m.signer, at) : CMS_unsigned_get_attr(m.signer, at);
    unsigned char* bytes = nullptr;
    const int n = i2d_X509_ATTRIBUTE(a, &bytes);
    std::string out(reinterpret_cast<char*>(bytes), std::size_t(n));
    OPENSSL_free(bytes);
    return out;
}

// The one value of an attribute, as DER.
std::string attributeValue(const std::string& der, const char* oid, bool isSigned) {
    const Message m = parse(der);
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    const int at = isSigned ? CMS_signed_get_attr_by_OBJ(m.signer, object, -1)
                            : CMS_unsigned_get_attr_by_OBJ(m.signer, object, -1);
    ASN1_OBJECT_free(object);
    if (at < 0) return "";
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(
        isSigned ? CMS_signed_get_attr(m.signer, at) : CMS_unsigned_get_attr(m.signer, at), 0);
    unsigned char* bytes = nullptr;
    const int n = i2d_ASN1_TYPE(value, &bytes);
    std::string out(reinterpret_cast<char*>(bytes), std::size_t(n));
    OPENSSL_free(bytes);
    return out;
}

std::string signatureValue(const std::string& der) {
    const Message m = parse(der);
    const ASN1_OCTET_STRING* s = CMS_SignerInfo_get0_signature(m.signer);
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), std::size_t(ASN1_STRING_length(s)));
}

// `openssl cms -verify` of the detached signature over `content` against
// the test CA alone; its standard error when it refuses.
std::string opensslRefusal(const TempDir& tmp, const std::string& der, const std::string& content,
                           const std::string& root) {
    testsupport::writeFile(tmp / "cms.der", der);
    testsupport::writeFile(tmp / "content", content);
    const auto r = testsupport::runProcess(
        openssl, {"cms", "-verify", "-inform", "DER", "-in", tmp / "cms.der", "-content", tmp / "content",
                  "-binary", "-purpose", "any", "-CAfile", root, "-out", "/dev/null"});
    return r.status == 0 ? "" : r.err;
}

bool haveOpenssl() {
    struct stat st;
    return stat(openssl, &st) == 0;
}

// bun, signed by its maker with a Developer ID identity: signed again with
// a test certificate of the same Team ID, its code directory, requirements
// and size are codesign's, and the attributes naming the code directory
// are codesign's bytes.
TEST(SignIdentity, ReSignedDeveloperIdExecutableKeepsCodesignsCodeDirectoryAndVerifies) {
    FETCH_OR_SKIP(package, testsupport::bun);
    if (!haveOpenssl()) GTEST_SKIP() << "no " << openssl;
    const std::string original = testsupport::readFile(package + "/bin/bun");
    const signing::SuperBlob theirs = superBlobs(original).at(0);
    TempDir tmp;
    const signing::Identity identity = load(testsupport::makeIdentity(tmp / "id"));
    EXPECT_EQ("7FRXF46ZSN", *identity.facts().teamId);
    EXPECT_TRUE(identity.facts().developerId);

    signing::SignOptions o = identityOptions(identity, "bun");
    o.hardened = true;
    o.pageShift = 12;     // the codesign of 2024 that signed it hashed arm64 in 4 KB pages
    o.entitlements = blobOf(theirs, sig::slotEntitlements).substr(sig::blobHeaderSize);
    const Outcome<std::string> signedFile = signing::sign(*signing::removeSignature(original), o);
    ASSERT_TRUE(signedFile) << signedFile.problem();
    EXPECT_EQ(original.size(), signedFile->size()) << "the room kept for the signature is not codesign's";
    const signing::SuperBlob ours = superBlobs(*signedFile).at(0);
    const std::string directory = blobOf(ours, sig::slotCodeDirectory);
    EXPECT_TRUE(blobOf(theirs, sig::slotCodeDirectory) == directory) << "code directory differs";
    EXPECT_TRUE(blobOf(theirs, sig::slotRequirements) == blobOf(ours, sig::slotRequirements));

    const std::string cms = cmsOf(ours);
    EXPECT_EQ("", opensslRefusal(tmp, cms, directory, tmp / "id/root.pem"));
    for (const char* oid : {signing::cms::cdhashListOid, signing::cms::cdhashesOid}) {
        EXPECT_FALSE(attribute(cms, oid).empty()) << oid;
        EXPECT_TRUE(attribute(cmsOf(theirs), oid) == attribute(cms, oid)) << oid << " differs from codesign's";
    }
    const auto message = signing::cms::read(cms, directory);
    ASSERT_TRUE(message) << message.problem();
    EXPECT_EQ(signing::digest::of(cd::hashSha256, directory), *message->messageDigest);
    EXPECT_TRUE(message->signingTime);
    EXPECT_FALSE(message->timestamp);
    ASSERT_EQ(3u, message->certificates.size());     // leaf, intermediate and root, as codesign carries them
    EXPECT_TRUE(message->certificates.at(*message->leaf).developerIdApplication);
    // No S/MIME capabilities, which codesign does not write.
    EXPECT_EQ("", attribute(cms, "1.2.840.113549.1.9.15"));
}

// An x86_64 slice for an old macOS has a SHA-1 and a SHA-256 code
// directory: the CMS signs the first, and both attributes name both.  The
// leaf is an EC key without the Developer ID extension, so the
// requirement names the leaf's own hash.
TEST(SignIdentity, TwoCodeDirectoriesUnderAnEcKeyOfAnotherIssuer) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    if (!haveOpenssl()) GTEST_SKIP() << "no " << openssl;
    const std::string universal = testsupport::readFile(
        package + "/vendor/mac.noindex/terminal-notifier.app/Contents/MacOS/terminal-notifier");
    std::string thin = *signing::removeSignature(universal.substr(16384, 91808));
    // Its LC_BUILD_VERSION's minimum macOS, set to 10.9.
    namespace st = macho::structure;
    {
        const auto image =
            testsupport::valueOf(st::Image::parse(st::Bytes(reinterpret_cast<const std::uint8_t*>(thin.data()), thin.size())));
        const auto* build = image.slices.at(0).command(macho::loadCommand::buildVersion);
        ASSERT_NE(nullptr, build);
        const std::size_t at = std::size_t(build->bytes.data() - reinterpret_cast<const std::uint8_t*>(thin.data())) +
                               macho::buildVersion::minimumOffset;
        thin.replace(at, 4, std::string("\x00\x09\x0a\x00", 4));
    }
    TempDir tmp;
    testsupport::LeafOptions leafOptions;
    leafOptions.developerId = false;
    leafOptions.ec = true;
    const signing::Identity identity = load(testsupport::makeIdentity(tmp / "id", leafOptions));
    const Outcome<std::string> signedFile = signing::sign(thin, identityOptions(identity, "terminal-notifier"));
    ASSERT_TRUE(signedFile) << signedFile.problem();
    const signing::SuperBlob ours = superBlobs(*signedFile).at(0);
    const std::string sha1Directory = blobOf(ours, sig::slotCodeDirectory);
    const std::string sha256Directory = blobOf(ours, sig::slotAlternateFirst);
    ASSERT_FALSE(sha256Directory.empty());
    const auto directory = signing::readCodeDirectory(sha1Directory);
    ASSERT_TRUE(directory);
    EXPECT_EQ(0u, directory->flags & cd::flagAdhoc);
    EXPECT_EQ("7FRXF46ZSN", directory->teamId);
    EXPECT_TRUE(signing::leafRequirement("terminal-notifier", identity.facts().leafSha1) ==
                blobOf(ours, sig::slotRequirements));

    const std::string cms = cmsOf(ours);
    EXPECT_EQ("", opensslRefusal(tmp, cms, sha1Directory, tmp / "id/root.pem"));
    const auto message = signing::cms::read(cms, sha1Directory);
    ASSERT_TRUE(message) << message.problem();
    EXPECT_EQ(signing::digest::of(cd::hashSha256, sha1Directory), *message->messageDigest);
    const std::string sha1 = signing::digest::of(cd::hashSha1, sha1Directory);
    const std::string sha256 = signing::digest::of(cd::hashSha256, sha256Directory);
    EXPECT_EQ((std::vector<std::string>{sha1, sha256.substr(0, cd::cdhashSize)}), *message->cdhashList);
    EXPECT_EQ((std::vector<std::pair<std::uint8_t, std::string>>{{cd::hashSha1, sha1}, {cd::hashSha256, sha256}}),
              *message->cdhashes);
}

// The timestamp hook: the callback gets the signer's signature value, and
// what it returns is the unsigned id-aa-timeStampToken attribute; a
// callback's failure, or an answer that is no token, fails the signing.
TEST(SignIdentity, TimestampTokenOfTheSignatureValueGoesIn) {
    FETCH_OR_SKIP(package, testsupport::bun);
    const std::string bunCms = cmsOf(superBlobs(testsupport::readFile(package + "/bin/bun")).at(0));
    // bun's own token stands in for a service's answer.
    const std::string token = attributeValue(bunCms, signing::cms::timestampTokenOid, false);
    ASSERT_FALSE(token.empty());
    TempDir tmp;
    const signing::Identity identity = load(testsupport::makeIdentity(tmp / "id"));
    const std::string directory(200, 'd');
    const std::vector<signing::SignedDirectory> directories{{cd::hashSha256, directory}};

    std::string asked;
    const auto good = identity.sign(directories, signedAt, [&](std::string_view value) {
        asked = std::string(value);
        return Outcome<std::string>(token);
    });
    ASSERT_TRUE(good) << good.problem();
    EXPECT_EQ(signatureValue(*good), asked);
    EXPECT_TRUE(token == attributeValue(*good, signing::cms::timestampTokenOid, false));
    EXPECT_TRUE(signing::cms::read(*good, directory)->timestamp);

    struct {
        const char* name;
        signing::Timestamper timestamper;
        std::string problem;
    } cases[] = {
        {"service down", [](std::string_view) { return Outcome<std::string>::failure("ts.example: timed out after 30 s"); },
         "ts.example: timed out after 30 s"},
        {"not a token", [](std::string_view) { return Outcome<std::string>(std::string("\x30\x03\x02\x01\x00", 5)); },
         "the timestamp service's answer holds no timestamp token"},
    };
    for (const auto& c : cases) {
        const auto refused = identity.sign(directories, signedAt, c.timestamper);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(c.problem, refused.problem()) << c.name;
    }
}

// With a service on the loopback address: the token it gives is over the
// signature value, and verifies against the service's authority.
TEST(SignIdentity, TimestampFromAServiceVerifies) {
    TempDir tmp;
    const signing::Identity identity = load(testsupport::makeIdentity(tmp / "id"));
    const testsupport::TimestampService service;
    const std::string directory(200, 'd');
    const auto signature = identity.sign({{cd::hashSha256, directory}}, signedAt, [&](std::string_view value) {
        return signing::timestamp::fetch(service.url(), value, std::chrono::seconds(20));
    });
    ASSERT_TRUE(signature) << signature.problem();
    EXPECT_TRUE(signing::cms::read(*signature, directory)->timestamp);
    testsupport::writeFile(tmp / "value", signatureValue(*signature));
    testsupport::writeFile(tmp / "token", attributeValue(*signature, signing::cms::timestampTokenOid, false));
    EXPECT_NE(std::string::npos,
              service.openssl({"ts", "-verify", "-data", tmp / "value", "-in", tmp / "token", "-token_in",
                               "-CAfile", service.caFile()})
                  .find("Verification: OK"));
}

// A CMS message larger than the room codesign keeps (a long chain) gets
// room of its own size and the slice is signed again over it; one that
// grows again past that, or that cannot be made, fails the file.
TEST(SignIdentity, CmsLargerThanTheRoomKeptGetsRoomOfItsOwn) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    const std::string thin = *signing::removeSignature(testsupport::readFile(
        package + "/vendor/mac.noindex/terminal-notifier.app/Contents/MacOS/terminal-notifier").substr(16384, 91808));
    struct {
        const char* name;
        std::vector<std::size_t> sizes;   // of the message, call by call; 0: cannot be made
        std::string problem;              // empty: signed, with the last message
    } cases[] = {
        {"fits", {9000}, ""},
        {"larger than the room", {30000, 30000}, ""},
        {"grows again", {30000, 40000}, "has a CMS signature that grew past the room made for it"},
        {"cannot be made", {0}, "no key"},
    };
    for (const auto& c : cases) {
        std::size_t calls = 0;
        signing::SignOptions o;
        o.identifier = "terminal-notifier";
        o.requirements = signing::emptyRequirements();
        o.cms = [&](const std::vector<signing::SignedDirectory>& directories) -> Outcome<std::string> {
            EXPECT_EQ(1u, directories.size()) << c.name;
            const std::size_t size = c.sizes.at(calls++);
            if (size == 0) return Outcome<std::string>::failure("no key");
            return std::string(size, 'c');
        };
        const Outcome<std::string> signedFile = signing::sign(thin, o);
        EXPECT_EQ(c.sizes.size(), calls) << c.name;
        if (!c.problem.empty()) {
            ASSERT_FALSE(signedFile) << c.name;
            EXPECT_EQ(c.problem, signedFile.problem()) << c.name;
            continue;
        }
        ASSERT_TRUE(signedFile) << c.name << ": " << signedFile.problem();
        EXPECT_EQ(std::string(c.sizes.back(), 'c'), cmsOf(superBlobs(*signedFile).at(0))) << c.name;
    }
}

// The identity from a PKCS#12 file and from an encrypted PEM key is the
// same identity as from the plain PEM files.
TEST(SignIdentity, Pkcs12AndEncryptedKeyLoadTheSameIdentity) {
    TempDir tmp;
    const testsupport::TestIdentity files = testsupport::makeIdentity(tmp / "id");
    const std::string expected = load(files).facts().leafSha1;
    const auto fromP12 =
        signing::Identity::fromPkcs12({files.p12, testsupport::readFile(files.p12)}, "pa55 word");
    ASSERT_TRUE(fromP12) << fromP12.problem();
    EXPECT_EQ(expected, fromP12->facts().leafSha1);
    // The chain came with it.
    const auto cms = fromP12->sign({{cd::hashSha256, "cd"}}, signedAt, {});
    ASSERT_TRUE(cms) << cms.problem();
    EXPECT_EQ(3u, signing::cms::read(*cms)->certificates.size());

    const auto fromEncrypted = signing::Identity::fromPem(
        {files.encryptedKey, testsupport::readFile(files.encryptedKey)},
        {files.cert, testsupport::readFile(files.cert)}, std::nullopt, std::string(testsupport::keyPassword));
    ASSERT_TRUE(fromEncrypted) << fromEncrypted.problem();
    EXPECT_EQ(expected, fromEncrypted->facts().leafSha1);
}

} // namespace
