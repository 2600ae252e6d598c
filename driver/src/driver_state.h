// The one driver state of zrc: process-wide settings, component slots and input lists,
// written by the option handlers and read by the compile and link stages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    kObjectsToDelete = 6,
    kInputKindCount = 7,
};

// The language personality from the invocation name; None acts as C wherever it is tested.
enum class Personality : int { None = 0, C = 1, Cxx = 2, Posix = 3 };

// Code-generation address mode, from OBJECT_MODE, -q32 and -q64.
enum AddressMode : int { kModeUnset = 0, kMode32 = 1, kMode64 = 2, kMode32And64 = 3, kModeInvalid = 4 };

struct ComponentSlot {
    char letter = 0;
    OptText prefix;
    OptText path;        // cached resolution
    int existState = 0;  // 0 untested, 1 exists, 2 missing
};

constexpr int kSuffixRows = 14;
constexpr int kOptionRows = 48;

struct DriverState {
    std::string programName = "zrC";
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
    int deleteCompiledObjects = 0;
    int worstReturnCode = 0;
    OptText w0, w1, w2;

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

    // parse state
    std::size_t argIndex = 0;
    std::size_t optionCursor = 0;  // offset into the current word
    bool ldargParsed = false;

    // pipeline state
    bool redirectActive = false, redirectStdout = false;
    std::string redirectPath;
    std::string currentSource;
    bool upcMode = false, disassemblyDone = false;
    OptText listingBase, listingF, listingB, listingT;
    OptText currentAsFile;
    OptText saveOptFile, saveVersionFile;
    bool registryRecompileActive = false;
    OptText registryOptions;
    OptText registryObject;  // object name forced by a registry record
};

extern DriverState g;

inline bool is64() { return g.addressMode == kMode64; }

// Makes the state as at program start (tests reuse one process).
void resetDriverState();

// The run's status is the worst of its steps'.
void keepWorstReturnCode(int status);

// The slot a letter names, or none.
std::optional<Slot> slotOfLetter(char letter);
ComponentSlot& slotState(Slot slot);
void addComponentArg(Slot slot, const std::string& text);
std::vector<std::string>& slotArgs(Slot slot);
void addInputFile(int kind, const std::string& text);
void addLinkOption(const std::string& text);

}  // namespace zrc
