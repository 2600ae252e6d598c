// What one run of zrc acts on: the options (command line and configuration, built once by the
// option handlers and then only read) and the state of the run's steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config_file.h"
#include "source_sizes.h"

namespace zrc {

using OptText = std::optional<std::string>;

constexpr int kSlotCount = 15;
constexpr const char* kSlotLetters = "cCbial?!ILE&@fd";

// The component slots: each owns one argument list and the path settings of one component.
// The value is the slot's letter, as -qpath, -t and -W name it and message 23 prints it.
enum class Slot : char {
    FrontEnd = 'c',     // options of both front ends; the C front end's path
    CxxFrontEnd = 'C',  // the C++ front end's path; "codeopt" letters (given to no component)
    BackEnd = 'b',
    AsOptions = 'i',  // "asopt" letters and copies of -q suboptions (given to no component)
    Assembler = 'a',
    Linker = 'l',
    Scratch = '?',  // the argument vector of the next run
    Spare1 = '!',
    IpaCompile = 'I',
    IpaLink = 'L',
    Spare2 = 'E',
    Replay = '&',  // command-line options repeated on template recompiles
    Spare3 = '@',
    Spare4 = 'f',
    Disassembler = 'd',
};

constexpr char letterOf(Slot slot) { return static_cast<char>(slot); }

// Input list kinds.
enum InputKind : int {
    kCxxSources = 0,
    kCSources = 1,
    kUpcSources = 2,
    kCapitalSSources = 3,
    kAsmSources = 4,
    kLinkInputs = 5,
    kInputKindCount = 6,
};

// The language personality from the invocation name; None acts as C wherever it is tested.
enum class Personality : int { None = 0, C = 1, Cxx = 2, Posix = 3 };

// Code-generation address mode, from OBJECT_MODE, -q32 and -q64.
enum AddressMode : int { kModeUnset = 0, kMode32 = 1, kMode64 = 2, kMode32And64 = 3, kModeInvalid = 4 };

struct ComponentSlot {
    char letter = 0;
    OptText prefix;
};

// What a slot's program resolved to, found on its first use in the run and kept for the rest.
struct ResolvedComponent {
    OptText path;
    int existState = 0;  // 0 untested, 1 exists, 2 missing
};

constexpr int kSuffixRows = 14;
constexpr int kOptionRows = 48;

// One "ldargopt" entry: a linker option and the words that follow it.
struct LdargEntry {
    std::string name;
    bool prefix;  // "*": the name is a prefix and no arguments follow
    long count;
    bool toInputs;
};

// The platform name and processor version register that -qarch=auto and -qtune=auto read.
struct ProcessorIdentity {
    std::optional<std::string> platform;
    std::uint32_t version = 0;
};

// The command line and the configuration, as the option handlers build them; the run reads
// them through a const reference.
struct DriverOptions {
    DriverOptions();
    // personality and modes
    Personality personality = Personality::None;
    bool c99Personality = false;
    bool kazMode = false, qorpMode = false, kvtMode = false;
    bool kazConfigMode = false, qorpConfigMode = false;
    int addressMode = kModeUnset;
    int saveOptions = 0;
    int autoConfig = 1;
    bool autoConfigDecided = false;
    int dfpConfigCheck = 1;
    long nameMax = 255, pathMax = 1023;
    bool unreadableInput = false;  // an input was missing or unreadable: the run ends with 252 at least

    // configuration
    std::string configFilePath = "/opt/velmorcmp/zrc/kvt/0.9/etc/qop.cfg";
    std::string stanzaName;
    OptText userConfigPath;
    bool configuredOptions = true;

    // slots and inputs
    std::array<ComponentSlot, kSlotCount> slots{};
    std::array<std::vector<std::string>, kSlotCount> componentArgs{};
    std::array<std::vector<std::string>, kInputKindCount> inputFiles{};
    std::vector<std::string> namedInputs;  // every input word of the command line, as given
    std::size_t linkOptionCount = 0;
    std::array<std::string, kSuffixRows> suffixTexts{};
    std::array<int, kSuffixRows> suffixKinds{};
    std::array<unsigned, kOptionRows> optionCounts{};

    // option fields
    int profileMode = 0;
    int optLevel = 0;
    int inlineMode = 0;
    bool inlineGiven = false;
    bool ipaEnabled = false, hotEnabled = false;
    bool makeDependencies = false;
    OptText dependencyFile;
    bool keepComments = false;
    bool sharedObject = false, relocatableLink = false, stripOutput = false;
    OptText outputFile, outputDir, sysroot, minusBPrefix;
    std::string minusTLetters;
    bool linkerQy = true;
    bool sourceTypeGiven = false, plusGiven = false;
    bool linkStartupFiles = true, linkDefaultLibs = true;
    bool bundleLink = false, unknownSuffixSeen = false;

    // -q fields
    bool ipaChosen = false;
    int noIpaGiven = 0;
    bool hotChosen = false, smpEnabled = false, smpChosen = false, smpNoopt = false;
    bool overlayEnabled = false;
    int pdfGiven = 0, pdf2Given = 0;
    bool asmOptionGiven = false, asmAsGiven = false;
    std::string asmAsPath;
    OptText configuredAsmAs;  // -qasm_as= path from the configured options
    bool reportEnabled = false;
    int kazPic = 0;
    bool kazStdMain = false, rawMode = false, noExceptions = false;
    bool prxFixup = true;
    bool backendRunsDisassembler = true;
    bool ipa32Debug = false;
    bool checkerEnabled = false, checkerDefault = true;
    std::string checkerCommand = "vorq29 -C -A i-in-b";
    bool registryTrace = false, registryRecompileAtCompile = false;
    int listingRequested = 0, printListing = 1;
    bool ignoreInlinePragmas = false, keepTemps = false;
    OptText tempincDir, templateRegistryFile;
    bool templateInstantiation = true, templateRecompile = true;
    bool staticLink = false, sharedLibgcc = true;
    bool syntaxOnly = false, showVersion = false, verboseVersion = false, yqlTarget = false;
    bool nordaosVariant = false;
    std::string zrcCppStdinc = "/include", zrcCStdinc = "/include";
    std::string gccCppStdinc = "/include", gccCppStdinc64 = "/include";
    std::string gccCStdinc = "/include", gccCStdinc64 = "/include";
    std::string complexGccInc = "/include", complexGccInc64 = "/include";

