// The agreement context: language choice, agreement file checks and loading of agreement texts.
#include "agreement_context.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <vector>

#include "debug_log.h"
#include "file_helpers.h"
#include "language_table.h"
#include "run_settings.h"

namespace {
// Reads one or more UTF-16 files one after the other into one text, each once and in blocks; the
// total goes to the debug channel behind `sizeMessage`. The text ends at its first zero unit. A
// surrogate pair split between two files joins; a surrogate alone becomes the replacement
// character, as in the copies.
bool loadParts(const char* sizeMessage, const std::vector<std::string>& paths, icu::UnicodeString& text) {
    std::u16string units;
    try {
        for (const std::string& path : paths) {
            if (!appendUtf16File(path, units)) return false;
        }
    } catch (const std::bad_alloc&) {
        debug("Unable to allocate licenseBuffer");
        return false;
    }
    debug(sizeMessage + std::to_string(units.size()));
    const size_t length = std::min(units.find(u'\0'), units.size());
    replaceLoneSurrogates({units.data(), length});
    text.setTo(units.data(), static_cast<int32_t>(length));
    return true;
}
}  // namespace

AgreementContext::AgreementContext(std::string laDirectory, std::string statusDirectory)
    : laDir(std::move(laDirectory)), statusDir(std::move(statusDirectory)),
      licenseDir(statusDir + "/" + names::licenseSubdir), locale(icu::Locale::getDefault()) {
    resource = createResource(locale.getLanguage(), false);
    if (!resource) {
        debug("Defaulting to English locale/resource");
        locale = icu::Locale::getEnglish();
        resource = createResource("en", true);
    }
    debug(std::string("Using resource for language ") + resource->getLanguageCode());
    printLocaleInfo(locale);
}

void AgreementContext::setMasterPath(const std::string& dir) {
    masterDir = dir;
    hasMaster = true;
}

std::unique_ptr<Resource> AgreementContext::createResource(const std::string& language, bool fallback) {
    std::unique_ptr<Resource> made = makeResourceForPrefix(language);
    if (made) return made;
    if (!fallback) {
        debug("No resource found for language " + language);
        return nullptr;
    }
    debug("No resource found for language " + language + ", using default resource");
    return makeResourceForPrefix("en");
}

// The agreement file tested is that of the text object chosen, so a locale whose language
// only begins with a table code (such as "csb") is judged by that code's file. The file is
// tested before the text object is taken, so a language without either is reported as
// having no agreement file.
bool AgreementContext::setLocale(const icu::Locale& newLocale) {
    std::string language = newLocale.getLanguage();
    std::unique_ptr<Resource> made = makeResourceForPrefix(language);
    std::string code = made ? made->getLanguageCode() : language;
    if (!laFileExists(code)) {
        debug("Could not set locale, license not available for language " + code);
        return false;
    }
    if (!made) made = createResource(language, false);  // none: says so
    if (!made) {
        debug("Could not setLocale for language " + language);
        return false;
    }
    locale = newLocale;
    resource = std::move(made);
    debug("Using locale/resource for language " + language);
    printLocaleInfo(locale);
    return true;
}

std::string AgreementContext::agreementPath(const std::string& code) const {
    return laDir + "/" + names::agreement + "_" + code;
}

std::string AgreementContext::informationPath(const std::string& code) const {
    return laDir + "/" + names::information + "_" + code;
}

std::string AgreementContext::nonVelmorPath() const { return laDir + "/" + names::nonVelmor; }

std::string AgreementContext::noticesPath() const { return laDir + "/" + names::notices; }

bool AgreementContext::checkLicenseFiles() const {
    for (const LanguageEntry& row : languageTable) {
        if (!laFileExists(row.code)) {
            static const char* const message = "Error: License agreement file missing. Aborted.";
            std::cout << message << '\n' << std::flush;
            debug(message);
            return false;
        }
    }
    return true;
}

bool AgreementContext::laFileExists(const std::string& code) const { return fileExists(agreementPath(code)); }

bool AgreementContext::liFileExists(const std::string& code) const { return entryExists(informationPath(code)); }

bool AgreementContext::nonVelmorLicenseExists() const { return fileExists(nonVelmorPath()); }

bool AgreementContext::loadLicenseText(icu::UnicodeString& text) const {
    std::string code = resource->getLanguageCode();
    std::string laPath = agreementPath(code);
    std::string liPath = informationPath(code);
    if (!fileExists(laPath)) {
        debug("The LA file does not exist at " + laPath);
        return false;
    }
    std::vector<std::string> paths{laPath};
    if (liFileExists(code)) paths.push_back(liPath);
    return loadParts("Total license text size is ", paths, text);
}

bool AgreementContext::loadNonVelmorText(icu::UnicodeString& text) const {
    return loadParts("Total non-Velmor license text size is ", {nonVelmorPath()}, text);
}

void AgreementContext::printLocaleInfo(const icu::Locale& loc) {
    if (!runSettings().debugEnabled) return;
    debug("Locale information:");
    debug(std::string("  isBogus        : ") + (loc.isBogus() ? "yes" : "no"));
    if (loc.isBogus()) return;
    debug(std::string("  language       : ") + loc.getLanguage());
    debug(std::string("  country        : ") + loc.getCountry());
    debug(std::string("  variant        : ") + loc.getVariant());
    debug(std::string("  name           : ") + loc.getName());
    debug(std::string("  base name      : ") + loc.getBaseName());
    debug(std::string("  ISO 3 language : ") + loc.getISO3Language());
    debug(std::string("  ISO 3 country  : ") + loc.getISO3Country());
}
