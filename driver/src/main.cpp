// zrc: the compiler driver of the Norda kit.
#include <new>

#include "main_road.h"
#include "messages.h"
#include "temp_files.h"

int main(int argc, char** argv) {
    try {
        zrc::runDriver(argc, argv);
    } catch (const std::bad_alloc&) {
        // Out of memory ends the run like any fatal error: message, clean-up, its own status.
        try {
            zrc::fatalMessage(zrc::Msg::OutOfMemory, 250);
        } catch (const std::bad_alloc&) {
            zrc::cleanupAndExit(250);
        }
    }
}
