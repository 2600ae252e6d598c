// Configuration resolution: stanza chains, DEFLT contributions, the five operators, the user file.
#include <gtest/gtest.h>

#include "attributes.h"
#include "case_names.h"
#include "fresh_messages.h"
#include "config_file.h"
#include "driver_state.h"
#include "messages.h"

namespace zrc {
namespace {

// Checks how configuration text held in memory is turned into attribute values. Each table row
// passes through makeConfigText, parseStanzaChain and lookupAttribute, and the result is compared
// with the expected value. Separate tests cover the accumulator, the order of the stanza chain and
// the expansion of the gcc path variables. Fatal errors are checked by exit status and message
// number, each after freshMessages has been called.
struct ResolveCase {
    const char* title;
    const char* user;  // nullptr: no user file
    const char* system;
    const char* stanza;
    const char* key;
    const char* expected;  // nullptr: unset
};

// The operators depend on where they stand. In a user stanza, "-= -la", "= -lb", "= -lc" builds
// "-la", then "-la,-lb", then "-la,-lc,-lb": a plain insert goes to the front, but stays behind
// the prepended block. In a system stanza "+=" on libraries inserts as "=" does, giving "-lx,-la",
// while on options it appends, giving "-a,-b".
const ResolveCase kResolveCases[] = {
    {"plain value", nullptr, "zrc:\n\tld = /bin/ld\n", "zrc", "ld", "/bin/ld"},
    {"header on first line", nullptr, "zrc: ld = /x/ld\n", "zrc", "ld", "/x/ld"},
    {"value trimmed", nullptr, "zrc:\n  ld =   /a b  \t\n", "zrc", "ld", "/a b"},
    {"comment line skipped", nullptr, "zrc:\n* ld = /no\n\tld = /yes\n", "zrc", "ld", "/yes"},
    {"blank line ends stanza", nullptr, "zrc:\n\tcc = 1\n \t \n\tld = /no\n", "zrc", "ld", nullptr},
    {"star line does not end stanza", nullptr, "zrc:\n*\nx\n\tld = /yes\n", "zrc", "ld", "/yes"},
    {"empty value ignored", nullptr, "zrc:\n\tld = /a\n\tld =\n\tld :=\n", "zrc", "ld", "/a"},
    {"use chain default dropped", nullptr, "DEFLT:\n\tlibraries = -la\n\nzrc:\n\tuse = DEFLT\n\tlibraries = -lb\n",
     "zrc", "libraries", "-lb"},
    {"use chain non-default inserts", nullptr, "BASE:\n\tlibraries = -la\n\nzrc:\n\tuse = BASE\n\tlibraries = -lb\n",
     "zrc", "libraries", "-lb,-la"},
    {"system += inserts", nullptr, "BASE:\n\tlibraries = -la\n\nzrc:\n\tuse = BASE\n\tlibraries += -lx\n", "zrc",
     "libraries", "-lx,-la"},
    {"options operators work in system part", nullptr, "BASE:\n\toptions = -a\n\nzrc:\n\tuse = BASE\n\toptions += -b\n",
     "zrc", "options", "-a,-b"},
    {"default kept when not overridden", nullptr, "DEFLT:\n\tld = /d/ld\n\nzrc:\n\tuse = DEFLT\n", "zrc", "ld",
     "/d/ld"},
    {"user prepend then insert", "zrc:\n\tlibraries -= -la\n\tlibraries = -lb\n", "zrc:\n", "zrc", "libraries",
     "-la,-lb"},
    {"user inserts go behind prepended block", "zrc:\n\tlibraries -= -la\n\tlibraries = -lb\n\tlibraries = -lc\n",
     "zrc:\n", "zrc", "libraries", "-la,-lc,-lb"},
    {"user replace", "zrc:\n\tlibraries -= -la\n\tlibraries = -lb\n\tlibraries := -ld\n", "zrc:\n", "zrc", "libraries",
     "-ld"},
    {"user append", "zrc:\n\tlibraries = -la\n\tlibraries += -lb\n", "zrc:\n", "zrc", "libraries", "-la,-lb"},
    {"user stanza extends system stanza", "zrc:\n\tuse = zrc\n\tlibraries += -lu\n",
     "DEFLT:\n\tlibraries = -ld\n\nzrc:\n\tuse = DEFLT\n\tlibraries = -ls\n", "zrc", "libraries", "-ls,-lu"},
    {"user replaces default", "zrc:\n\tuse = zrc\n\tld := /u/ld\n", "zrc:\n\tld = /s/ld\n", "zrc", "ld", "/u/ld"},
    {"key inside longer key not matched", nullptr, "zrc:\n\tldopt = \"x\"\n\tld_64 = /l64\n", "zrc", "ld", nullptr},
    {"key behind a blank on a line", nullptr, "zrc:\n\tcc = 1 ld = /x\n", "zrc", "ld", "/x"},
};

class ZrcResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ZrcResolveTest, ResolvesAttribute) {
    const auto& c = GetParam();
    // The flag tells a missing user file apart from an empty one, since both pass an empty text.
    const ConfigText config = makeConfigText(c.user ? c.user : "", c.user != nullptr, c.system);
    auto chain = parseStanzaChain(config, "qop.cfg", c.stanza);
    auto value = lookupAttribute(config, c.key, chain);
    if (c.expected == nullptr) {
        // The streamed *value is evaluated only when the expectation fails, which is when a value
        // exists.
        EXPECT_FALSE(value.has_value()) << *value;
    } else {
        // ASSERT leaves the test here, so the dereference below never meets an empty optional.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.expected);
    }
}

// Titles must stay distinct after caseName has replaced their punctuation, because the test
// framework rejects duplicate names; "system += inserts" becomes "system____inserts".
INSTANTIATE_TEST_SUITE_P(ZrcTable, ZrcResolveTest, ::testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return test::caseName(info.param.title); });

