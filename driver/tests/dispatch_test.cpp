// The option dispatcher: argument vectors to slot lists, input lists, fields, messages, statuses.
#include <gtest/gtest.h>

#include <functional>

#include "attributes.h"
#include "case_names.h"
#include "fresh_messages.h"
#include "driver_state.h"
#include "messages.h"
#include "option_table.h"

namespace zrc {
namespace {

using Words = std::vector<std::string>;

// Options as the command line finds them: the configured options already read.
DriverOptions freshOptions() {
    // Every case needs its own sink, because a sink may hold a catalog or suppressed messages from
    // the case before. The name passed here is the one that opens the text expected for an unknown
    // option, "zrc: (E) ...".
    test::freshMessages("zrc");
    DriverOptions o;
    // The flag changes which message a bad option gets: a bare -o is 7326-208 here but 7326-207
    // once a configured case in the fatal table has set the flag to true.
    o.configuredOptions = false;
    return o;
}

// Parses `args` as a command line (after "zrc" and "-#", so input files need not exist).
std::string parse(DriverOptions& o, Words args) {
    // Word 0 is the program name. The "-#" leaves no trace in slot '&', so a case such as -cv can
    // expect exactly one replayed word.
    Words words{"zrc", "-#"};
    words.insert(words.end(), args.begin(), args.end());
    ::testing::internal::CaptureStderr();
    // Capture has to start before this call and end right after it, so that the returned text is
    // what this parse wrote to stderr. Input that ends the process can't go through here; those
    // cases run as death tests further down.
    parseCommandLine(o, words);
    return ::testing::internal::GetCapturedStderr();
}

// The result of slotOfLetter is dereferenced without a check, so the letter must name an existing
// slot. Case matters: 'l' and 'L' are read as different slots.
Words list(const DriverOptions& o, char letter) { return slotArgs(o, *slotOfLetter(letter)); }
// The kind is an index such as kLinkInputs. The words come back in list order, and the
// expectations below compare that order too.
Words inputs(const DriverOptions& o, int kind) { return o.inputFiles[kind]; }

// One row is one command line with its expected effects. setup may be null and runs on fresh
// options before parsing; check is called without a null test, so a row must supply it.
struct DispatchCase {
    const char* title;
    Words args;
    std::function<void(DriverOptions&)> setup;
    std::function<void(const DriverOptions&, const std::string& messages)> check;
};

const std::vector<DispatchCase> kDispatchCases = {
    {"pg before p",
     {"-pg"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(o.profileMode, 2);
         // The lists receive -p although -pg was given, and the difference survives only as
         // profileMode 2. If -p were matched first, the g would be left over as another option of
         // the same word.
         EXPECT_EQ(list(o, 'c'), Words{"-p"});
         EXPECT_EQ(list(o, 'b'), Words{"-p"});
         EXPECT_EQ(list(o, 'L'), Words{"-p"});
     }},
    {"O3 row before O",
     {"-O3"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // A level of 3 also turns on hot and inline mode 2, but the word itself goes on
         // unexpanded, unlike -O4 below.
         EXPECT_EQ(o.optLevel, 3);
         EXPECT_TRUE(o.hotEnabled);
         EXPECT_EQ(o.inlineMode, 2);
         EXPECT_EQ(list(o, 'c'), Words{"-O3"});
         EXPECT_EQ(list(o, 'L'), Words{"-O3"});
     }},
    {"bare O is level 2",
     {"-O"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(o.optLevel, 2);
         EXPECT_EQ(list(o, 'c'), Words{"-O"});
         // The level is implied for the 'c' list, which keeps the bare -O, but is spelled out for
         // the 'L' list.
         EXPECT_EQ(list(o, 'L'), Words{"-O2"});
     }},
    {"O4 high optimisation",
     {"-O4"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_TRUE(o.ipaEnabled);
         // Level 4 is never passed on as such. It is split by destination: 'c' gets -O3 and -qhot,
         // 'I' gets -qipa and -qhot, and 'L' gets the three together, in this order.
         EXPECT_EQ(list(o, 'c'), (Words{"-O3", "-qhot"}));
         EXPECT_EQ(list(o, 'I'), (Words{"-qipa", "-qhot"}));
         EXPECT_EQ(list(o, 'L'), (Words{"-O3", "-qipa", "-qhot"}));
     }},
    {"O5 ipa level 2",
     {"-O5"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Against -O4, the change in this list is the explicit level on -qipa; -qhot still
         // follows it.
         EXPECT_EQ(list(o, 'I'), (Words{"-qipa=level=2", "-qhot"}));
     }},
    {"O1 warns outside c99",
     {"-O1"},
     nullptr,
     [](const DriverOptions& o, const std::string& m) {
         EXPECT_NE(m.find("7326-210"), std::string::npos);
         // Outside c99 the option is reported and then dropped, but parsing goes on.
         EXPECT_TRUE(list(o, 'c').empty());
     }},
    {"O1 is O2 in c99",
     {"-O1"},
     [](DriverOptions& o) { o.c99Personality = true; },
     [](const DriverOptions& o, const std::string&) {
         // With the c99 personality the same word is raised from 1 to 2 before it is passed on, so
         // the list and optLevel agree.
         EXPECT_EQ(list(o, 'c'), Words{"-O2"});
         EXPECT_EQ(o.optLevel, 2);
     }},
    {"O space digit joins in c99",
     {"-O", "3"},
     [](DriverOptions& o) { o.c99Personality = true; },
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(list(o, 'c'), Words{"-O3"});
         // The digit must be consumed by -O. Left alone, "3" would count as a file name and reach
         // the linker, which is just what the case without c99 expects.
         EXPECT_TRUE(inputs(o, kLinkInputs).empty());
     }},
    {"O space 4 in c99 is a plain level",
     {"-O", "4"},
     [](DriverOptions& o) { o.c99Personality = true; },
     [](const DriverOptions& o, const std::string&) {
         // A detached 4 is joined into -O4 and passed through unchanged. The expansion into -qipa
         // and -qhot belongs to the attached form, so ipaEnabled stays false.
         EXPECT_EQ(list(o, 'c'), Words{"-O4"});
         EXPECT_EQ(list(o, 'L'), Words{"-O4"});
         EXPECT_FALSE(o.ipaEnabled);
     }},
    {"O space digit is an input outside c99",
     {"-O", "3"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(list(o, 'c'), Words{"-O"});
         EXPECT_EQ(inputs(o, kLinkInputs), Words{"3"});
     }},
    {"MF before M",
     {"-MFdeps.d"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // ASSERT leaves the lambda on failure, which keeps the next line from dereferencing an
         // empty optional.
         ASSERT_TRUE(o.dependencyFile);
         EXPECT_EQ(*o.dependencyFile, "deps.d");
         // The d of "deps.d" and the rest are an operand, not further options. Naming a dependency
         // file does not by itself ask for dependencies; -M does that in the next case.
         EXPECT_FALSE(o.makeDependencies);
     }},
    {"M sets dependencies",
     {"-M"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_TRUE(o.makeDependencies);
         EXPECT_EQ(list(o, 'c'), Words{"-M"});
     }},
    {"C! before C",
     {"-C", "-C!"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_FALSE(o.keepComments);
         // The later -C! has to undo the earlier -C completely, both the flag and any word for the
         // front end list.
         EXPECT_TRUE(list(o, 'c').empty());
     }},
    {"several options in one word",
     {"-cv"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(optionCount(o, Opt::CompileOnly), 1u);
         EXPECT_EQ(optionCount(o, Opt::Verbose), 1u);
         // Both options are counted separately, yet the replay list holds the word once and as
         // typed, not split into -c and -v.
         EXPECT_EQ(list(o, '&'), Words{"-cv"});
     }},
    {"replay copies whole word",
     {"-vc"},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(list(o, '&'), Words{"-vc"}); }},
    {"Q n clears Qy",
     {"-Q", "n"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_FALSE(o.linkerQy);
         // n is a recognised operand of -Q and is used up by it. The next case shows the contrast:
         // x is not recognised, so -Q acts as plain inlining and x stays on the command line as an
         // input.
         EXPECT_TRUE(inputs(o, kLinkInputs).empty());
     }},
    {"Q x is inline and an input",
     {"-Q", "x"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(list(o, 'c'), Words{"-qinline"});
         EXPECT_EQ(list(o, 'b'), Words{"-qinline"});
         EXPECT_EQ(list(o, 'i'), Words{"-qinline"});
         EXPECT_EQ(list(o, 'L'), Words{"-qinline"});
         EXPECT_EQ(inputs(o, kLinkInputs), Words{"x"});
     }},
    {"Q! and Q+f",
     {"-Q!", "-Q+f"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Each word is translated where it stands, so the later +f form follows the -qnoinline
         // and decides the final inline mode.
         EXPECT_EQ(list(o, 'c'), (Words{"-qnoinline", "-qinline+f"}));
         EXPECT_EQ(o.inlineMode, 2);
     }},
    {"B alone",
     {"-B"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         ASSERT_TRUE(o.minusBPrefix);
         // Without an operand -B falls back to this directory. -t without -B, in the next case,
         // falls back to a different one.
         EXPECT_EQ(*o.minusBPrefix, "/lib/o/");
     }},
    {"t without B",
     {"-tcb"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(o.minusTLetters, "cb");
         EXPECT_EQ(*o.minusBPrefix, "/lib/n/");
     }},
    {"t bad letter",
     {"-tcz"},
     nullptr,
     [](const DriverOptions& o, const std::string& m) {
         // One bad letter rejects the whole group: c is valid in the case above, but with z beside
         // it neither the letters nor the default prefix are stored.
         EXPECT_EQ(o.minusTLetters, "");
         EXPECT_FALSE(o.minusBPrefix);
         EXPECT_NE(m.find("7326-210"), std::string::npos);
     }},
    {"W to linker and front end",
     {"-Wl,-Map,out.map", "-Wc,-DA\\,B,-C", "-Wb,--sysroot=/sr"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // The text after -Wl is split at its commas, so one word becomes two linker inputs and
         // linkOptionCount rises by two.
         EXPECT_EQ(inputs(o, kLinkInputs), (Words{"-Map", "out.map"}));
         EXPECT_EQ(o.linkOptionCount, 2u);
         // The C++ literal holds a single backslash before the comma, which protects it from
         // splitting: "-DA\,B,-C" gives -DA,B and -C. The -C is then acted on as an option,
         // setting keepComments, and is not added to this list.
         EXPECT_EQ(list(o, 'c'), Words{"-DA,B"});
         EXPECT_TRUE(o.keepComments);
         EXPECT_EQ(*o.sysroot, "/sr");
     }},
    {"plus moves C sources",
     {"a.c", "b.cc", "-+"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // b.cc was already in the C++ list when -+ arrived, so a.c is appended behind it and
         // command line order is not kept between the two.
         EXPECT_EQ(inputs(o, kCxxSources), (Words{"b.cc", "a.c"}));
         EXPECT_TRUE(inputs(o, kCSources).empty());
         EXPECT_EQ(o.personality, Personality::Cxx);
     }},
    {"plus makes later c files C++",
     {"-+", "x.c", "y.i"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(inputs(o, kCxxSources), (Words{"x.c", "y.i"}));
     }},
    {"plus with more behind it is only counted",
     {"-+c", "a.c"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // The C++ switch takes effect when -+ is the whole word. Here the c behind it is still
         // obeyed as -c, but a.c stays a C source and no personality is chosen.
         EXPECT_FALSE(o.plusGiven);
         EXPECT_EQ(o.personality, Personality::None);
         EXPECT_EQ(inputs(o, kCSources), Words{"a.c"});
         EXPECT_EQ(optionCount(o, Opt::CompileOnly), 1u);
         EXPECT_EQ(list(o, '&'), (Words{"-+c", "-+c"}));  // once per option of the word
     }},
    {"unknown option to linker",
     {"-zfoo", "a.o"},
     nullptr,
     [](const DriverOptions& o, const std::string& m) {
         // No catalog has been opened for the fresh sink, so the fallback text with the number
         // appears in place of the real message.
         EXPECT_NE(m.find("zrc: (E) cannot retrieve message number 7326-216"), std::string::npos);
         // An unknown option is kept for the linker at its own position, ahead of the object that
         // followed it.
         EXPECT_EQ(inputs(o, kLinkInputs), (Words{"-zfoo", "a.o"}));
     }},
    {"upc suffix is unknown",
     {"x.upc"},
     nullptr,
     [](const DriverOptions& o, const std::string& m) {
         EXPECT_NE(m.find("7326-218"), std::string::npos);
         EXPECT_TRUE(o.unknownSuffixSeen);
         EXPECT_EQ(inputs(o, kLinkInputs), Words{"x.upc"});
     }},
    {"dash-dash inputs",
     {"--", "-x.o", "-y.c"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Names after "--" may begin with a dash, so they get "./" in front for the linker, which
         // would otherwise take them as options. The source list keeps the plain name, while the
         // object derived from -y.c is prefixed as well.
         EXPECT_EQ(inputs(o, kLinkInputs), (Words{"./-x.o", "./-y.o"}));
         EXPECT_EQ(inputs(o, kCSources), Words{"-y.c"});
     }},
    {"single dash ignored",
     {"-"},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(inputs(o, kLinkInputs).empty()); }},
    {"E classifies by preprocessing",
     {"-E", "x.f", "y.S", "z"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Under -E a suffix that is not otherwise a C source, such as .f, or no suffix at all, is
         // treated as C instead of being handed to the linker. The .S file still keeps its own
         // list.
         EXPECT_EQ(inputs(o, kCSources), (Words{"x.f", "z"}));
         EXPECT_EQ(inputs(o, kCapitalSSources), Words{"y.S"});
     }},
    {"E without suffix in C++",
     {"-E", "z"},
     [](DriverOptions& o) { o.personality = Personality::Cxx; },
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(inputs(o, kCxxSources), Words{"z"}); }},
    {"sources add objects",
     {"a.c", "b.s", "c.o", "d.a"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Each source contributes its future object at the place where the source stood, so a.c
         // and b.s become a.o and b.o ahead of c.o and d.a. Link order therefore follows the
         // command line.
         EXPECT_EQ(inputs(o, kLinkInputs), (Words{"a.o", "b.o", "c.o", "d.a"}));
     }},
    {"linker options",
     {"-lm", "-L/x", "-R/r", "-e", "start", "-s", "-r", "-ofoo"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // The detached operand of -e is joined to it. -s is absent because it turns into a flag,
         // whereas -r and -ofoo are both recorded as state and kept here.
         EXPECT_EQ(inputs(o, kLinkInputs), (Words{"-lm", "-estart", "-r", "-ofoo"}));
         EXPECT_EQ(list(o, 'l'), (Words{"-L/x", "-R/r"}));
         EXPECT_TRUE(o.stripOutput);
         EXPECT_TRUE(o.relocatableLink);
         EXPECT_EQ(*o.outputFile, "foo");
     }},
    {"output directory",
     {"-o", "/tmp"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // The operand is an existing directory, so it is stored as outputDir and the default file
         // name is added to it. This relies on /tmp being present on the test machine.
         EXPECT_EQ(*o.outputDir, "/tmp");
         EXPECT_EQ(linkOutputName(o), "/tmp/a.out");
     }},
    {"y to four lists",
     {"-y", "rn"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_EQ(list(o, 'c'), Words{"-yrn"});
         EXPECT_EQ(list(o, 'I'), Words{"-yrn"});
     }},
    {"G shared",
     {"-G"},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         EXPECT_TRUE(o.sharedObject);
         EXPECT_EQ(list(o, 'c'), Words{"-qpic=small"});
         // With no -o, a shared object gets its own default name in place of a.out.
         EXPECT_EQ(linkOutputName(o), "shr.o");
     }},
    {"configured letter option wins",
     {"-Xfoo"},
     [](DriverOptions& o) { setAttribute(o, "cppopt", "X:"); },
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(list(o, 'c'), Words{"-Xfoo"}); }},
    {"ldopt letter goes to the linker",
     {"-Zx"},
     [](DriverOptions& o) { setAttribute(o, "ldopt", "Z:"); },
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(inputs(o, kLinkInputs), Words{"-Zx"}); }},
    {"ldargopt entries",
     {"-arch", "ppc", "-Map", "m", "-bundle", "-fooX"},
     [](DriverOptions& o) { setAttribute(o, "ldargopt", "arch,1:Map,1,a:bundle,0:foo,*"); },
     [](const DriverOptions& o, const std::string&) {
         // Entries are split at colons into a name, the number of words that follow and an
         // optional a. "arch,1" takes ppc along, "bundle,0" takes nothing, and "foo,*" accepts
         // whatever is attached, so -fooX matches. These go to the 'l' list.
         EXPECT_EQ(list(o, 'l'), (Words{"-arch", "ppc", "-bundle", "-fooX"}));
         // The trailing a in "Map,1,a" sends the option and its one operand to the linker inputs
         // instead, where their position among the files counts.
         EXPECT_EQ(inputs(o, kLinkInputs), (Words{"-Map", "m"}));
         EXPECT_TRUE(o.bundleLink);
     }},
    {"ldargopt arch dropped for shared objects",
     {"-arch", "ppc", "-qmkshrobj"},
     [](DriverOptions& o) { setAttribute(o, "ldargopt", "arch,1"); },
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(list(o, 'l').empty()); }},
    {"nostartfiles in Qorp mode",
     {"-nostartfiles", "-nostdlib"},
     [](DriverOptions& o) { o.qorpMode = true; },
     [](const DriverOptions& o, const std::string&) {
         EXPECT_FALSE(o.linkStartupFiles);
         EXPECT_FALSE(o.linkDefaultLibs);
     }},
};

class ZrcDispatchTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZrcDispatchTest, Case) {
    const auto& c = kDispatchCases[GetParam()];
    SCOPED_TRACE(c.title);
    DriverOptions o = freshOptions();
    // Setup must come before parsing, since personalities and attributes such as ldopt decide how
    // each word is read.
    if (c.setup) c.setup(o);
    std::string messages = parse(o, c.args);
    c.check(o, messages);
}

// The parameter is an index into the table, and the test name is made from the title. Titles must
// give distinct names, because googletest refuses duplicates within a suite.
INSTANTIATE_TEST_SUITE_P(ZrcTable, ZrcDispatchTest, ::testing::Range<std::size_t>(0, kDispatchCases.size()),
                         [](const auto& info) { return test::caseName(kDispatchCases[info.param].title); });

// A row describes input that must end the process. message is searched for as a pattern in the
// child's stderr, so the bare number is enough.
struct FatalCase {
    const char* title;
    bool configured;
    Words args;  // command line words, or configured pieces joined by ','
    int status;
    const char* message;
    std::function<void(DriverOptions&)> setup;
};

// The table is built on the first call and lives until exit, so references to its rows stay valid.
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
         [](DriverOptions& o) { o.personality = Personality::Posix; }},
        {"posix configured include dir",
         true,
         {"-I/nonexistent/dir"},
         41,
         "7326-247",
         [](DriverOptions& o) { o.personality = Personality::Posix; }},
        {"posix bare I", false, {"-I"}, 40, "7326-208", [](DriverOptions& o) { o.personality = Personality::Posix; }},
        {"c99 output directory",
         false,
         {"-o", "/tmp"},
         40,
         "7326-210",
         [](DriverOptions& o) { o.c99Personality = true; }},
        {"malformed ldargopt",
         false,
         {"-x"},
         40,
         "7326-206",
         [](DriverOptions& o) { setAttribute(o, "ldargopt", "x,1,b"); }},
        {"ldargopt runs out of words",
         false,
         {"-x"},
         40,
         "7326-246",
         [](DriverOptions& o) { setAttribute(o, "ldargopt", "x,2"); }},
    };
    return cases;
}

class ZrcDispatchFatalTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZrcDispatchFatalTest, Case) {
    const auto& c = fatalCases()[GetParam()];
    SCOPED_TRACE(c.title);
    auto run = [&c] {
        DriverOptions o = freshOptions();
        if (c.setup) c.setup(o);
        if (c.configured) {
            // Set after setup and before parsing, so that errors are reported as configuration
            // errors.
            o.configuredOptions = true;
            std::string text;
            // The pieces are joined without escaping, so a row like "-Wz,x" reaches the parser
            // with its comma as a separator.
            for (const auto& a : c.args) text += (text.empty() ? "" : ",") + a;
            parseConfiguredOptions(o, Slot::FrontEnd, text);
        } else {
            Words words{"zrc", "-#"};
            words.insert(words.end(), c.args.begin(), c.args.end());
            parseCommandLine(o, words);
        }
        // If parsing returns, the child ends with 0. The rows expect 40 or 41, so input that was
        // wrongly accepted fails the test.
        std::exit(0);
    };
    // The statement runs in a child process, so neither the exit nor the options it changed touch
    // the other tests.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.status), c.message);
}

INSTANTIATE_TEST_SUITE_P(ZrcTable, ZrcDispatchFatalTest, ::testing::Range<std::size_t>(0, fatalCases().size()),
                         [](const auto& info) { return test::caseName(fatalCases()[info.param].title); });

