// Console output through the output codeset and bounded answer reading.
#include "console.h"

#include <cstdio>

#include "codeset.h"

void writeText(const icu::UnicodeString& text) { writeText(encodeForOutput(text)); }

void writeText(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

bool readAnswerLine(std::string& answer, size_t maxChars) {
    std::fflush(stdout);
    answer.clear();
    for (;;) {
        int c = std::getc(stdin);
        if (c == EOF) return !answer.empty() && !std::ferror(stdin);
        if (c == '\n') return true;
        if (answer.size() < maxChars) answer.push_back(static_cast<char>(c));
    }
}
