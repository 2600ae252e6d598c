// Wire encoding against the shared golden table, decoding in every split, and the decoder's limits.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "byte_order.h"
#include "gds_ids.h"
#include "gds_wire.h"

namespace {

// One line of the golden table: a datastream and the exact bytes it must encode to.
struct GoldenCase {
    std::string name;
    GDSDatastream datastream;
    std::vector<uint8_t> bytes;
};

// Strips spaces at both ends, but no tabs or other blanks. A string of spaces alone gives the
// empty string.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<uint8_t> parseHex(const std::string& text) {
    std::vector<uint8_t> out;
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    // Reads two digits per byte, so "80 00" gives 0x80 and 0x00. An odd last digit is ignored, and
    // `i + 1 < size` also holds off the loop for an empty string.
    for (size_t i = 0; i + 1 < compact.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(compact.substr(i, 2), nullptr, 16)));
    return out;
}

// Turns one `identifier=value` token into a variable. The split is at the first '=', so a value
// may contain more of them. The value is `null`, a text after `t:`, or hex digits after some other
// two-character prefix.
Ptr<GDSVariable> parseVariable(const std::string& token) {
    size_t eq = token.find('=');
    std::string idText = token.substr(0, eq), value = token.substr(eq + 1);
    // An identifier is written either as a hex number starting with 0x or as a name to look up. A
    // negative result is reported as a failure just below.
    int id = idText.rfind("0x", 0) == 0 ? std::stoi(idText, nullptr, 16) : GDSIdByName(idText);
    EXPECT_GE(id, 0) << token;
    auto ident = static_cast<uint16_t>(id);
    if (value == "null") return new GDSVariable(ident, static_cast<const char*>(nullptr));
    if (value.rfind("t:", 0) == 0) return new GDSVariable(ident, value.substr(2).c_str());
    std::vector<uint8_t> raw = parseHex(value.substr(2));
    return new GDSVariable(raw.size(), ident, raw.data());
}

std::vector<GoldenCase> loadGoldenCases() {
    std::ifstream in(HYBRID_GOLDEN_CASES);
    // ASSERT can't be used in a function that returns a value, so a file that doesn't open is
    // recorded as a failure and the function goes on to return an empty list.
    EXPECT_TRUE(in) << HYBRID_GOLDEN_CASES;
    std::vector<GoldenCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A line has three fields split by bars: the name, the variables separated by blanks, and
        // the expected bytes in hex. Since blanks separate the variables, a text value can't
        // contain one.
        size_t bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
        GoldenCase c;
        c.name = trim(line.substr(0, bar1));
        std::istringstream vars(line.substr(bar1 + 1, bar2 - bar1 - 1));
        std::string token;
        while (vars >> token) c.datastream.push_back(parseVariable(token));
        c.bytes = parseHex(line.substr(bar2 + 1));
        cases.push_back(std::move(c));
    }
    return cases;
}

void expectSame(const GDSDatastream& got, const GDSDatastream& want, const std::string& name) {
    // The sizes must agree before the loop indexes both. A failed ASSERT leaves this helper, not
    // the test that called it.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->identifier(), want[i]->identifier()) << name << " #" << i;
        EXPECT_EQ(got[i]->bytes(), want[i]->bytes()) << name << " #" << i;
    }
}

TEST(HybridWire, GoldenBytesEncode) {
    std::vector<GoldenCase> cases = loadGoldenCases();
    // Keeps the test from passing on an empty or nearly empty table.
    ASSERT_GE(cases.size(), 10u);
    for (const GoldenCase& c : cases) EXPECT_EQ(encodeGDSDatastream(c.datastream), c.bytes) << c.name;
}

