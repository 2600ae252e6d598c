// Unit tests of the PEM and base64 helpers: the decodings and every negative code.
#include "key_input.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kazseal {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Base64Case {
    const char* text;
    int cap;
    int result;
    const char* decoded;
};

TEST(kazseal_Base64, DecodesAndRefuses) {
    const Base64Case cases[] = {
        {"QUJD", 16, 3, "ABC"},
        {"QUI=", 16, 2, "AB"},
        {"QQ==", 16, 1, "A"},
        {"", 16, 0, ""},
        {"a2F6ZWwgc2VhbA==", 16, 10, "kazel seal"},
        {"QUJDRA==", 4, 4, "ABCD"},
        {"QUJDRA==", 3, kBase64Capacity, ""},
        {"QUJ", 16, kBase64Length, ""},
        {"QUJDR", 16, kBase64Length, ""},
    };
    for (const Base64Case& c : cases) {
        std::vector<uint8_t> in = bytes(c.text);
        std::vector<uint8_t> out(16, 0xEE);
        testing::internal::CaptureStdout();
        int rc = base64decode(in.data(), static_cast<int>(in.size()), out.data(), c.cap);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.result) << c.text;
        if (rc >= 0) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + rc), c.decoded) << c.text;
            EXPECT_EQ(printed, "");
        }
    }
    testing::internal::CaptureStdout();
    std::vector<uint8_t> odd = bytes("QUJDR");
    base64decode(odd.data(), 5, odd.data(), 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failure: data for base64decode was not a multiple of 4 bytes (5)\n");
}

TEST(kazseal_Base64, DecodesInPlace) {
    std::vector<uint8_t> buf = bytes("a2F6ZWwgc2VhbA==");
    int rc = base64decode(buf.data(), static_cast<int>(buf.size()), buf.data(), static_cast<int>(buf.size()));
    ASSERT_EQ(rc, 10);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + rc), "kazel seal");
}

struct PemCase {
    const char* label;
    std::string input;
    int result;
    std::string der;
};

TEST(kazseal_Pem, ConvertsInPlace) {
    const std::string begin(kKeyBegin);
    const std::string end(kKeyEnd);
    const PemCase cases[] = {
        {"LF lines", begin + "\nQUJD\nRA==\n" + end + "\n", 4, "ABCD"},
        {"CRLF and blanks", "lead\r\n" + begin + "\r\n QU JD\r\nRA==\r\n" + end + "\r\n", 4, "ABCD"},
        {"no begin: taken as DER", "QUJD", 4, "QUJD"},
        {"other boundary: taken as DER", "-----BEGIN PRIVATE KEY-----\nQUJD\n", 33, ""},
        {"begin cut off at the end", begin.substr(0, 20), 20, ""},
        {"no end", begin + "\nQUJD\n", kPemMalformed, ""},
        {"nothing after begin", begin, kPemMalformed, ""},
        {"empty body", begin + "\n \r\n" + end, kPemEmpty, ""},
        {"tab kept in body", begin + "\nQU\tJ\n" + end, 3, ""},
        {"odd body", begin + "\nQUJDR\n" + end, kBase64Length, ""},
        {"body decodes to nothing", begin + "\n====\n" + end, 0, ""},
    };
    for (const PemCase& c : cases) {
        std::vector<uint8_t> buf = bytes(c.input);
        testing::internal::CaptureStdout();
        int rc = pemToDer(buf.data(), static_cast<int>(buf.size()), buf.data(), static_cast<int>(buf.size()), kKeyBegin,
                          kKeyEnd);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.result) << c.label;
        if (rc > 0 && !c.der.empty()) {
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + rc), c.der) << c.label;
        }
    }
}

TEST(kazseal_Pem, ExtractCodes) {
    SecretBytes der;
    int derLen = -1;
    std::vector<uint8_t> shortInput = bytes("-----");
    testing::internal::CaptureStdout();
    EXPECT_EQ(pemExtract(shortInput.data(), 5, der, derLen, kKeyBegin, kKeyEnd), kPemShort);
    std::vector<uint8_t> noBegin = bytes(std::string(64, 'x'));
    EXPECT_EQ(pemExtract(noBegin.data(), 64, der, derLen, kKeyBegin, kKeyEnd), kPemNoBegin);
    std::vector<uint8_t> text = bytes(std::string(kKeyBegin) + "QUJD");
    EXPECT_EQ(pemExtract(text.data(), static_cast<int>(text.size()), der, derLen, kKeyBegin, ""), kPemMalformed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failure: internal error\nFailure: internal error\nFailure: malformed PEM key\n");
    EXPECT_EQ(derLen, 0);
    EXPECT_TRUE(der.empty());
}

TEST(kazseal_Pem, OutputCapacityIsChecked) {
    std::vector<uint8_t> raw = bytes("0123456789");
    std::vector<uint8_t> out(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pemToDer(raw.data(), 10, out.data(), 4, kKeyBegin, kKeyEnd), kPemRawTooLong);
    std::vector<uint8_t> pem = bytes(std::string(kKeyBegin) + "QUJDRA==" + std::string(kKeyEnd));
    EXPECT_EQ(pemToDer(pem.data(), static_cast<int>(pem.size()), out.data(), 3, kKeyBegin, kKeyEnd), kPemDerTooLong);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failure: internal error\nFailure: internal error\n");
}

TEST(kazseal_ReadFile, MissingFileGivesOpenCode) {
    SecretBytes buf(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readFile("/nonexistent/kazseal/key", buf), kFileOpen);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failure: open returned 2 (0x2) for file /nonexistent/kazseal/key.\nNo such file or directory\n");
    EXPECT_TRUE(buf.empty());
}

}  // namespace
}  // namespace kazseal