TEST(ZrcConfiguredOptions, SplitAndScratch) {
    DriverOptions o = freshOptions();
    // The escaped comma stays inside "a,b", the blank before c is dropped, the empty piece between
    // two commas is kept, and the final comma adds no fifth piece. Scratch takes the pieces as
    // they are, without requiring options.
    parseConfiguredOptions(o, Slot::Scratch, "a\\,b, c,,d,");
    EXPECT_EQ(slotArgs(o, Slot::Scratch), (Words{"a,b", "c", "", "d"}));
}

TEST(ZrcConfiguredOptions, ArgumentFromNextPiece) {
    DriverOptions o = freshOptions();
    o.configuredOptions = true;
    ::testing::internal::CaptureStderr();
    // -D has nothing attached, so it takes the next piece and becomes -DX=1. The unknown -zz draws
    // a message but, unlike one on the command line, is not fatal and does not join the front end
    // list.
    parseConfiguredOptions(o, Slot::FrontEnd, "-D,X=1,-zz");
    std::string m = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slotArgs(o, Slot::FrontEnd), Words{"-DX=1"});
    EXPECT_NE(m.find("7326-215"), std::string::npos);
    EXPECT_TRUE(slotArgs(o, Slot::Replay).empty());
}

TEST(ZrcLargeLists, DoNotWrap) {
    DriverOptions o = freshOptions();
    Words words{"zrc", "-#"};
    // 70000 is above 65535, so a 16-bit count would wrap to 4464. The size and the last name
    // together show that no entry was lost or overwritten.
    for (int i = 0; i < 70000; ++i) words.push_back("f" + std::to_string(i) + ".o");
    parseCommandLine(o, words);
    EXPECT_EQ(o.inputFiles[kLinkInputs].size(), 70000u);
    EXPECT_EQ(o.inputFiles[kLinkInputs].back(), "f69999.o");
}

}  // namespace
}  // namespace zrc
