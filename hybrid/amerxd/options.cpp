// The option table of amerxd and the generic reader that walks it.
#include "options.h"

#include <cstring>

namespace amerxd {
namespace {

using Apply = bool (*)(StartOptions&, const char* value, FILE* err);

// A row with a handler must also take a value: readOptions steps to the next argument for every
// handler it calls. A null handler marks the option that only asks for the usage text.
struct OptionRow {
    const char* name;
    bool takesValue;
    Apply apply;  // false: the value is not acceptable (the options become invalid)
};

// Only the first character counts, and its case matters: "yes" gives true; "n", "Y" or an empty
// value gives false.
bool setDaemon(StartOptions& o, const char* v, FILE*) {
    o.daemon = v[0] == 'y';
    return true;
}
// The flag records that an address was given at all; the text itself is not checked here.
bool setServerIp(StartOptions& o, const char* v, FILE*) {
    o.serverIp = v;
    o.haveServerIp = true;
    return true;
}
// Kept as text, with no check that it is a number. A repeated option adds another entry to the
// list, whereas the options stored in plain fields overwrite the earlier value.
bool setHmerxdPort(StartOptions& o, const char* v, FILE*) {
    o.settings.emplace_back("hmerxd_port", v);
    return true;
}
bool setAmerxdPort(StartOptions& o, const char* v, FILE*) {
    o.settings.emplace_back("amerxd_port", v);
    return true;
}
bool setLog(StartOptions& o, const char* v, FILE*) {
    o.logPath = v;
    return true;
}
bool setPidFile(StartOptions& o, const char* v, FILE*) {
    o.pidFile = v;
    return true;
}
bool setConfig(StartOptions& o, const char* v, FILE*) {
    o.settings.emplace_back("merxd_conf", v);
    return true;
}

// The names must match exactly. For any other value the level stays as it was, and the false
// return makes readOptions end with Usage.
bool setLogLevel(StartOptions& o, const char* v, FILE* err) {
    if (std::strcmp(v, "debug") == 0) {
        o.logLevel = 7;
        return true;
    }
    if (std::strcmp(v, "normal") == 0) {
        o.logLevel = 5;
        return true;
    }
    std::fprintf(err, "Unrecognized loglevel: %s\n", v);
    return false;
}

// The usage text is a separate list, so a new option needs a row here and a line in kUsageLines.
constexpr OptionRow kOptions[] = {
    {"--daemon", true, setDaemon},          {"--serverip", true, setServerIp}, {"--hmerxd_port", true, setHmerxdPort},
    {"--amerxd_port", true, setAmerxdPort}, {"--log", true, setLog},           {"--loglevel", true, setLogLevel},
    {"--pidfile", true, setPidFile},        {"--config", true, setConfig},     {"--help", false, nullptr},
};

constexpr const char* kUsageLines[] = {
    "--serverip       <ip address>    TCP/IP address from which connections will be accepted, defaults to INADDR_ANY",
    "--amerxd_port    <portnumber>    TCP/IP port for accepting connections, defaults to /etc/services portnumber",
    "--hmerxd_port    <portnumber>    TCP/IP port for connecting to hmerxd, defaults to /etc/services portnumber",
    "--log            <pathname>      Output file for logging, defaults to /var/log/merxd.log",
    "--loglevel       [debug|normal]  Initial logging level. Default is normal",
    "--pidfile        <pathname>      Output file for writing process pid for use with init scripts",
    "--config         <pathname>      Configuration file, defaults to /etc/merxd.conf",
    "--daemon         [y|n]           If y, run as an autonomous background process. Default is y",
};

// Compares whole names, so "--log" is not taken for "--loglevel", and the form "--log=path" is not
// found.
const OptionRow* findOption(const char* arg) {
    for (const OptionRow& row : kOptions)
        if (std::strcmp(row.name, arg) == 0) return &row;
    return nullptr;
}

}  // namespace

void printUsage(FILE* err) {
    std::fprintf(err, "usage:   %s [options]\noptions:\n", kProgramName);
    for (const char* line : kUsageLines) std::fprintf(err, "\t%s\n", line);
}

// Bad options do not stop the reading, so one run reports several mistakes. With "--loglevel loud
// --bogus x", the level is refused, then --bogus is reported, then the stray x is reported and
// ends the loop. Options handled before a mistake have already changed `out`, which matters only
// if a caller uses it after Usage.
OptionsOutcome readOptions(int argc, const char* const* argv, StartOptions& out, FILE* err) {
    bool valid = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            // A stray word ends the reading: it and everything after it are reported.
            for (int j = i; j < argc; ++j) std::fprintf(err, "Unrecognized argument: %s\n", argv[j]);
            return OptionsOutcome::Usage;
        }
        const OptionRow* row = findOption(arg);
        if (row != nullptr && row->apply == nullptr) return OptionsOutcome::Usage;  // --help
        // A known option that comes last without its value gets the same message as an unknown
        // one; the bound also keeps argv[++i] below from running past the arguments.
        if (row == nullptr || (row->takesValue && i + 1 >= argc)) {
            std::fprintf(err, "Unrecognized argument: %s\n", arg);
            valid = false;
            continue;
        }
        // The next argument is the value whatever it looks like: "--log --help" sets the log path
        // to "--help".
        if (!row->apply(out, argv[++i], err)) valid = false;
    }
    return valid ? OptionsOutcome::Run : OptionsOutcome::Usage;
}

}  // namespace amerxd
