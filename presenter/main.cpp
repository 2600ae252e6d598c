// tarvik: shows the licence agreement, takes the user's answer and records an acceptance.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "agreement_context.h"
#include "agreement_viewer.h"
#include "codeset.h"
#include "debug_log.h"
#include "options.h"
#include "run_settings.h"
#include "support/standard_descriptors.h"

namespace {
// Answers are echoed unless standard input is a character or block device (a terminal).
bool inputNeedsEcho() {
    struct stat info {};
    // When fstat fails the kind of input is unknown, and the answers are echoed.
    if (::fstat(STDIN_FILENO, &info) != 0) return true;
    return !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode);
}

void announceStart(int argc, char** argv) {
    debug("TARVIK version " + runSettings().versionText + " started");
    std::string invocation = "Tool invoked as:";
    for (int i = 0; i < argc; ++i) invocation += std::string(" ") + argv[i];
    debug(invocation);
}

// The outcome once the status directory is known to be usable.
int decide(AgreementContext& context) {
    // The order matters: a preset acceptance skips all later checks, and a recorded one returns
    // before the license files are checked, so their absence counts only when the viewer would
    // have to run.
    if (runSettings().acceptPreset) return result::acceptPreset;
    if (context.isAccepted()) return result::accepted;
    if (!context.checkLicenseFiles()) return result::agreementMissing;
    return runViewer(&context);
}

int present() {
    RunSettings& settings = runSettings();
    AgreementContext context(settings.laDir, settings.statusDir);
    if (settings.masterGiven) context.setMasterPath(settings.masterDir);
    if (!settings.setLang.empty()) context.setLocale(icu::Locale(settings.setLang.c_str()));

    int code = 0;
    // A failed check ends the run with the code it left, before anything is decided or written.
    if (!context.checkStatusDir(code)) return code;
    code = decide(context);
    // An acceptance is reported only once its files are written: acceptPreset turns into accepted
    // on success, and both turn into writeFailed otherwise. Other codes pass through and write
    // nothing.
    if (code == result::accepted || code == result::acceptPreset) {
        code = context.writeAllFiles() ? result::accepted : result::writeFailed;
    }
    return code;
}
}  // namespace

int main(int argc, char** argv) {
    // A newly opened file takes the lowest free descriptor, so this has to come before the debug
    // file is opened.
    norda::openClosedStandardDescriptors();
    initOutputCodeset();
    // Read before the options, so that messages about a bad command line already reach the debug
    // file.
    if (const char* debugFile = std::getenv("TARVIK_DEBUG")) {
        openDebugFile(debugFile);
        runSettings().debugEnabled = true;
    }
    runSettings().echoInput = inputNeedsEcho();

    int code = 0;
    if (parseOptions(code, argc, argv)) {
        announceStart(argc, argv);
        code = present();
    } else {
        printUsage(argv[0]);
    }
    printExitLine(code);
    return code;
}
