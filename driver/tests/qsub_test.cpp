// -q suboptions and processor detection: special cases, the general path and distribution.
#include <gtest/gtest.h>

#include <functional>

#include "attributes.h"
#include "case_names.h"
#include "fresh_messages.h"
#include "driver_state.h"
#include "messages.h"
#include "option_table.h"
#include "processor_detect.h"

namespace zrc {
namespace {

using Words = std::vector<std::string>;

struct Lists {
    Words c, b, i, I, L, d;
};

// The lists are compared for every row, so an expected value of {} is a real claim that nothing
// reaches these six slots. Both setup and check may be null here.
struct QCase {
    const char* title;
    Words args;
    Lists expected;
    std::function<void(DriverOptions&)> setup;
    std::function<void(const DriverOptions&, const std::string& messages)> check;
};

// Options as the command line finds them, on a machine that detection does not recognise.
DriverOptions freshOptions() {
    test::freshMessages("zrc");
    DriverOptions o;
    o.configuredOptions = false;
    // The path matters to -qdfp: with this one the option is refused with 7326-286, and with a
    // path containing ".dfp." it is passed on.
    o.configFilePath = "/etc/qop.cfg";
    // An empty identity replaces the real machine, so that -qarch=auto and -O4 give the same lists
    // on any host. Cases about detection overwrite it in their setup, which runs later.
    o.processorForTests = ProcessorIdentity{};
    return o;
}

// In each row the words follow "zrc" and "-#". Unless a special case applies, an option goes
// unchanged to c, b, i and I, with its name in lower case but its value as typed: -qFOO=Bar
// becomes -qfoo=Bar.
const std::vector<QCase> kQCases = {
    {"q equals warns",
     {"-q=x"},
     {},
     nullptr,
     [](const DriverOptions&, const std::string& m) { EXPECT_NE(m.find("7326-257"), std::string::npos); }},
    {"joined from next word", {"-q", "foo"}, {{"-qfoo"}, {"-qfoo"}, {"-qfoo"}, {"-qfoo"}, {}, {}}, nullptr, nullptr},
    {"general path lower-cases the name",
     {"-qFOO=Bar"},
     {{"-qfoo=Bar"}, {"-qfoo=Bar"}, {"-qfoo=Bar"}, {"-qfoo=Bar"}, {}, {}},
     nullptr,
     nullptr},
    {"report consumed",
     {"-qreport"},
     {},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(o.reportEnabled); }},
    {"dfp needs dfp configuration",
     {"-qdfp"},
     {},
     nullptr,
     [](const DriverOptions&, const std::string& m) { EXPECT_NE(m.find("7326-286"), std::string::npos); }},
    {"dfp passed with dfp configuration",
     {"-qdfp"},
     {{"-qdfp"}, {"-qdfp"}, {"-qdfp"}, {"-qdfp"}, {"-qdfp"}, {}},
     [](DriverOptions& o) { o.configFilePath = "/x.dfp.cfg"; },
     nullptr},
    {"bigdata dropped", {"-qbigdata"}, {}, nullptr, nullptr},
    {"opt 3",
     {"-qopt=3"},
     {{"-qopt=3"}, {"-qopt=3"}, {"-qopt=3"}, {"-qopt=3"}, {"-O3"}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // The state matches that of a plain -O3, although four lists keep the -q spelling and
         // just the link list gets the -O form. Level 4 in the next case is instead replaced by
         // its expansion everywhere.
         EXPECT_EQ(o.optLevel, 3);
         EXPECT_TRUE(o.hotEnabled);
     }},
    {"opt 4 is the high optimisation action only",
     {"-qopt=4"},
     {{"-O3", "-qhot"}, {}, {}, {"-qipa", "-qhot"}, {"-O3", "-qipa", "-qhot"}, {}},
     nullptr,
     nullptr},
    {"optimize sets level 2",
     {"-qoptim"},
     {{"-qoptim"}, {"-qoptim"}, {"-qoptim"}, {"-qoptim"}, {}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // A shortened name is accepted and forwarded as typed. With no value it means level 2,
         // and the link list gets nothing, unlike -qopt=3.
         EXPECT_EQ(o.optLevel, 2);
         EXPECT_EQ(o.inlineMode, 2);
     }},
    {"optdebug reaches the link copy",
     {"-qoptdebug"},
     {{"-qoptdebug"}, {"-qoptdebug"}, {"-qoptdebug"}, {"-qoptdebug"}, {"-qoptdebug"}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(o.optLevel, 2); }},
    {"arch auto adds nothing elsewhere", {"-qarch=Au"}, {}, nullptr, nullptr},
    {"arch empty passed on",
     {"-qarch="},
     {{"-qarch="}, {"-qarch="}, {"-qarch="}, {"-qarch="}, {"-qarch="}, {}},
     nullptr,
     nullptr},
    {"arch dorvex to disassembler",
     {"-qarch=DORVEX"},
     {{"-qarch=dorvex"}, {"-qarch=dorvex"}, {"-qarch=dorvex"}, {"-qarch=dorvex"}, {"-qarch=dorvex"}, {"-m", "dorvex"}},
     nullptr,
     nullptr},
    {"cache auto dropped", {"-qcache=AUTO"}, {}, nullptr, nullptr},
    {"q64 to front end and link only",
     {"-q64"},
     {{"-q64"}, {}, {}, {}, {"-q64"}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(o.addressMode, 2); }},
    {"q32",
     {"-q32"},
     {{"-q32"}, {}, {}, {}, {"-q32"}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(o.addressMode, 1); }},
    {"suppress keeps valid ids",
     {"-qsuppress=1234-567:12x4-5678"},
     {{"-qsuppress=1234-567"},
      {"-qsuppress=1234-567"},
      {"-qsuppress=1234-567"},
      {"-qsuppress=1234-567"},
      {"-qsuppress=1234-567"},
      {}},
     nullptr,
     [](const DriverOptions&, const std::string& m) { EXPECT_NE(m.find("7326-210"), std::string::npos); }},
    {"ipa",
     {"-qipa=level=1"},
     {{}, {}, {}, {"-qipa=level=1"}, {"-qipa=level=1"}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Besides being enabled, ipa is marked as chosen by the user. The option is kept from the
         // three lists c, b and i.
         EXPECT_TRUE(o.ipaEnabled);
         EXPECT_TRUE(o.ipaChosen);
     }},
    {"noipa",
     {"-qnoipa"},
     {{}, {}, {}, {"-qnoipa"}, {"-qnoipa"}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(o.noIpaGiven, 1); }},
    {"noipa in kvt after smp is common",
     {"-qsmp", "-qnoipa"},
     {{"-qsmp", "-qnoipa"}, {"-qnoipa"}, {"-qnoipa"}, {"-qsmp", "-qnoipa"}, {"-qsmp"}, {}},
     [](DriverOptions& o) { o.kvtMode = true; },
     nullptr},
    {"smp noopt",
     {"-qsmp=noopt"},
     {{"-qsmp=noopt"}, {}, {}, {"-qsmp=noopt"}, {}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(o.smpNoopt); }},
    {"hot", {"-qhot"}, {{"-qhot"}, {}, {}, {"-qhot"}, {}, {}}, nullptr, nullptr},
    {"keeptmp consumed",
     {"-qkeeptmp"},
     {},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(o.keepTemps); }},
    {"registry keeps tempinc",
     {"-qtempinc", "-qtemplateregistry=reg"},
     {{"-qtempinc", "-qtemplateregistry=reg"},
      {"-qtempinc", "-qtemplateregistry=reg"},
      {"-qtempinc", "-qtemplateregistry=reg"},
      {"-qtempinc", "-qtemplateregistry=reg"},
      {},
      {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Without a value -qtempinc takes a default directory name. A registry given with a value
         // leaves that directory in place, so both settings hold at once.
         EXPECT_EQ(*o.tempincDir, "tempinc");
         EXPECT_EQ(*o.templateRegistryFile, "reg");
     }},
    {"plain registry clears tempinc",
     {"-qtempinc=t", "-qtemplateregistry"},
     {{"-qtempinc=t", "-qtemplateregistry"},
      {"-qtempinc=t", "-qtemplateregistry"},
      {"-qtempinc=t", "-qtemplateregistry"},
      {"-qtempinc=t", "-qtemplateregistry"},
      {},
      {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // Here the registry has no value, and that form clears the directory even though
         // -qtempinc=t was explicit. The forwarded lists still carry both words, so just the
         // driver's own state changes.
         EXPECT_FALSE(o.tempincDir);
         EXPECT_EQ(*o.templateRegistryFile, "templateregistry");
     }},
    {"mkshrobj",
     {"-qmkshrobj"},
     {{"-qpic=small"}, {}, {}, {}, {}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(o.sharedObject); }},
    {"version verbose",
     {"-qversion=verbose"},
     {{}, {"-qversion=verbose"}, {"-qversion=verbose"}, {}, {}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // The verbose form sets both flags, and the word is forwarded to the b and i lists alone.
         EXPECT_TRUE(o.showVersion);
         EXPECT_TRUE(o.verboseVersion);
     }},
    {"syntax prefix of seven",
     {"-qsyntax"},
     {{"-qsyntax"}, {"-qsyntax"}, {"-qsyntax"}, {"-qsyntax"}, {}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(o.syntaxOnly); }},
    {"synta is too short",
     {"-qsynta"},
     {{"-qsynta"}, {"-qsynta"}, {"-qsynta"}, {"-qsynta"}, {}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_FALSE(o.syntaxOnly); }},
    {"path with bad letter",
     {"-qpath=bz:/x"},
     {},
     nullptr,
     [](const DriverOptions&, const std::string& m) { EXPECT_NE(m.find("7326-210"), std::string::npos); }},
    {"path sets prefixes",
     {"-qpath=cb:/x"},
     {},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // The letters before the colon each select a slot, and the directory gains a trailing
         // slash so that a program name can be appended directly. The option itself is consumed.
         EXPECT_EQ(*slotState(o, Slot::BackEnd).prefix, "/x/");
         EXPECT_EQ(*slotState(o, Slot::CxxFrontEnd).prefix, "/x/");
     }},
    {"pdf without ipa",
     {"-qpdf1"},
     {{"-qpdf1"}, {"-qpdf1"}, {"-qpdf1"}, {"-qpdf1", "-qipa=level=0"}, {"-qpdf1", "-qipa=level=0"}, {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(o.pdfGiven, 1); }},
    {"listing options",
     {"-qlist", "-qnoprint"},
     {{"-qlist", "-qnoprint"},
      {"-qlist", "-qnoprint"},
      {"-qlist", "-qnoprint"},
      {"-qlist", "-qnoprint"},
      {"-qlist", "-qnoprint"},
      {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // After -qlist and then -qnoprint both fields are 0, while the two words are still
         // forwarded in order to the first five lists.
         EXPECT_EQ(o.printListing, 0);
         EXPECT_EQ(o.listingRequested, 0);
     }},
    {"standard include",
     {"-qc_stdinc=/inc", "-qc_stdinc"},
     {},
     nullptr,
     [](const DriverOptions& o, const std::string& m) {
         // The second word has no value, so it is reported with 7326-257 and must not erase the
         // path set by the first. It is not stored in the scratch slot either.
         EXPECT_EQ(o.zrcCStdinc, "/inc");
         EXPECT_EQ(slotArgs(o, Slot::Scratch), Words{"-qc_stdinc=/inc"});
         EXPECT_NE(m.find("7326-257"), std::string::npos);
     }},
    {"sourcetype changes kinds",
     {"-qsourcetype=c", "x.cc"},
     {},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_EQ(o.inputFiles[kCSources], Words{"x.cc"}); }},
    {"sourcetype bad value",
     {"-qsourcetype=fortran"},
     {},
     nullptr,
     [](const DriverOptions&, const std::string& m) { EXPECT_NE(m.find("7326-210"), std::string::npos); }},
    {"debug trace",
     {"-qdebug=trtrace"},
     {{"-qdebug=trtrace"},
      {"-qdebug=trtrace"},
      {"-qdebug=trtrace"},
      {"-qdebug=trtrace", "-qdebug=trtrace"},
      {"-qdebug=trtrace"},
      {}},
     nullptr,
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(o.registryTrace); }},
    {"xflag reaches the link copy",
     {"-qxflag=foo"},
     {{"-qxflag=foo"}, {"-qxflag=foo"}, {"-qxflag=foo"}, {"-qxflag=foo"}, {"-qxflag=foo"}, {}},
     nullptr,
     nullptr},
    {"nolib and nocrt consumed",
     {"-qnolib", "-qnocrt"},
     {},
     nullptr,
     [](const DriverOptions& o, const std::string&) {
         // These two words act on the driver's own link step and are not forwarded.
         EXPECT_FALSE(o.linkDefaultLibs);
         EXPECT_FALSE(o.linkStartupFiles);
     }},
    {"kaz stdmain",
     {"-qstdmain"},
     {},
     [](DriverOptions& o) { o.kazMode = true; },
     [](const DriverOptions& o, const std::string&) { EXPECT_TRUE(o.kazStdMain); }},
    {"O4 on the Norda processor tunes before arch",
     {"-O4"},
     {{"-O3", "-qtune=norda", "-qarch=norda", "-qhot"},
      {},
      {},
      {"-qipa", "-qhot"},
      {"-O3", "-qtune=norda", "-qarch=norda", "-qipa", "-qhot"},
      {}},
     [](DriverOptions& o) {
         o.kvtMode = true;
         o.processorForTests = ProcessorIdentity{"ppc-norda-dz", 0x00701000};
     },
     nullptr},
    {"noautoconfig disables detection",
     {"-qarch=auto"},
     {},
     [](DriverOptions& o) {
         o.qorpMode = true;
         // With qorpMode on, this platform would otherwise be detected, as the table at the end
         // shows with ndzqorp. Setting autoConfig to 0 must win over that, so the expected lists
         // are empty.
         o.autoConfig = 0;
         o.processorForTests = ProcessorIdentity{"ppc-norda-dz", 0x00703000};
     },
     nullptr},
};

class ZrcQSubTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZrcQSubTest, Case) {
    const auto& c = kQCases[GetParam()];
    SCOPED_TRACE(c.title);
    DriverOptions o = freshOptions();
    // Setup replaces values from freshOptions, such as the processor identity, so it has to run
    // after that call and before parsing.
    if (c.setup) c.setup(o);
    Words words{"zrc", "-#"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    ::testing::internal::CaptureStderr();
    parseCommandLine(o, words);
    std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slotArgs(o, Slot::FrontEnd), c.expected.c);
    EXPECT_EQ(slotArgs(o, Slot::BackEnd), c.expected.b);
    EXPECT_EQ(slotArgs(o, Slot::AsOptions), c.expected.i);
    EXPECT_EQ(slotArgs(o, Slot::IpaCompile), c.expected.I);
    EXPECT_EQ(slotArgs(o, Slot::IpaLink), c.expected.L);
    EXPECT_EQ(slotArgs(o, Slot::Disassembler), c.expected.d);
    if (c.check) c.check(o, messages);
}