TEST(HybridWire, GoldenBytesDecode) {
    for (const GoldenCase& c : loadGoldenCases()) {
        std::vector<GDSDatastream> got = decodeGDSBytes(c.bytes.data(), c.bytes.size());
        // A case with no variables leaves nothing for the decoder to find, so the result is no
        // datastream rather than one empty datastream.
        if (c.datastream.empty()) {
            EXPECT_TRUE(got.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.name;
        expectSame(got[0], c.datastream, c.name);
    }
}

TEST(HybridWire, EndMarkOnlyOnTheLastVariable) {
    GDSDatastream ds;
    for (const char* text : {"a", "bb", "ccc"}) ds.push_back(new GDSVariable(MERXD_CMD_EXEC_ARG, text));
    std::vector<uint8_t> marked = encodeGDSDatastream(ds, true);
    std::vector<uint8_t> unmarked = encodeGDSDatastream(ds, false);
    // Each variable takes an 8-byte header plus its text with the NUL: "a" takes 10 bytes and "bb"
    // 11, so the headers start at 0, 10 and 21.
    size_t offsets[] = {0, 8 + 2, 8 + 2 + 8 + 3};
    for (size_t i = 0; i < 3; ++i) {
        // The end mark is the top bit of the big-endian length word that opens each header.
        EXPECT_EQ(load_be32(&marked[offsets[i]]) >> 31, i == 2 ? 1u : 0u);
        EXPECT_EQ(load_be32(&unmarked[offsets[i]]) >> 31, 0u);
    }
}

TEST(HybridWire, NullVariableAndOverlongLengthAreRefused) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(MERXD_USERNAME, "a"));
    // The null pointer follows a good variable, so the encoder has to check each element and not
    // just the first.
    ds.push_back(Ptr<GDSVariable>());
    try {
        encodeGDSDatastream(ds);
        FAIL();
    } catch (const GDSWireError& e) {
        EXPECT_EQ(e.errnum, EINVAL);
        EXPECT_STREQ(e.what(), "GDSVarPtr is NULL");
    }
    uint8_t header[GDS_HEADER_SIZE];
    // The end mark takes the top bit of the length word, which leaves 31 bits: 0x7fffffff is the
    // largest length that fits, and one more is refused.
    EXPECT_NO_THROW(encodeGDSHeader(header, 0x7fffffff, 1, false));
    EXPECT_THROW(encodeGDSHeader(header, 0x80000000ull, 1, false), GDSWireError);
}

// Feeds a buffer to a chain of decoders in the given pieces and returns the datastreams found.
std::vector<GDSDatastream> decodeInPieces(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts) {
    std::vector<GDSDatastream> result;
    // Growth of the vector would move the elements and leave the current decoder with a dangling
    // reference. One slot per byte is ample, as a datastream takes at least one 8-byte header.
    result.reserve(bytes.size());  // decoders keep references to the elements
    result.emplace_back();
    auto decoder = std::make_unique<GDSDecoder>(result.back());
    size_t from = 0;
    for (size_t cut : cuts) {
        // Cuts are ascending end offsets. A cut equal to the previous one, or 0, feeds nothing.
        // The loop repeats because `feed` stops at an end mark and returns how much it took,
        // leaving the rest of the piece for the next decoder.
        while (from < cut) {
            from += decoder->feed(&bytes[from], cut - from);
            if (decoder->complete()) {
                result.emplace_back();
                decoder = std::make_unique<GDSDecoder>(result.back());
            }
        }
    }
    // The decoder left at the end must not have begun a variable, or the bytes ended in the middle
    // of one. Its empty datastream is then dropped from the result.
    EXPECT_TRUE(decoder->atStart());
    result.pop_back();
    return result;
}

TEST(HybridWire, EverySplitDecodesTheSame) {
    std::vector<GoldenCase> cases = loadGoldenCases();
    std::vector<uint8_t> all;
    std::vector<const GoldenCase*> expected;
    for (const GoldenCase& c : cases) {
        // All cases are joined into one run of bytes, so cuts also fall on and across the borders
        // between datastreams. Empty cases are not expected back.
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        if (!c.datastream.empty()) expected.push_back(&c);
    }
    auto check = [&](const std::vector<GDSDatastream>& got) {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) expectSame(got[i], expected[i]->datastream, expected[i]->name);
    };
    // Tries every first cut, with the second moving in steps of 7 to keep the number of pairs
    // down. Every position is still covered by the byte-by-byte run below.
    for (size_t a = 0; a <= all.size(); ++a)
        for (size_t b = a; b <= all.size(); b += 7) check(decodeInPieces(all, {a, b, all.size()}));
    std::vector<size_t> everyByte;
    for (size_t i = 1; i <= all.size(); ++i) everyByte.push_back(i);
    check(decodeInPieces(all, everyByte));
}

TEST(HybridWire, DecoderNeverTakesBytesPastTheEndMark) {
    // The header has the end mark and length 2, so the datastream is 8 + 2 = 10 bytes. The last
    // two bytes belong to whatever follows, and `feed` must leave them to its caller.
    std::vector<uint8_t> bytes = {0x80, 0, 0, 2, 0x98, 0, 0, 0, '1', 0, 0xAA, 0xBB};
    GDSDatastream ds;
    GDSDecoder decoder(ds);
    EXPECT_EQ(decoder.needed(), 8u);
    EXPECT_EQ(decoder.feed(bytes.data(), bytes.size()), 10u);
    EXPECT_TRUE(decoder.complete());
    EXPECT_EQ(decoder.needed(), 0u);
}

