// Fuzz target of the settings file: read as the daemon reads its configuration, then every value
// the daemon decodes further (numbers, the tar command's words, the allowed-hosts list) taken.
#include <cstdint>
#include <sstream>
#include <string>

#include "allowed_hosts.h"
#include "be_cmd_xfer.h"
#include "fuzz_files.h"
#include "properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(data, size);
    Properties settings;
    settings.read(file.path());
    for (const char* key : {"amerxd_port", "hmerxd_port", "merxd_receive_timeout", "merxd_kill_timeout",
                            "child_rlimit_core", "terminate_signal"})
        (void)settings.getInt(key);
    (void)amerxd::splitCommandWords(settings.get("ae_tar_command"));
    (void)amerxd::parseAllowedHosts(settings.get(amerxd::kAllowedHostsKey));
    std::ostringstream dump;
    settings.dumpXml(dump);
    return 0;
}