// The value marked as default goes in first and the append makes it "-ld,-la". Dropping the
// default must take "-ld" together with its comma and put "-lb" in front, leaving "-lb,-la" with
// no empty piece.
TEST(ZrcCombineTest, DropDefaultRemovesItsComma) {
    AttributeAccumulator acc;
    combineAttributeValue(acc, "-lx", kAppend, false);
    combineAttributeValue(acc, "-ld", kInsert, false);  // "-ld,-lx"
    AttributeAccumulator withDefault;
    combineAttributeValue(withDefault, "-ld", kInsert, true);
    combineAttributeValue(withDefault, "-la", kAppend, false);
    combineAttributeValue(withDefault, "-lb", kDropDefault, false);
    ASSERT_TRUE(withDefault.value);
    EXPECT_EQ(*withDefault.value, "-lb,-la");
}

// A uses B and B uses C, so the chain runs C, B, A, with the requested stanza last.
TEST(ZrcStanzaChainTest, OrderIsLastReachedFirst) {
    const ConfigText config = makeConfigText("", false, "A:\n\tuse = B\n\nB:\n\tuse = C\n\nC:\n\tx = 1\n");
    auto chain = parseStanzaChain(config, "qop.cfg", "A");
    // A shorter chain must stop the test before it is indexed.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].name, "C");
    EXPECT_EQ(chain[2].name, "A");
}

// B leads back to A, so following "use" without a check would never finish. The exit happens in a
// child process, and the pattern also requires "zrc: " ahead of the message number.
TEST(ZrcStanzaChainDeathTest, LoopEndsWith41) {
    test::freshMessages("zrc");
    const ConfigText config = makeConfigText("", false, "A:\n\tuse = B\n\nB:\n\tuse = A\n");
    EXPECT_EXIT(parseStanzaChain(config, "qop.cfg", "A"), ::testing::ExitedWithCode(41), "zrc: .*7326-204");
}

// The requested stanza itself is absent here; its status, 40, differs from the 41 of a loop.
TEST(ZrcStanzaChainDeathTest, MissingStanzaEndsWith40) {
    test::freshMessages("zrc");
    const ConfigText config = makeConfigText("", false, "A:\n\tx = 1\n");
    EXPECT_EXIT(parseStanzaChain(config, "qop.cfg", "B"), ::testing::ExitedWithCode(40), "7326-203");
}

TEST(ZrcExpandGccPathTest, Substitutions) {
    DriverOptions o;
    setAttribute(o, "gcc_path", "/usr");
    setAttribute(o, "gcc_path_64", "/u64");
    EXPECT_EQ(*expandGccPath(o, std::string("$gcc_path/bin/ld")), "/usr/bin/ld");
    // The longer name must win over its prefix: matching $gcc_path first would give
    // "/usr_64/bin/ld".
    EXPECT_EQ(*expandGccPath(o, std::string("$gcc_path_64/bin/ld")), "/u64/bin/ld");
    // A variable is replaced in mid-text too, without merging the doubled slash, and an unknown
    // one such as $HOME stays as written.
    EXPECT_EQ(*expandGccPath(o, std::string("/opt/$gcc_path/$HOME/ld")), "/opt//usr/$HOME/ld");
    setAttribute(o, "gcc_path", std::nullopt);
    // An unset attribute expands to nothing, whereas "$gcc" below is not a known variable and is
    // kept.
    EXPECT_EQ(*expandGccPath(o, std::string("$gcc_path/bin/ld")), "/bin/ld");
    EXPECT_EQ(*expandGccPath(o, std::string("$gcc")), "$gcc");
    // No input gives no output, not an empty string.
    EXPECT_FALSE(expandGccPath(o, std::nullopt).has_value());
}

// Together with the next test this pins the limit on the expanded text: 2047 characters come back
// whole, and one more ends the run with status 250.
TEST(ZrcExpandGccPathTest, FitsAt2047) {
    DriverOptions o;
    setAttribute(o, "gcc_path", std::string(2047, 'x'));
    EXPECT_EQ(expandGccPath(o, std::string("$gcc_path"))->size(), 2047u);
}

TEST(ZrcExpandGccPathDeathTest, FailsAt2048) {
    test::freshMessages();
    DriverOptions o;
    setAttribute(o, "gcc_path", std::string(2048, 'x'));
    EXPECT_EXIT(expandGccPath(o, std::string("$gcc_path")), ::testing::ExitedWithCode(250), "7326-219");
}

}  // namespace
}  // namespace zrc
