// Printing the agreement: a temporary file of 60-unit lines handed to "lp", or "lpr" when that fails.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/ustdio.h>

#include "agreement_viewer.h"
#include "codeset.h"
#include "debug_log.h"
#include "run_settings.h"
#include "support/owned_fd.h"

namespace {
constexpr int32_t printWidth = 60;
constexpr const char* printDir = "/tmp/";
constexpr const char* printPrefix = "tarvikdoc";
constexpr const char* quietRedirect = " >/dev/null 2>&1";

// The print file is made new and exclusively, so an entry planted under its name (a link to
// another file) is never opened or followed.
icu::LocalUFILEPointer createPrintFile(const std::string& name) {
    ::unlink(name.c_str());
    norda::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return icu::LocalUFILEPointer();
    norda::UniqueFile file(::fdopen(fd.get(), "w"));
    if (!file) return icu::LocalUFILEPointer();
    fd.release();  // the stream closes it now
    icu::LocalUFILEPointer out(u_fadopt(file.get(), nullptr, outputCodeset()));
    if (!out.isNull()) file.release();  // and the converter closes the stream
    return out;
}

// Runs a print command through the shell; its exit status, or -1 when it did not exit.
int runPrintCommand(const std::string& command) {
    std::fflush(stdout);
    std::fflush(stderr);
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
}  // namespace

bool AgreementViewer::printLicense() {
    debug("Doing print LA");
    icu::UnicodeString text;
    if (!context->loadLicenseText(text)) {
        debug("Error getting license text");
        return false;
    }
    if (context->nonVelmorLicenseExists()) {
        icu::UnicodeString terms;
        if (!context->loadNonVelmorText(terms)) {
            debug("Error getting non-Velmor license text");
            return false;
        }
        text.append(newlineText()).append(terms);
    }
    // Built from the pid and a built-in language code only: safe to hand to the shell.
    std::string name = std::string(printDir) + printPrefix + "_" + std::to_string(::getpid()) + "_" +
                       context->getResource().getLanguageCode() + ".text";
    std::string redirect = runSettings().debugEnabled ? "" : quietRedirect;

    icu::LocalUFILEPointer out = createPrintFile(name);
    if (out.isNull()) {
        debug("Unable to create file " + name);
        return false;
    }
    debug("creating temp file " + name + " in codepage " + u_fgetcodepage(out.getAlias()));
    std::unique_ptr<Lines> lines = breakText(text, printWidth, "license text");
    if (!lines) return false;
    long long written = 0;
    for (icu::UnicodeString& line : *lines) written += u_fprintf(out.getAlias(), "%S", line.getTerminatedBuffer());
    debug("Wrote " + std::to_string(written) + " characters to temp file");
    out.adoptInstead(nullptr);

    int status = runPrintCommand("lp " + name + redirect);
    if (status != 0) {
        debug("Got lp return code : " + std::to_string(status));
        status = runPrintCommand("lpr " + name + redirect);
        if (status != 0) debug("Got lpr return code : " + std::to_string(status));
    }
    if (status == 0) return true;
    std::remove(name.c_str());
    return false;
}
