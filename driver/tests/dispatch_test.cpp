// The option dispatcher: argument vectors to slot lists, input lists, fields, messages, statuses.
#include <gtest/gtest.h>

#include <functional>

#include "attributes.h"
#include "case_names.h"
#include "driver_state.h"
#include "messages.h"
#include "option_table.h"

namespace zrc {
namespace {

using Words = std::vector<std::string>;

void freshState() {
    resetDriverState();
    clearAttributes();
    resetMessages();
    g.programName = "zrc";
    g.configuredOptions = false;
}

// Parses `args` as a command line (after "zrc" and "-#", so input files need not exist).
std::string parse(Words args) {
    Words words{"zrc", "-#"};
    words.insert(words.end(), args.begin(), args.end());
    ::testing::internal::CaptureStderr();
    parseCommandLine(words);
    return ::testing::internal::GetCapturedStderr();
}

Words list(char letter) { return slotArgs(*slotOfLetter(letter)); }
Words inputs(int kind) { return g.inputFiles[kind]; }

struct DispatchCase {
    const char* title;
    Words args;
    std::function<void()> setup;
    std::function<void(const std::string& messages)> check;
};

const std::vector<DispatchCase>& dispatchCases() {
    static const std::vector<DispatchCase> cases = {
        {"pg before p",
         {"-pg"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(g.profileMode, 2);
             EXPECT_EQ(list('c'), Words{"-p"});
             EXPECT_EQ(list('b'), Words{"-p"});
             EXPECT_EQ(list('L'), Words{"-p"});
         }},
        {"O3 row before O",
         {"-O3"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(g.optLevel, 3);
             EXPECT_TRUE(g.hotEnabled);
             EXPECT_EQ(g.inlineMode, 2);
             EXPECT_EQ(list('c'), Words{"-O3"});
             EXPECT_EQ(list('L'), Words{"-O3"});
         }},
        {"bare O is level 2",
         {"-O"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(g.optLevel, 2);
             EXPECT_EQ(list('c'), Words{"-O"});
             EXPECT_EQ(list('L'), Words{"-O2"});
         }},
        {"O4 high optimisation",
         {"-O4"},
         nullptr,
         [](const std::string&) {
             EXPECT_TRUE(g.ipaEnabled);
             EXPECT_EQ(list('c'), (Words{"-O3", "-qhot"}));
             EXPECT_EQ(list('I'), (Words{"-qipa", "-qhot"}));
             EXPECT_EQ(list('L'), (Words{"-O3", "-qipa", "-qhot"}));
         }},
        {"O5 ipa level 2",
         {"-O5"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(list('I'), (Words{"-qipa=level=2", "-qhot"}));
         }},
        {"O1 warns outside c99",
         {"-O1"},
         nullptr,
         [](const std::string& m) {
             EXPECT_NE(m.find("7326-210"), std::string::npos);
             EXPECT_TRUE(list('c').empty());
         }},
        {"O1 is O2 in c99",
         {"-O1"},
         [] { g.c99Personality = true; },
         [](const std::string&) {
             EXPECT_EQ(list('c'), Words{"-O2"});
             EXPECT_EQ(g.optLevel, 2);
         }},
        {"O space digit joins in c99",
         {"-O", "3"},
         [] { g.c99Personality = true; },
         [](const std::string&) {
             EXPECT_EQ(list('c'), Words{"-O3"});
             EXPECT_TRUE(inputs(kLinkInputs).empty());
         }},
        {"O space 4 in c99 is a plain level",
         {"-O", "4"},
         [] { g.c99Personality = true; },
         [](const std::string&) {
             EXPECT_EQ(list('c'), Words{"-O4"});
             EXPECT_EQ(list('L'), Words{"-O4"});
             EXPECT_FALSE(g.ipaEnabled);
         }},
        {"O space digit is an input outside c99",
         {"-O", "3"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(list('c'), Words{"-O"});
             EXPECT_EQ(inputs(kLinkInputs), Words{"3"});
         }},
        {"MF before M",
         {"-MFdeps.d"},
         nullptr,
         [](const std::string&) {
             ASSERT_TRUE(g.dependencyFile);
             EXPECT_EQ(*g.dependencyFile, "deps.d");
             EXPECT_FALSE(g.makeDependencies);
         }},
        {"M sets dependencies",
         {"-M"},
         nullptr,
         [](const std::string&) {
             EXPECT_TRUE(g.makeDependencies);
             EXPECT_EQ(list('c'), Words{"-M"});
         }},
        {"C! before C",
         {"-C", "-C!"},
         nullptr,
         [](const std::string&) {
             EXPECT_FALSE(g.keepComments);
             EXPECT_TRUE(list('c').empty());
         }},
        {"several options in one word",
         {"-cv"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(optionCount(Opt::CompileOnly), 1u);
             EXPECT_EQ(optionCount(Opt::Verbose), 1u);
             EXPECT_EQ(list('&'), Words{"-cv"});
         }},
        {"replay copies whole word", {"-vc"}, nullptr, [](const std::string&) { EXPECT_EQ(list('&'), Words{"-vc"}); }},
        {"Q n clears Qy",
         {"-Q", "n"},
         nullptr,
         [](const std::string&) {
             EXPECT_FALSE(g.linkerQy);
             EXPECT_TRUE(inputs(kLinkInputs).empty());
         }},
        {"Q x is inline and an input",
         {"-Q", "x"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(list('c'), Words{"-qinline"});
             EXPECT_EQ(list('b'), Words{"-qinline"});
             EXPECT_EQ(list('i'), Words{"-qinline"});
             EXPECT_EQ(list('L'), Words{"-qinline"});
             EXPECT_EQ(inputs(kLinkInputs), Words{"x"});
         }},
        {"Q! and Q+f",
         {"-Q!", "-Q+f"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(list('c'), (Words{"-qnoinline", "-qinline+f"}));
             EXPECT_EQ(g.inlineMode, 2);
         }},
        {"B alone",
         {"-B"},
         nullptr,
         [](const std::string&) {
             ASSERT_TRUE(g.minusBPrefix);
             EXPECT_EQ(*g.minusBPrefix, "/lib/o/");
         }},
        {"t without B",
         {"-tcb"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(g.minusTLetters, "cb");
             EXPECT_EQ(*g.minusBPrefix, "/lib/n/");
         }},
        {"t bad letter",
         {"-tcz"},
         nullptr,
         [](const std::string& m) {
             EXPECT_EQ(g.minusTLetters, "");
             EXPECT_FALSE(g.minusBPrefix);
             EXPECT_NE(m.find("7326-210"), std::string::npos);
         }},
        {"W to linker and front end",
         {"-Wl,-Map,out.map", "-Wc,-DA\\,B,-C", "-Wb,--sysroot=/sr"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(inputs(kLinkInputs), (Words{"-Map", "out.map"}));
             EXPECT_EQ(g.linkOptionCount, 2u);
             EXPECT_EQ(list('c'), Words{"-DA,B"});
             EXPECT_TRUE(g.keepComments);
             EXPECT_EQ(*g.sysroot, "/sr");
         }},
        {"plus moves C sources",
         {"a.c", "b.cc", "-+"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(inputs(kCxxSources), (Words{"b.cc", "a.c"}));
             EXPECT_TRUE(inputs(kCSources).empty());
             EXPECT_EQ(g.personality, Personality::Cxx);
         }},
        {"plus makes later c files C++",
         {"-+", "x.c", "y.i"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(inputs(kCxxSources), (Words{"x.c", "y.i"}));
         }},
        {"plus with more behind it is only counted",
         {"-+c", "a.c"},
         nullptr,
         [](const std::string&) {
             EXPECT_FALSE(g.plusGiven);
             EXPECT_EQ(g.personality, Personality::None);
             EXPECT_EQ(inputs(kCSources), Words{"a.c"});
             EXPECT_EQ(optionCount(Opt::CompileOnly), 1u);
             EXPECT_EQ(list('&'), (Words{"-+c", "-+c"}));  // once per option of the word
         }},
        {"unknown option to linker",
         {"-zfoo", "a.o"},
         nullptr,
         [](const std::string& m) {
             EXPECT_NE(m.find("zrc: (E) cannot retrieve message number 7326-216"), std::string::npos);
             EXPECT_EQ(inputs(kLinkInputs), (Words{"-zfoo", "a.o"}));
         }},
        {"upc suffix is unknown",
         {"x.upc"},
         nullptr,
         [](const std::string& m) {
             EXPECT_NE(m.find("7326-218"), std::string::npos);
             EXPECT_TRUE(g.unknownSuffixSeen);
             EXPECT_EQ(inputs(kLinkInputs), Words{"x.upc"});
         }},
        {"dash-dash inputs",
         {"--", "-x.o", "-y.c"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(inputs(kLinkInputs), (Words{"./-x.o", "./-y.o"}));
             EXPECT_EQ(inputs(kCSources), Words{"-y.c"});
         }},
        {"single dash ignored", {"-"}, nullptr, [](const std::string&) { EXPECT_TRUE(inputs(kLinkInputs).empty()); }},
        {"E classifies by preprocessing",
         {"-E", "x.f", "y.S", "z"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(inputs(kCSources), (Words{"x.f", "z"}));
             EXPECT_EQ(inputs(kCapitalSSources), Words{"y.S"});
         }},
        {"E without suffix in C++",
         {"-E", "z"},
         [] { g.personality = Personality::Cxx; },
         [](const std::string&) { EXPECT_EQ(inputs(kCxxSources), Words{"z"}); }},
        {"sources add objects",
         {"a.c", "b.s", "c.o", "d.a"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(inputs(kLinkInputs), (Words{"a.o", "b.o", "c.o", "d.a"}));
         }},
        {"linker options",
         {"-lm", "-L/x", "-R/r", "-e", "start", "-s", "-r", "-ofoo"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(inputs(kLinkInputs), (Words{"-lm", "-estart", "-r", "-ofoo"}));
             EXPECT_EQ(list('l'), (Words{"-L/x", "-R/r"}));
             EXPECT_TRUE(g.stripOutput);
             EXPECT_TRUE(g.relocatableLink);
             EXPECT_EQ(*g.outputFile, "foo");
         }},
        {"output directory",
         {"-o", "/tmp"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(*g.outputDir, "/tmp");
             EXPECT_EQ(linkOutputName(), "/tmp/a.out");
         }},
        {"y to four lists",
         {"-y", "rn"},
         nullptr,
         [](const std::string&) {
             EXPECT_EQ(list('c'), Words{"-yrn"});
             EXPECT_EQ(list('I'), Words{"-yrn"});
         }},
        {"G shared",
         {"-G"},
         nullptr,
         [](const std::string&) {
             EXPECT_TRUE(g.sharedObject);
             EXPECT_EQ(list('c'), Words{"-qpic=small"});
             EXPECT_EQ(linkOutputName(), "shr.o");
         }},
        {"configured letter option wins",
         {"-Xfoo"},
         [] { setAttributeForTest("cppopt", "X:"); },
         [](const std::string&) { EXPECT_EQ(list('c'), Words{"-Xfoo"}); }},
        {"ldopt letter goes to the linker",
         {"-Zx"},
         [] { setAttributeForTest("ldopt", "Z:"); },
         [](const std::string&) { EXPECT_EQ(inputs(kLinkInputs), Words{"-Zx"}); }},
        {"ldargopt entries",
         {"-arch", "ppc", "-Map", "m", "-bundle", "-fooX"},
         [] { setAttributeForTest("ldargopt", "arch,1:Map,1,a:bundle,0:foo,*"); },
         [](const std::string&) {
             EXPECT_EQ(list('l'), (Words{"-arch", "ppc", "-bundle", "-fooX"}));
             EXPECT_EQ(inputs(kLinkInputs), (Words{"-Map", "m"}));
             EXPECT_TRUE(g.bundleLink);
         }},
        {"ldargopt arch dropped for shared objects",
         {"-arch", "ppc", "-qmkshrobj"},
         [] { setAttributeForTest("ldargopt", "arch,1"); },
         [](const std::string&) { EXPECT_TRUE(list('l').empty()); }},
        {"nostartfiles in Qorp mode",
         {"-nostartfiles", "-nostdlib"},
         [] { g.qorpMode = true; },
         [](const std::string&) {
             EXPECT_FALSE(g.linkStartupFiles);
             EXPECT_FALSE(g.linkDefaultLibs);
         }},
    };
    return cases;
}

class ZrcDispatchTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZrcDispatchTest, Case) {
    const auto& c = dispatchCases()[GetParam()];
    SCOPED_TRACE(c.title);
    freshState();
    if (c.setup) c.setup();
    std::string messages = parse(c.args);
    c.check(messages);
}

INSTANTIATE_TEST_SUITE_P(ZrcTable, ZrcDispatchTest, ::testing::Range<std::size_t>(0, dispatchCases().size()),
                         [](const auto& info) { return test::caseName(dispatchCases()[info.param].title); });

struct FatalCase {
    const char* title;
    bool configured;
    Words args;  // command line words, or configured pieces joined by ','
    int status;
    const char* message;
    std::function<void()> setup;
};

const std::vector<FatalCase>& fatalCases() {
    static const std::vector<FatalCase> cases = {
        {"o followed by option", false, {"-o", "-c"}, 40, "7326-208", nullptr},
        {"o at end", false, {"-o"}, 40, "7326-208", nullptr},
        {"o with an empty operand", false, {"-o", "", "a.o"}, 40, "7326-208", nullptr},
        {"MF with an empty operand", false, {"-MF", ""}, 40, "7326-246", nullptr},
        {"MF followed by option", false, {"-MF", "-c"}, 40, "7326-246", nullptr},
        {"configured one letter", true, {"-o"}, 40, "7326-207", nullptr},
        {"configured long option", true, {"-MF"}, 40, "7326-281", nullptr},
        {"configured not an option", true, {"x"}, 41, "7326-217", nullptr},
        {"configured G", true, {"-G"}, 41, "7326-252", nullptr},
        {"bad W letter", false, {"-Wz,x"}, 40, "7326-210", nullptr},
        {"W alone", false, {"-W"}, 40, "7326-208", nullptr},
        {"W without comma with argument", false, {"-Wcx"}, 40, "7326-210", nullptr},
        {"configured bad W", true, {"-Wz,x"}, 40, "7326-209", nullptr},
        {"output names a source", false, {"-o", "x.c"}, 40, "7326-218", nullptr},
        {"plus after sourcetype", false, {"-qsourcetype=c", "-+"}, 40, "7326-259", nullptr},
        {"sourcetype after plus", false, {"-+", "-qsourcetype=c++"}, 40, "7326-259", nullptr},
        {"posix missing include dir",
         false,
         {"-I/nonexistent/dir"},
         40,
         "7326-248",
         [] { g.personality = Personality::Posix; }},
        {"posix configured include dir",
         true,
         {"-I/nonexistent/dir"},
         41,
         "7326-247",
         [] { g.personality = Personality::Posix; }},
        {"posix bare I", false, {"-I"}, 40, "7326-208", [] { g.personality = Personality::Posix; }},
        {"c99 output directory", false, {"-o", "/tmp"}, 40, "7326-210", [] { g.c99Personality = true; }},
        {"malformed ldargopt", false, {"-x"}, 40, "7326-206", [] { setAttributeForTest("ldargopt", "x,1,b"); }},
        {"ldargopt runs out of words", false, {"-x"}, 40, "7326-246", [] { setAttributeForTest("ldargopt", "x,2"); }},
    };
    return cases;
}

class ZrcDispatchFatalTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZrcDispatchFatalTest, Case) {
    const auto& c = fatalCases()[GetParam()];
    SCOPED_TRACE(c.title);
    auto run = [&c] {
        freshState();
        if (c.setup) c.setup();
        if (c.configured) {
            g.configuredOptions = true;
            std::string text;
            for (const auto& a : c.args) text += (text.empty() ? "" : ",") + a;
            parseConfiguredOptions(Slot::FrontEnd, text);
        } else {
            Words words{"zrc", "-#"};
            words.insert(words.end(), c.args.begin(), c.args.end());
            parseCommandLine(words);
        }
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.status), c.message);
}

