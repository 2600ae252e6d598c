// Status directory check, the status file and the plain-text copies of the agreement.
#include "agreement_context.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "codeset.h"
#include "debug_log.h"
#include "file_helpers.h"
#include "language_table.h"
#include "run_settings.h"
#include "support/owned_fd.h"
#include "support/replacement_file.h"

namespace {
constexpr std::streamsize statusLineMax = 80;  // 79 characters and the terminator
constexpr const char* validStatusLine = "Status=9";

std::string dateLine() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[50];
    if (std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S %Z %Y", &local) == 0) {
        // An over-long zone name: the date without it still tells when.
        std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S %Y", &local);
    }
    return buffer;
}

// One line of at most 79 characters, as read, NUL bytes included: a line is valid only when it
// is exactly the status line, so nothing may end it early.
std::string_view readStatusLine(std::ifstream& in, char (&buffer)[statusLineMax]) {
    in.getline(buffer, statusLineMax);
    auto length = static_cast<size_t>(in.gcount());
    if (in.good() && length > 0) --length;  // the newline was taken too
    return {buffer, length};
}

std::string statusFileIn(const std::string& dir) { return dir + "/" + names::statusFile; }

std::string textCopyIn(const std::string& dir, const char* name) { return dir + "/" + name + names::textSuffix; }

// Copies one UTF-16 source behind what the copier already wrote.
bool appendSource(UnitCopier& out, const std::string& outPath, const std::string& inPath, const char* kind) {
    icu::LocalUFILEPointer in = openUtf16File(inPath);
    if (in.isNull()) {
        debug(std::string("Unable to open ") + kind + " file " + inPath);
        return false;
    }
    debug(std::string("Reading ") + kind + " file " + inPath + " in codepage " + u_fgetcodepage(in.getAlias()));
    if (!out.append(in.getAlias())) {
        debug("Problems writing to " + outPath + " with " + inPath);
        return false;
    }
    return true;
}
}  // namespace

bool AgreementContext::checkStatusDir(int& resultCode) const {
    if (!makeDirs(statusDir)) {
        resultCode = result::statusDirUnusable;
        return false;
    }
    std::string probe = statusFileIn(statusDir);
    if (fileExists(probe)) return true;
    // Exclusive and without following links: the probe never opens anything already there.
    norda::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST) return true;  // some entry of that name is there; leave it alone
        debug("Unable to create " + probe + ": " + std::strerror(errno));
        resultCode = result::statusFileNotCreatable;
        return false;
    }
    fd.reset();
    ::unlink(probe.c_str());
    return true;
}

bool AgreementContext::checkStatusFile(const std::string& path) const {
    std::ifstream in(path);
    if (!in.is_open()) {
        debug("No status.dat found at " + path);
        return false;
    }
    char buffer[statusLineMax] = {};
    std::string_view line = readStatusLine(in, buffer);
    while ((line.empty() || line[0] == '#') && in.good()) line = readStatusLine(in, buffer);
    if (line == validStatusLine) {
        debug("Valid status.dat found at " + path);
        return true;
    }
    debug("Invalid status.dat found at " + path);
    return false;
}

bool AgreementContext::isAccepted() const {
    if (checkStatusFile(statusFileIn(licenseDir))) return true;
    return hasMaster && checkStatusFile(statusFileIn(masterDir));
}

bool AgreementContext::writeStatusFile(const std::string& path) const {
    norda::ReplacementFile out;
    if (!out.open(path)) {
        debug("Unable to open output file " + path);
        return false;
    }
    std::string content = "#" + dateLine() + "\n" + validStatusLine + "\n";
    if (!out.write(content) || !out.commit()) {
        debug("Unable to write output file " + path);
        return false;
    }
    return true;
}

bool AgreementContext::writeLicenseFiles() const {
    debug("Writing license files...");
    for (const LanguageEntry& row : languageTable) {
        std::string outPath = textCopyIn(licenseDir, row.fileName);
        UnicodeReplacement copy;
        UFILE* out = copy.open(outPath, outputCodeset());
        if (out == nullptr) {
            debug("Unable to create file " + outPath);
            return false;
        }
        debug("creating output file " + outPath + " in codepage " + u_fgetcodepage(out));
        // One copier for both files: a surrogate pair split between them is one character.
        UnitCopier copier(out);
        if (!appendSource(copier, outPath, agreementPath(row.code), names::agreement)) return false;
        std::string liPath = informationPath(row.code);
        if (liFileExists(row.code) && !appendSource(copier, outPath, liPath, names::information)) return false;
        if (!copier.finish() || !copy.commit()) {
            debug("Problems writing to " + outPath);
            return false;
        }
    }
    // The additional terms and the notices are optional: each is copied when it is there.
    const std::pair<std::string, const char*> extras[] = {{nonVelmorPath(), names::nonVelmor},
                                                          {noticesPath(), names::notices}};
    for (const auto& [source, name] : extras) {
        if (fileExists(source) && !convertFile(source, "UTF-16", textCopyIn(licenseDir, name), outputCodeset())) {
            return false;
        }
    }
    return true;
}

bool AgreementContext::writeAllFiles() const {
    if (hasMaster) {
        std::string masterStatus = statusFileIn(masterDir);
        if (makeDirs(masterDir) && writeStatusFile(masterStatus)) {
            debug("Master status.dat written successfully to " + masterStatus);
        } else {
            debug("Unable to write the master status.dat to " + masterStatus);
        }
    }
    if (makeDirs(licenseDir) && writeLicenseFiles() && writeStatusFile(statusFileIn(licenseDir))) {
        debug("All status and license files written successfully");
        return true;
    }
    debug("Problem writing status files, errno = " + std::to_string(errno));
    return false;
}
