// Option table and its reading.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "messages.h"

namespace simtally {

namespace {

// A whole decimal number; `ok` tells whether the text was one.
long decimal(const char* text, bool& ok) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // Refuses empty text, trailing characters and out-of-range values: "12x" stops at the x. A
    // sign is accepted, so "-3" passes here and prepare turns it away as a CPU number.
    ok = end != text && *end == '\0' && errno == 0;
    return value;
}

struct OptionRow {
    char letter;
    bool takesValue;
    // A plain function pointer is enough because the lambdas in the table capture nothing; those
    // of options without a value ignore the second argument.
    void (*apply)(Settings&, const char* value);
};

constexpr OptionRow kOptions[] = {
    {'c', true,
     [](Settings& s, const char* v) {
         s.monitoredCpu = decimal(v, s.monitoredCpuValid);
         s.monitoredCpuText = v;
         std::fflush(stdout);
     }},
    {'C', false, [](Settings& s, const char*) { s.cacheLines = true; }},
    {'d', false, [](Settings& s, const char*) { s.dumpProfile = true; }},
    {'l', true,
     [](Settings& s, const char* v) {
         s.labelled = true;
         s.label = v;
     }},
    {'p', true,
     [](Settings& s, const char* v) {
         bool whole = false;
         s.simulatorPid = decimal(v, whole);
     }},
};

std::string optionString() {
    std::string letters;
    for (const OptionRow& row : kOptions) {
        letters += row.letter;
        if (row.takesValue) letters += ':';
    }
    return letters;
}

}  // namespace

void printUsage(const char* argv0) { say(stderr, msg::kUsage, argv0); }

int readOptions(int argc, char** argv, Settings& settings) {
    const std::string letters = optionString();
    int option;
    while ((option = getopt(argc, argv, letters.c_str())) != -1) {
        const OptionRow* row = nullptr;
        for (const OptionRow& candidate : kOptions)
            if (candidate.letter == option) row = &candidate;
        // getopt answers an unknown letter or a missing value with '?', which matches no row, so
        // both cases end here.
        if (!row) return -1;
        row->apply(settings, optarg);
    }
    return optind;
}

}  // namespace simtally
