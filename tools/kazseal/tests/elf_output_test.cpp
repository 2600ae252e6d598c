// Unit tests of the section-name table growth for renamed sections.
#include "elf_output.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <string>

namespace kazseal {
namespace {

SectionInfo named(const char* name, uint32_t sh_name) {
    SectionInfo s;
    s.name = name;
    s.sh_name = sh_name;
    return s;
}

TEST(kazseal_SectionNames, RenamedSectionsAreAppended) {
    std::string strings("\0.init\0.comment\0.shstrtab\0", 26);
    std::vector<SectionInfo> sections = {named(".text", 0), named(".comment", 7), named(".shstrtab", 16)};
    DataCopy table;
    table.buf = strings.data();
    table.size = strings.size();
    sections[2].data = table;
    sections[2].sh_size = static_cast<uint32_t>(strings.size());
    std::vector<uint8_t> grown;
    ASSERT_EQ(addSectionNames(sections, 3, grown), kOk);
    EXPECT_EQ(std::string(grown.begin(), grown.end()), strings + std::string(".text\0", 6));
    EXPECT_EQ(sections[0].sh_name, 26u);
    EXPECT_EQ(sections[1].sh_name, 7u);
    EXPECT_EQ(sections[2].sh_size, 32u);
    EXPECT_EQ(sections[2].data->buf, grown.data());
    EXPECT_EQ(sections[2].data->size, 32u);
}

TEST(kazseal_SectionNames, NothingToAddOrNoTable) {
    std::vector<SectionInfo> unchanged = {named(".text", 1), named(".shstrtab", 7)};
    std::vector<uint8_t> grown;
    EXPECT_EQ(addSectionNames(unchanged, 2, grown), kOk);
    EXPECT_TRUE(grown.empty());

    std::vector<SectionInfo> noData = {named(".text", 0), named(".shstrtab", 7)};
    testing::internal::CaptureStdout();
    EXPECT_EQ(addSectionNames(noData, 2, grown), kNamesNoTable);
    EXPECT_EQ(addSectionNames(noData, 9, grown), kNamesNoTable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failure: internal error\nFailure: internal error\n");
    EXPECT_EQ(addSectionNames(noData, 0, grown), kOk);
}

}  // namespace
}  // namespace kazseal
