// Status directory probe, status file validity and writing, and the text copies.
#include "agreement_context.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

#include "run_settings.h"
#include "test_files.h"

using namespace tarvik_test;
namespace fs = std::filesystem;

namespace {
// Tests how AgreementContext probes its status directory, judges and writes status files, and
// turns UTF-16 agreement texts into UTF-8 copies under st/license. Each test works in its own
// TempDir, with "la" as the source directory and "st" or a stand-alone directory as the target,
// and compares the bytes left on disk. The names here run parallel to allCodes: entry i is the
// file name for code i, so "de" and "German" are both at index 3, and the two lists must change
// together.
const char* const allNames[] = {"Czech",  "English",    "French",  "German",  "Italian", "Japanese",  "Korean",
                                "Polish", "Portuguese", "Spanish", "Turkish", "Chinese", "Chinese_TW"};
}  // namespace

TEST(TarvikStatusFile, Validity) {
    TempDir dir;
    AgreementContext context(dir / "la", dir / "st");
    struct Case {
        const char* name;
        // Rows with a NUL give their length, 10 or 11 bytes: without it the string would end at
        // the NUL, and "Status=9" alone is a valid file.
        std::string content;
        // The comment limit counts the '#': 1 + 78 = 79 characters pass, 80 do not.
        bool valid;
    } cases[] = {
        {"written form", "#Wed Dec 16 05:55:56 UTC 2026\nStatus=9\n", true},
        {"comment, empty line, status", "# c\n\nStatus=9\n", true},
        {"no final newline", "Status=9", true},
        {"trailing blank", "Status=9 \n", false},
        {"leading zero", "Status=09\n", false},
        {"lower case", "status=9\n", false},
        {"CRLF", "Status=9\r\n", false},
        {"NUL after the 9", std::string("Status=9\0\n", 10), false},
        {"NUL line before the status", std::string("\0\nStatus=9\n", 11), false},
        {"other status", "Status=3\n", false},
        {"comment of 79 characters", "#" + std::string(78, 'c') + "\nStatus=9\n", true},
        {"over-long comment", "#" + std::string(79, 'c') + "\nStatus=9\n", false},
        {"comments only", "# one\n# two\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One path serves all rows; writeFile truncates, so nothing of a longer earlier row
        // remains.
        writeFile(dir / "status.dat", c.content);
        EXPECT_EQ(context.checkStatusFile(dir / "status.dat"), c.valid);
    }
    EXPECT_FALSE(context.checkStatusFile(dir / "missing"));
}

TEST(TarvikStatusFile, WrittenFileIsValidWithAnEnglishDate) {
    TempDir dir;
    AgreementContext context(dir / "la", dir / "st");
    ASSERT_TRUE(context.writeStatusFile(dir / "status.dat"));
    std::string content = readFile(dir / "status.dat");
    // regex_match has to cover the whole content, so an extra line or a missing final newline
    // fails too.
    EXPECT_TRUE(std::regex_match(content, std::regex("#(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                     "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                     "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\S+ 20[0-9][0-9]\n"
                                                     "Status=9\n")))
        << content;
    EXPECT_TRUE(context.checkStatusFile(dir / "status.dat"));
}

TEST(TarvikStatusDir, ProbeLeavesExistingEntriesAlone) {
    TempDir dir;
    int code = 0;
    // Neither "new" nor "deeper" exists yet, so the probe has to create both levels.
    AgreementContext fresh(dir / "la", dir / "new/deeper");
    EXPECT_TRUE(fresh.checkStatusDir(code));
    EXPECT_TRUE(fs::is_directory(dir / "new/deeper"));
    EXPECT_TRUE(fs::is_empty(dir / "new/deeper"));

    fs::create_directory(dir / "left");
    // Not a valid status file, yet the probe must succeed: it tests the directory, not the
    // content.
    writeFile(dir / "left/status.dat", "leftover");
    AgreementContext leftover(dir / "la", dir / "left");
    EXPECT_TRUE(leftover.checkStatusDir(code));
    EXPECT_EQ(readFile(dir / "left/status.dat"), "leftover");

    // A planted link must not make the probe create or truncate its target.
    fs::create_directory(dir / "linked");
    // The link dangles, so opening it for creation would make "victim" appear.
    fs::create_symlink(dir / "victim", dir / "linked/status.dat");
    AgreementContext linked(dir / "la", dir / "linked");
    EXPECT_TRUE(linked.checkStatusDir(code));
    EXPECT_FALSE(fs::exists(dir / "victim"));
    EXPECT_TRUE(fs::is_symlink(dir / "linked/status.dat"));
    // Shared by the three probes above: success leaves the code untouched.
    EXPECT_EQ(code, 0);
}

TEST(TarvikStatusDir, UncreatableDirectoryGives20) {
    TempDir dir;
    // A plain file in the place of a parent directory makes creation fail even for root, which a
    // permission bit would not.
    writeFile(dir / "file", "x");
    AgreementContext context(dir / "la", dir / "file/sub");
    int code = 0;
    EXPECT_FALSE(context.checkStatusDir(code));
    EXPECT_EQ(code, 20);
}

TEST(TarvikTextCopies, ThirteenCopiesWithInformationAndExtras) {
    TempDir dir;
    fs::create_directory(dir / "la");
    for (const char* code : allCodes) {
        std::u16string c(code, code + std::strlen(code));
        // The sources cover all three encodings: little-endian with a mark here, big-endian
        // without one for LI_de, and big-endian with one for the notices. U+00E9 must come out as
        // the UTF-8 bytes C3 A9.
        writeUtf16(dir / (std::string("la/LA_") + code), u"LA " + c + u" \u00e9\n", Utf16Form::littleEndianMark);
    }
    writeUtf16(dir / "la/LI_de", u"LI de\n", Utf16Form::bigEndianNoMark);
    writeUtf16(dir / "la/notices", u"Notices\n");
    AgreementContext context(dir / "la", dir / "st");
    ASSERT_TRUE(context.writeAllFiles());
    for (size_t i = 0; i < std::size(allCodes); ++i) {
        std::string expected = std::string("LA ") + allCodes[i] + " \xc3\xa9\n";
        // Only German has an LI_ file; its text follows the LA_ text, and the other languages must
        // succeed without one.
        if (std::string(allCodes[i]) == "de") expected += "LI de\n";
        EXPECT_EQ(readFile(dir / (std::string("st/license/") + allNames[i] + ".txt")), expected) << allNames[i];
    }
    EXPECT_EQ(readFile(dir / "st/license/notices.txt"), "Notices\n");
    EXPECT_FALSE(fs::exists(dir / "st/license/non_velmor_license.txt"));
    EXPECT_TRUE(context.checkStatusFile(dir / "st/license/status.dat"));
    // 13 copies, the notices and the status file; no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "st/license"), fs::directory_iterator()), 15);
}

TEST(TarvikTextCopies, FailureStopsAndKeepsEarlierFiles) {
    TempDir dir;
    fs::create_directory(dir / "la");
    writeAgreements(dir / "la", u"text");
    // Copies are written in the order of allCodes, so Italian is done before the failure at
    // Japanese and Korean is never reached.
    fs::remove(dir / "la/LA_ja");
    fs::create_directories(dir / "st/license");
    writeFile(dir / "st/license/Japanese.txt", "older good copy");
    writeFile(dir / "st/license/status.dat", "Status=9\n");
    AgreementContext context(dir / "la", dir / "st");
    EXPECT_FALSE(context.writeAllFiles());
    EXPECT_EQ(readFile(dir / "st/license/Italian.txt"), "text");
    EXPECT_EQ(readFile(dir / "st/license/Japanese.txt"), "older good copy");
    EXPECT_FALSE(fs::exists(dir / "st/license/Korean.txt"));
    // A newly written status file would start with a date comment, so these bare bytes show it was
    // not touched.
    EXPECT_EQ(readFile(dir / "st/license/status.dat"), "Status=9\n");
}

TEST(TarvikTextCopies, MasterStatusFileAndAcceptanceFromIt) {
    TempDir dir;
    fs::create_directory(dir / "la");
    writeAgreements(dir / "la", u"text");
    AgreementContext context(dir / "la", dir / "st");
    EXPECT_FALSE(context.isAccepted());
    context.setMasterPath(dir / "master/group");
    fs::create_directories(dir / "master/group");
    // No status file exists under "st" yet, so the acceptance can only come from the master path.
    writeFile(dir / "master/group/status.dat", "Status=9\n");
    EXPECT_TRUE(context.isAccepted());
    ASSERT_TRUE(context.writeAllFiles());
    EXPECT_TRUE(context.checkStatusFile(dir / "master/group/status.dat"));
    EXPECT_NE(readFile(dir / "master/group/status.dat"), "Status=9\n");  // rewritten with its date
    EXPECT_TRUE(context.checkStatusFile(dir / "st/license/status.dat"));
}

TEST(TarvikStatusFile, WritingReplacesAPlantedLinkInsteadOfFollowingIt) {
    TempDir dir;
    writeFile(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "status.dat");
    AgreementContext context(dir / "la", dir / "st");
    ASSERT_TRUE(context.writeStatusFile(dir / "status.dat"));
    // Unlike the probe's dangling link, this one has a real target, which writing through the link
    // would have overwritten.
    EXPECT_EQ(readFile(dir / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "status.dat"));
    EXPECT_TRUE(context.checkStatusFile(dir / "status.dat"));
}