INSTANTIATE_TEST_SUITE_P(ZrcTable, ZrcDispatchFatalTest, ::testing::Range<std::size_t>(0, fatalCases().size()),
                         [](const auto& info) { return test::caseName(fatalCases()[info.param].title); });

TEST(ZrcConfiguredOptions, SplitAndScratch) {
    freshState();
    parseConfiguredOptions(Slot::Scratch, "a\\,b, c,,d,");
    EXPECT_EQ(slotArgs(Slot::Scratch), (Words{"a,b", "c", "", "d"}));
}

TEST(ZrcConfiguredOptions, ArgumentFromNextPiece) {
    freshState();
    g.configuredOptions = true;
    ::testing::internal::CaptureStderr();
    parseConfiguredOptions(Slot::FrontEnd, "-D,X=1,-zz");
    std::string m = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slotArgs(Slot::FrontEnd), Words{"-DX=1"});
    EXPECT_NE(m.find("7326-215"), std::string::npos);
    EXPECT_TRUE(slotArgs(Slot::Replay).empty());
}

TEST(ZrcLargeLists, DoNotWrap) {
    freshState();
    Words words{"zrc", "-#"};
    for (int i = 0; i < 70000; ++i) words.push_back("f" + std::to_string(i) + ".o");
    parseCommandLine(words);
    EXPECT_EQ(g.inputFiles[kLinkInputs].size(), 70000u);
    EXPECT_EQ(g.inputFiles[kLinkInputs].back(), "f69999.o");
}

}  // namespace
}  // namespace zrc
