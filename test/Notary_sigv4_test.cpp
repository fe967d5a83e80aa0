// Signature Version 4 held against the worked examples of AWS's own
// documentation: the signing key of the general example, the IAM request,
// and Amazon S3's GET and PUT object and list requests, each with its
// published signature (and, where the example shows them, its canonical
// request and string to sign).
#include <gtest/gtest.h>

#include <string>

#include "codesign/Digest.h"
#include "MachOFormat.h"
#include "notary/SigV4.h"

namespace {

namespace sigv4 = notary::sigv4;

const std::string iamSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
const std::string s3Secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(SigV4, TheGeneralExamplesSigningKeyAndSignature) {
    const sigv4::Scope scope{"20150830", "us-east-1", "iam"};
    EXPECT_EQ("c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9",
              signing::digest::hex(sigv4::signingKey(iamSecret, scope)));
    sigv4::Request request;
    request.method = "GET";
    request.path = "/";
    request.query = {{"Version", "2010-05-08"}, {"Action", "ListUsers"}};
    request.headers = {{"Host", "iam.amazonaws.com"},
                       {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                       {"X-Amz-Date", "20150830T123600Z"}};
    request.payloadHash = emptyHash;
    EXPECT_EQ("GET\n/\nAction=ListUsers&Version=2010-05-08\n"
              "content-type:application/x-www-form-urlencoded; charset=utf-8\n"
              "host:iam.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
              "content-type;host;x-amz-date\n" + emptyHash,
              sigv4::canonicalRequest(request));
    EXPECT_EQ("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
              "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59",
              sigv4::stringToSign("20150830T123600Z", scope, sigv4::canonicalRequest(request)));
    EXPECT_EQ("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request,"
              "SignedHeaders=content-type;host;x-amz-date,"
              "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7",
              sigv4::authorization(request, "20150830T123600Z", scope, {"AKIDEXAMPLE", iamSecret, ""}));
}

TEST(SigV4, AmazonS3sHeaderExamples) {
    const sigv4::Scope scope{"20130524", "us-east-1", "s3"};
    const std::string date = "20130524T000000Z";
    const std::string host = "examplebucket.s3.amazonaws.com";
    const std::string body = "Welcome to Amazon S3.";
    const std::string bodyHash =
        signing::digest::hex(signing::digest::of(macho::codeDirectory::hashSha256, body));
    ASSERT_EQ("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072", bodyHash);
    const struct {
        const char* name;
        sigv4::Request request;
        const char* signature;
    } cases[] = {
        {"GET object",
         {"GET", "/test.txt", {},
          {{"Host", host}, {"Range", "bytes=0-9"}, {"x-amz-content-sha256", emptyHash}, {"x-amz-date", date}},
          emptyHash},
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT object",
         {"PUT", "/test$file.text", {},
          {{"Host", host}, {"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-date", date},
           {"x-amz-storage-class", "REDUCED_REDUNDANCY"}, {"x-amz-content-sha256", bodyHash}},
          bodyHash},
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"GET bucket lifecycle",
         {"GET", "/", {{"lifecycle", ""}},
          {{"Host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", emptyHash}},
          emptyHash},
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"GET bucket (list objects)",
         {"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}},
          {{"Host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", emptyHash}},
          emptyHash},
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.signature, sigv4::signature(c.request, date, scope, s3Secret)) << c.name;
    }
    EXPECT_EQ("GET\n/test.txt\n\nhost:" + host + "\nrange:bytes=0-9\nx-amz-content-sha256:" + emptyHash +
                  "\nx-amz-date:" + date + "\n\nhost;range;x-amz-content-sha256;x-amz-date\n" + emptyHash,
              sigv4::canonicalRequest(cases[0].request));
    EXPECT_EQ("AWS4-HMAC-SHA256\n" + date + "\n20130524/us-east-1/s3/aws4_request\n"
              "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
              sigv4::stringToSign(date, scope, sigv4::canonicalRequest(cases[0].request)));
    EXPECT_EQ("PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\nhost:" + host +
                  "\nx-amz-content-sha256:" + bodyHash + "\nx-amz-date:" + date +
                  "\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
                  "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" + bodyHash,
              sigv4::canonicalRequest(cases[1].request));
}

TEST(SigV4, UriEncodingAndTheDateForm) {
    EXPECT_EQ("a%20b/c%2Bd~e_f.g-h%C3%A9", sigv4::uriEncode("a b/c+d~e_f.g-h\xc3\xa9", true));
    EXPECT_EQ("a%2Fb", sigv4::uriEncode("a/b", false));
    EXPECT_EQ("20150830T123600Z", sigv4::amzDate(1440938160));
}

} // namespace
