// Names of the table-driven test cases: a case's title, every character but letters and digits
// made '_' as test names require.
#pragma once

#include <cctype>
#include <string>

namespace zrc::test {

inline std::string caseName(std::string title) {
    for (auto& ch : title)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return title;
}

}  // namespace zrc::test