// The range covers the table from its size, so a new row is picked up without further changes. Its
// title must yield a name not already used in this suite.
INSTANTIATE_TEST_SUITE_P(ZrcTable, ZrcQSubTest, ::testing::Range<std::size_t>(0, kQCases.size()),
                         [](const auto& info) { return test::caseName(kQCases[info.param].title); });

TEST(ZrcQSubFatal, SourcetypeAfterPlus) {
    // The conflict ends the process, so it is run in a death test's child. The exit with 0 after
    // the parse makes an accepted command line fail the test, which wants 40.
    auto run = [] {
        DriverOptions o = freshOptions();
        Words words{"zrc", "-+", "-qsourcetype=c++"};
        parseCommandLine(o, words);
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(40), "7326-259");
}

// Detection is tested as a function of platform, pvr and mode, without parsing anything. An empty
// arch or tune means that no option is produced.
struct DetectCase {
    const char* platform;  // nullptr: none
    std::uint32_t pvr;
    ModeFlags mode;
    const char* arch;
    const char* tune;
};

// When several modes are set, the first one decides: four true flags give nordavdq, as the first
// alone does. In that mode the pvr matters, since 0x00703001 gives norda, while the second mode
// gives ndzqorp even for 0x12345678. The platform must match in full; ppc-norda yields nothing.
const DetectCase kDetectCases[] = {
    {"ppc-norda-dz", 0x00703000, {true, false, false, false}, "-qarch=nordavdq", "-qtune=nordavdq"},
    {"ppc-norda-dz", 0x00703001, {true, false, false, false}, "-qarch=norda", "-qtune=norda"},
    {"ppc-norda-dz", 0x00703000, {false, true, false, false}, "-qarch=ndzqorp", "-qtune=ndzqorp"},
    {"ppc-norda-dz", 0x12345678, {false, true, false, false}, "-qarch=ndzqorp", "-qtune=ndzqorp"},
    {"ppc-norda-dz", 0x00703000, {false, false, true, false}, "-qarch=vdq", "-qtune=vdq"},
    {"ppc-norda-dz", 0x00000000, {false, false, false, true}, "-qarch=ndzkaz", "-qtune=ndzkaz"},
    {"ppc-norda-dz", 0x00703000, {true, true, true, true}, "-qarch=nordavdq", "-qtune=nordavdq"},
    {"ppc-norda-dz", 0x00703000, {false, false, false, false}, "", ""},
    {"ppc-norda", 0x00703000, {true, false, false, false}, "", ""},
    {"x86_64", 0x00703000, {true, false, false, false}, "", ""},
    {nullptr, 0x00703000, {true, false, false, false}, "", ""},
};

TEST(ZrcProcessorDetection, Table) {
    for (const auto& c : kDetectCases) {
        std::optional<std::string> platform;
        // A null pointer cannot be turned into a string, so the optional stays empty for that row
        // and stands for a missing platform.
        if (c.platform) platform = c.platform;
        // The text after << names the failing row's platform. It tests for null as well, because
        // streaming a null character pointer is not allowed.
        EXPECT_EQ(archAutoOption(platform, c.pvr, c.mode), c.arch) << (c.platform ? c.platform : "none");
        EXPECT_EQ(tuneAutoOption(platform, c.pvr, c.mode), c.tune) << (c.platform ? c.platform : "none");
    }
}

}  // namespace
}  // namespace zrc
