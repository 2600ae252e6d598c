// Splitting of the extraction command into its argument vector.
#include <gtest/gtest.h>

#include "be_cmd_xfer.h"

namespace {

// Checks that splitCommandWords treats spaces and both quote characters purely as separators: a
// quoted 'x f' still gives two words, and input made only of separators gives none.
TEST(AmerxdXferWords, Table) {
    using Words = std::vector<std::string>;
    const std::pair<const char*, Words> cases[] = {
        {"/bin/tar xf -", {"/bin/tar", "xf", "-"}},
        {"/bin/tar xf \"-\"", {"/bin/tar", "xf", "-"}},
        {"  /bin/tar   'x f'  ", {"/bin/tar", "x", "f"}},
        {"a\"\"b", {"a", "b"}},
        {"", {}},
        {" '\" ", {}},
    };
    for (const auto& [command, words] : cases) EXPECT_EQ(amerxd::splitCommandWords(command), words) << command;
}

}  // namespace
