// Variables, datastream lookup and the printed form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "gds_ids.h"
#include "gds_variable.h"

namespace {

// Returns the printed form as a string, so that tests can compare it whole.
std::string printed(const GDSVariable& v) {
    std::ostringstream out;
    printGDSVariable(out, v);
    return out.str();
}

// The text constructor counts the terminating NUL in the length, so "bob" is 4 bytes and "" is 1.
// A null text has length 0, which keeps it distinct from the empty text.
TEST(HybridVariable, TextAndRawConstructors) {
    Ptr<GDSVariable> text(new GDSVariable(MERXD_USERNAME, "bob"));
    EXPECT_EQ(text->length(), 4u);
    EXPECT_STREQ(text->text(), "bob");
    Ptr<GDSVariable> empty(new GDSVariable(MERXD_USERNAME, ""));
    EXPECT_EQ(empty->length(), 1u);
    Ptr<GDSVariable> null(new GDSVariable(MERXD_USERNAME, static_cast<const char*>(nullptr)));
    EXPECT_EQ(null->length(), 0u);
    EXPECT_STREQ(null->text(), "");  // readable as text, never a null pointer
    // The raw constructor takes the length first and counts exactly that many bytes, with no NUL
    // added to the count.
    Ptr<GDSVariable> raw(new GDSVariable(3, MERXD_CMD_STDOUT, "abc"));
    EXPECT_EQ(raw->length(), 3u);
    EXPECT_EQ(raw->bytes(), "abc");
    EXPECT_EQ(raw->data()[3], '\0');  // the uncounted NUL after the value
    // Null data with a length gives a value of that size for the caller to fill in.
    Ptr<GDSVariable> unfilled(new GDSVariable(2, MERXD_CMD_STDOUT, nullptr));
    EXPECT_EQ(unfilled->length(), 2u);
}

// Short values live inside the variable and longer ones in a buffer of their own: around the boundary
// every constructor must give the exact bytes, zeroes where nothing was given, and the trailing NUL.
TEST(HybridVariable, ValuesAroundTheInlineLengthKeepTheirBytes) {
    const size_t n = GDSVariable::kInlineLength;
    for (size_t length : {size_t{0}, size_t{1}, n - 1, n, n + 1, n + 2, size_t{4096}}) {
        std::string value(length, '\0');
        // Puts a NUL at index 3, 10, 17 and so on, so a copy that stopped at the first NUL would
        // lose the rest and fail the comparison.
        for (size_t i = 0; i < length; ++i) value[i] = static_cast<char>(i % 7 == 3 ? 0 : 'a' + i % 26);
        Ptr<GDSVariable> raw(new GDSVariable(length, MERXD_CMD_STDOUT, value.data()));
        EXPECT_EQ(raw->bytes(), value) << length;
        EXPECT_EQ(raw->data()[length], '\0') << length;

        Ptr<GDSVariable> unfilled(new GDSVariable(length, MERXD_CMD_STDOUT, nullptr));
        // The expected value is simply `length` zero bytes.
        EXPECT_EQ(unfilled->bytes(), std::string(length + 1, '\0').substr(0, length)) << length;
        EXPECT_EQ(unfilled->data()[length], '\0') << length;
        unfilled->data()[0] = 'w';  // writable in place, the NUL after it untouched
        // With length 0 the first byte is the NUL's own place, so the write above lands on it and
        // 'w' is read back.
        EXPECT_EQ(unfilled->data()[length], length == 0 ? 'w' : '\0') << length;

        // An adopted buffer needs one byte more than the length, because the variable writes its
        // NUL at index `length`. Ownership passes with the move.
        std::unique_ptr<char[]> buffer(new char[length + 1]);
        std::memcpy(buffer.get(), value.data(), length);
        buffer[length] = 'x';  // adoption writes the NUL itself
        Ptr<GDSVariable> adopted(new GDSVariable(length, MERXD_CMD_STDOUT, std::move(buffer)));
        EXPECT_EQ(adopted->bytes(), value) << length;
        EXPECT_EQ(adopted->data()[length], '\0') << length;

        std::string text(length, 't');
        Ptr<GDSVariable> fromText(new GDSVariable(MERXD_USERNAME, text.c_str()));
        // The counted NUL makes a text one byte longer than its characters: n characters give a
        // value of n + 1 bytes.
        EXPECT_EQ(fromText->length(), length + 1) << length;
        EXPECT_STREQ(fromText->text(), text.c_str()) << length;
    }
}

TEST(HybridVariable, PrintedForm) {
    // The cases fix the order of trimming: one trailing NUL goes first, then one trailing newline.
    // "abc\n\0" therefore prints as abc, while "abc\0\n" loses just the newline and shows its NUL
    // as \x00. Other control bytes are escaped in hex, and bytes above 0x7f pass unchanged. An
    // environment variable is cut at its first '=' and its value is replaced by dots, even when it
    // has no '='.
    struct Case {
        uint16_t id;
        std::string value;
        const char* expected;
    } cases[] = {
        {MERXD_USERNAME, std::string("bob\0", 4), "[MERXD_USERNAME:bob]"},
        {MERXD_USERNAME, std::string("\0", 1), "[MERXD_USERNAME:]"},
        {MERXD_USERNAME, "", "[MERXD_USERNAME:]"},
        {MERXD_CMD_STDOUT, "abc\n", "[MERXD_CMD_STDOUT:abc]"},
        {MERXD_CMD_STDOUT, std::string("abc\n\0", 5), "[MERXD_CMD_STDOUT:abc]"},
        {MERXD_CMD_STDOUT, std::string("abc\0\n", 5), "[MERXD_CMD_STDOUT:abc\\x00]"},
        {MERXD_CMD_STDOUT, "a\nb\rc\x1b\x7f", "[MERXD_CMD_STDOUT:a\\x0ab\\x0dc\\x1b\\x7f]"},
        {MERXD_CMD_STDOUT, "caf\xc3\xa9", "[MERXD_CMD_STDOUT:caf\xc3\xa9]"},
        {MERXD_CMD_EXEC_ENV, std::string("TOKEN=s3cret=x\0", 15), "[MERXD_CMD_EXEC_ENV:TOKEN=...]"},
        {MERXD_CMD_EXEC_ENV, std::string("NOVALUE\0", 8), "[MERXD_CMD_EXEC_ENV:NOVALUE=...]"},
        {0x2000, std::string("x\0", 2), "[Unknown GDSID:x]"},
    };
    for (const Case& c : cases) {
        // The raw constructor keeps the exact size of each case, with or without a final NUL.
        Ptr<GDSVariable> v(new GDSVariable(c.value.size(), c.id, c.value.data()));
        EXPECT_EQ(printed(*v), c.expected);
    }
}

TEST(HybridVariable, PrintingLeavesTheStreamDecimal) {
    Ptr<GDSVariable> v(new GDSVariable(MERXD_HE_PID, "1"));
    std::ostringstream out;
    out << std::hex;
    // The stream comes in as hex, yet 255 must not appear as ff: printing sets decimal rather than
    // restoring the caller's base. It also returns the stream for chaining.
    printGDSVariable(out, *v) << 255;
    EXPECT_EQ(out.str(), "[MERXD_HE_PID:1]255");
}

TEST(HybridDatastream, FindReturnsTheFirstOrNull) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(MERXD_CMD_EXEC, "x"));
    ds.push_back(new GDSVariable(MERXD_CMD_EXEC_ARG, "one"));
    ds.push_back(new GDSVariable(MERXD_CMD_EXEC_ARG, "two"));
    // With two variables of the same identifier, the one pushed first wins.
    EXPECT_STREQ(ds.find(MERXD_CMD_EXEC_ARG)->text(), "one");
    EXPECT_TRUE(ds.find(MERXD_HE_PID).isNull());
}

TEST(HybridDatastream, CopiesShareVariables) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(MERXD_USERNAME, "bob"));
    {
        // Copying a datastream copies its pointers, not the values, so both hold the same variable
        // and its count rises to 2.
        GDSDatastream copy(ds);
        EXPECT_EQ(ds[0]->refCount(), 2u);
        EXPECT_EQ(copy[0].get(), ds[0].get());
    }
    // The end of the copy drops its reference and leaves the variable alive for the original.
    EXPECT_EQ(ds[0]->refCount(), 1u);
    EXPECT_STREQ(ds[0]->text(), "bob");
}

}  // namespace