    // component programs (configured paths, without prefixes)
    std::string ccomp = "/exe/zrcentry", cppcomp = "/exe/zrCentry", backend = "/exe/zrCcode";
    std::string ipaProgram = "/exe/ipa", disassembler = "/exe/dis";
    std::string assembler = "/bin/as", linker = "/bin/ld", cxxDriver = "/bin/zrC";
    std::string objcopy = "objcopy", readelf = "readelf";
    std::string bolt = "/exe/bolt", artool = "/exe/artool";
    std::string defaultMsgDir = "/opt/velmorcmp/zrc/kvt/0.9/msg/en_US/qopdmsg.cat";
    std::string qopPath;
    std::string zrCcopt = "-qlanglvl=extc89,-qcpluscmt,-qkeyword=inline,-qansialias";
    std::vector<std::string> options32, options32Bmaxdata, options64;
    OptText testOptions;  // "__zrC_test_options"

    // echo
    bool echoShellForm = false;

    bool ldargParsed = false;  // the "ldargopt" entries have been read
    std::vector<LdargEntry> ldargEntries;

    // The configuration text, and every attribute resolved along the stanza chain (by row).
    ConfigText configuration;
    std::vector<OptText> attributeValues;
    // Set by tests on other machines: detection sees this identity instead of the machine's.
    std::optional<ProcessorIdentity> processorForTests;
};

// What the clean-up reaches wherever the run ends (a fatal message, a component killed by a
// signal, the driver's own terminating signal): the run's named work files, and the listings
// of the current compile with the source that names their merge.
struct EndOfRunFiles {
    OptText w0, w1, w2;
    OptText listingBase, listingF, listingB, listingT;
    OptText currentAsFile;
    OptText saveOptFile, saveVersionFile;
    std::string currentSource;
    bool deleteCompiledObjects = false;  // the compiled objects go unless the link failed
    std::vector<std::string> compiledObjects;
};

// The state of the sources' way through the compile steps: made by the main road and passed by
// reference to the steps that read or change it.
struct RunState {
    explicit RunState(const DriverOptions& options) : options(options) {}
    // The command line and configuration the run acts on; the run's steps only read them.
    const DriverOptions& options;
    // The status the run ends with unless a fatal error chooses another: the worst of its steps'.
    int worstReturnCode = 0;
    // The personality the steps act on: a C++ or UPC compile makes the rest of the run C++.
    Personality personality = Personality::None;
    // The ".S" preprocessing: the front end's output goes to `redirectPath` when both are set.
    bool redirectActive = false, redirectStdout = false;
    std::string redirectPath;
    bool upcMode = false, disassemblyDone = false;
    // A template registry record being recompiled: its options and the object it names.
    bool registryRecompileActive = false;
    OptText registryOptions;
    OptText registryObject;
    // What the template steps remember from one pass to the next: the registry's version, every
    // first record compiled, the sizes of the template-instantiation sources.
    int registryVersion = -1;
    std::set<std::string> recordsCompiled;
    SourceSizeTable sourceSizes;
    // What the compiles add to the slots' argument lists as they go ("-S", "-qupc", the assembler's
    // address-mode flags): each step gives a slot's options followed by these.
    std::array<std::vector<std::string>, kSlotCount> addedArgs{};
    // Whether the link goes through the IPA link step: as the options chose, unless the link
    // finds the profile pass or "-qsmp=noopt" ruling it out.
    bool ipaLink = false;
    // The objects the template-instantiation directory adds to the link after the command line's
    // inputs, in name order within each pass.
    std::vector<std::string> templateObjects;
    std::array<ResolvedComponent, kSlotCount> resolved{};
    // The run's named files, which the clean-up removes wherever the run ends.
    EndOfRunFiles files;
};

inline bool is64(const DriverOptions& options) { return options.addressMode == kMode64; }

// The run's status is the worst of its steps'.
void keepWorstReturnCode(RunState& run, int status);

// The slot a letter names, or none.
std::optional<Slot> slotOfLetter(char letter);
ComponentSlot& slotState(DriverOptions& options, Slot slot);
const ComponentSlot& slotState(const DriverOptions& options, Slot slot);
ResolvedComponent& resolvedComponent(RunState& run, Slot slot);
void addComponentArg(DriverOptions& options, Slot slot, const std::string& text);
// A slot's argument list as a step of this run gives it: the options' list, then the run's additions.
std::vector<std::string> runSlotArgs(const RunState& run, Slot slot);
void addRunArg(RunState& run, Slot slot, const std::string& text);
std::vector<std::string>& slotArgs(DriverOptions& options, Slot slot);
const std::vector<std::string>& slotArgs(const DriverOptions& options, Slot slot);
void addInputFile(DriverOptions& options, int kind, const std::string& text);
void addLinkOption(DriverOptions& options, const std::string& text);

}  // namespace zrc
