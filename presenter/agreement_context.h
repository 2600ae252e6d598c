// The agreement context: where the agreement files and the status live, which language is shown
// and which text object serves it.
#pragma once

#include <memory>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "resources/resource.h"

// Names shared by the paths of the agreement and status files.
namespace names {
inline constexpr const char* agreement = "LA";
inline constexpr const char* information = "LI";
inline constexpr const char* notices = "notices";
inline constexpr const char* nonVelmor = "non_velmor_license";
inline constexpr const char* statusFile = "status.dat";
inline constexpr const char* textSuffix = ".txt";
inline constexpr const char* licenseSubdir = "license";
}  // namespace names

class AgreementContext {
public:
    AgreementContext(std::string laDir, std::string statusDir);
    AgreementContext(const AgreementContext&) = delete;
    AgreementContext& operator=(const AgreementContext&) = delete;

    const icu::Locale& getLocale() const { return locale; }
    const Resource& getResource() const { return *resource; }

    void setMasterPath(const std::string& dir);
    static std::unique_ptr<Resource> createResource(const std::string& language, bool fallback);
    bool setLocale(const icu::Locale& newLocale);

    bool checkLicenseFiles() const;
    bool laFileExists(const std::string& code) const;
    // An information file that is there but cannot be read counts as present, so that reading
    // it fails instead of the agreement silently losing its information part.
    bool liFileExists(const std::string& code) const;
    bool nonVelmorLicenseExists() const;
    bool loadLicenseText(icu::UnicodeString& text) const;
    bool loadNonVelmorText(icu::UnicodeString& text) const;
    static void printLocaleInfo(const icu::Locale& loc);

    // Status directory, status file and text copies.
    bool checkStatusDir(int& resultCode) const;
    bool checkStatusFile(const std::string& path) const;
    bool isAccepted() const;
    bool writeStatusFile(const std::string& path) const;
    bool writeLicenseFiles() const;
    bool writeAllFiles() const;

    std::string agreementPath(const std::string& code) const;
    std::string informationPath(const std::string& code) const;
    std::string nonVelmorPath() const;
    std::string noticesPath() const;

private:
    std::string laDir;
    std::string statusDir;
    std::string licenseDir;
    bool hasMaster = false;
    std::string masterDir;
    icu::Locale locale;
    std::unique_ptr<Resource> resource;
};
