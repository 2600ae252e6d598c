// Built-in defaults of the settings, including the two service ports.
#include "merx_properties.h"

#include <cstdlib>
#include <netdb.h>
#include <netinet/in.h>
#include <string>

namespace {

// Fills the one settings object with its defaults: the role from the environment, fixed strings
// from a table, and ports from the system's services database or a fallback number. The object is
// built on the first call of merxProperties(), which a static initializer makes at the latest.
struct Default {
    const char* key;
    const char* value;
};

const Default kDefaults[] = {
    {"merxd_receive_timeout", "15"},     {"merxd_kill_timeout", "5"},       {"he_tar_command", "/bin/tar cf -"},
    {"ae_tar_command", "/bin/tar xf -"}, {"merxd_conf", "/etc/merxd.conf"}, {"amerxd_use_numa", "true"},
    {"child_rlimit_core", "0"},
};

struct ServicePort {
    const char* key;
    const char* service;
    int fallback;
};

const ServicePort kServicePorts[] = {
    {"hmerxd_port", "hmerxd", 55000},
    {"amerxd_port", "amerxd", 55001},
};

int servicePort(const char* service, int fallback) {
    servent entry{}, *found = nullptr;
    char buffer[4096];
    // A zero return alone does not mean the service was found, so the result pointer is tested
    // too. s_port is in network byte order: without ntohs a little-endian machine would read 55000
    // (0xd6d8) as 0xd8d6.
    if (getservbyname_r(service, "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return fallback;
}

}  // namespace

Merx_Properties::Merx_Properties() {
    set("merx_role", std::getenv("MERX_HYBRID_INTERNAL_CHILD_PID") ? "AC" : "HC");
    for (const Default& d : kDefaults) set(d.key, d.value);
    for (const ServicePort& p : kServicePorts) setInt(p.key, servicePort(p.service, p.fallback));
}

Merx_Properties& merxProperties() {
    static Merx_Properties* properties = new Merx_Properties;
    return *properties;
}

namespace {
// Made before main runs, while the environment is as the program was started with.
[[maybe_unused]] Merx_Properties& early = merxProperties();
}  // namespace