TEST(HybridWire, DecoderRefusesOversizedVariablesAndDatastreams) {
    uint8_t header[GDS_HEADER_SIZE];
    encodeGDSHeader(header, GDS_MAX_VARIABLE_LENGTH + 1, MERXD_CMD_STDOUT, true);
    GDSDatastream ds;
    GDSDecoder big(ds);
    try {
        // The header alone must raise the error, before any of the value has been sent.
        big.feed(header, sizeof header);
        FAIL();
    } catch (const GDSWireError& e) {
        EXPECT_EQ(e.errnum, EPROTO);
    }

    // Five variables of the largest allowed size exceed the datastream limit before the fifth is allocated.
    GDSDatastream many;
    GDSDecoder total(many);
    std::vector<uint8_t> value(GDS_MAX_VARIABLE_LENGTH);
    encodeGDSHeader(header, GDS_MAX_VARIABLE_LENGTH, MERXD_CMD_STDOUT, false);
    // Three full-size values and one 100 bytes short are accepted. A further 100 would bring the
    // values to exactly four times the largest size, and that header is refused before its value
    // arrives.
    for (int i = 0; i < 3; ++i) {
        total.feed(header, sizeof header);
        total.feed(value.data(), value.size());
    }
    encodeGDSHeader(header, GDS_MAX_VARIABLE_LENGTH - 100, MERXD_CMD_STDOUT, false);
    total.feed(header, sizeof header);
    total.feed(value.data(), GDS_MAX_VARIABLE_LENGTH - 100);
    EXPECT_EQ(many.size(), 4u);
    encodeGDSHeader(header, 100, MERXD_CMD_STDOUT, true);
    EXPECT_THROW(total.feed(header, sizeof header), GDSWireError);
}

TEST(HybridWire, DecoderHoldsWhatHasArrivedNotWhatAHeaderAnnounces) {
    uint8_t header[GDS_HEADER_SIZE];
    encodeGDSHeader(header, GDS_MAX_VARIABLE_LENGTH - 1, MERXD_CMD_STDOUT, true);
    GDSDatastream ds;
    GDSDecoder decoder(ds);
    decoder.feed(header, sizeof header);
    // Almost the largest length has been announced but no value byte has come, so a peer can't
    // make the decoder reserve that memory with 8 bytes.
    EXPECT_LT(decoder.held(), 4096u);
    std::vector<uint8_t> piece(100000, 'v');
    decoder.feed(piece.data(), piece.size());
    EXPECT_GE(decoder.held(), piece.size());
    // The buffer may run ahead of the data by about a factor of two: after 100000 bytes, less than
    // 204096 may be held.
    EXPECT_LT(decoder.held(), 2 * piece.size() + 4096);
    // The value comes whole and intact however its buffer grew.
    std::vector<uint8_t> rest(GDS_MAX_VARIABLE_LENGTH - 1 - piece.size(), 'w');
    decoder.feed(rest.data(), rest.size());
    ASSERT_TRUE(decoder.complete());
    ASSERT_EQ(ds[0]->length(), GDS_MAX_VARIABLE_LENGTH - 1);
    // Checks both sides of the seam between the two pieces, where a faulty move to a larger buffer
    // would show.
    EXPECT_EQ(ds[0]->data()[piece.size() - 1], 'v');
    EXPECT_EQ(ds[0]->data()[piece.size()], 'w');
    EXPECT_EQ(ds[0]->data()[GDS_MAX_VARIABLE_LENGTH - 1], '\0');
}

