// zrc: the compiler driver of the Norda kit.
#include <new>

#include "main_road.h"
#include "support/standard_descriptors.h"

int main(int argc, char** argv) {
    norda::openClosedStandardDescriptors();
    try {
        zrc::runDriver(argc, argv);
    } catch (const std::bad_alloc&) {
        // Before the run exists: there is nothing of it to clean up yet.
        zrc::endOutOfMemory();
    }
}
