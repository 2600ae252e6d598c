// kazseal: turns a Kazel executable into a signed secure executable.
// Usage: kazseal infile outfile signKey signCert [encryptSec]
#include "messages.h"
#include "run.h"
#include "support/standard_descriptors.h"

#include <cstdio>

int main(int argc, char** argv) {
    norda::openClosedStandardDescriptors();
    int code = kazseal::run(argc, argv);
    if (code != kazseal::kOk) kazseal::report(kazseal::msg::kReturnCode, code);
    std::fflush(stdout);
    return code;  // the exit status keeps the low 8 bits
}