// Values short enough to be kept inside their variable are gathered apart from longer ones: around that
// length, whole or a byte at a time, each value must come out intact and be counted as held.
TEST(HybridWire, ValuesAroundTheInlineLengthDecodeIntact) {
    const size_t n = GDSVariable::kInlineLength;
    for (size_t length : {size_t{0}, size_t{1}, n - 1, n, n + 1, size_t{300}}) {
        std::vector<uint8_t> value(length);
        // Zeroes at index 0, 5, 10 and so on show that the value is gathered by length and not as
        // text.
        for (size_t i = 0; i < length; ++i) value[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : 'A' + i % 26);
        GDSDatastream sent;
        sent.push_back(new GDSVariable(length, MERXD_CMD_STDOUT, value.data()));
        // A second variable follows directly, so a value that took a byte too many or too few
        // would also spoil this one.
        sent.push_back(new GDSVariable(MERXD_VERSION_ID, "0.08"));
        std::vector<uint8_t> bytes = encodeGDSDatastream(sent, true);
        std::vector<size_t> everyByte;
        for (size_t i = 1; i <= bytes.size(); ++i) everyByte.push_back(i);
        for (const std::vector<size_t>& cuts : {std::vector<size_t>{bytes.size()}, everyByte}) {
            std::vector<GDSDatastream> got = decodeInPieces(bytes, cuts);
            ASSERT_EQ(got.size(), 1u) << length;
            expectSame(got[0], sent, "length " + std::to_string(length));
            EXPECT_EQ(got[0][0]->data()[length], '\0') << length;
        }
        GDSDatastream ds;
        GDSDecoder decoder(ds);
        decoder.feed(bytes.data(), bytes.size());
        // The least that must be counted is the overhead of two variables, the value with its NUL,
        // and the 5 bytes of "0.08" with its NUL. It stays counted after the datastream is
        // complete.
        EXPECT_GE(decoder.held(), 2 * GDS_VARIABLE_OVERHEAD + length + 1 + 5) << length;
    }
}

TEST(HybridWire, EmptyVariablesAreBoundedByTheirOverhead) {
    uint8_t header[GDS_HEADER_SIZE];
    // With length 0 and no end mark, each header is a whole variable and the datastream never
    // ends, so limits on value bytes alone would not stop it.
    encodeGDSHeader(header, 0, MERXD_CMD_EXEC_ARG, false);
    GDSDatastream ds;
    GDSDecoder decoder(ds);
    size_t fed = 0;
    try {
        for (; fed < 1000000; ++fed) decoder.feed(header, sizeof header);
        FAIL() << "a million empty variables were taken";
    } catch (const GDSWireError& e) {
        EXPECT_EQ(e.errnum, EPROTO);
    }
    // The header that throws isn't counted, since the exception skips the increment. `fed` is thus
    // the number of variables accepted, which is how many whole overheads fit in the bound.
    EXPECT_EQ(fed, GDS_MAX_DATASTREAM_OVERHEAD / GDS_VARIABLE_OVERHEAD);
}

TEST(HybridWire, BudgetIsSharedAndGivenBackWhenADecoderGoes) {
    // The budget is 1048576 bytes: one value of 700000 fits, two don't. The headers announce
    // 800000, so both datastreams stay unfinished and their decoders keep holding memory.
    GDSReceiveBudget budget(1 << 20);
    uint8_t header[GDS_HEADER_SIZE];
    encodeGDSHeader(header, 800000, MERXD_CMD_STDOUT, true);
    std::vector<uint8_t> value(700000, 'x');
    GDSDatastream a, b;
    {
        GDSDecoder first(a, &budget);
        first.feed(header, sizeof header);
        first.feed(value.data(), value.size());
        EXPECT_EQ(budget.held(), first.held());
        GDSDecoder second(b, &budget);
        second.feed(header, sizeof header);
        try {
            second.feed(value.data(), value.size());
            FAIL() << "two datastreams went past the shared bound";
        } catch (const GDSWireError& e) {
            // Running out of the shared budget has its own error number, distinct from the EPROTO
            // of a datastream that breaks its own limits.
            EXPECT_EQ(e.errnum, ENOBUFS);
        }
    }
    // Both decoders are gone, including the one that threw, and each has returned its share
    // although the datastreams `a` and `b` still exist.
    EXPECT_EQ(budget.held(), 0u);
    GDSDatastream c;
    GDSDecoder third(c, &budget);
    third.feed(header, sizeof header);
    // The same amount fits again now, which it would not if any large share had been kept.
    third.feed(value.data(), value.size());
    EXPECT_FALSE(third.complete());
}

TEST(HybridWire, TruncatedBufferIsAProtocolError) {
    // The header announces 4 value bytes and one follows. A decoder fed in pieces would wait for
    // the rest, but `decodeGDSBytes` is given the whole buffer and must refuse it.
    std::vector<uint8_t> bytes = {0x80, 0, 0, 4, 0x98, 0, 0, 0, '1'};
    EXPECT_THROW(decodeGDSBytes(bytes.data(), bytes.size()), GDSWireError);
}

}  // namespace
