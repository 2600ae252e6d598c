// Command-line reading of amerxd: outcomes, complaints and the exact usage text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

namespace {

// What one reading leaves behind: the outcome, the options filled in so far and the complaints
// written to the error stream.
struct Parsed {
    amerxd::OptionsOutcome outcome;
    amerxd::StartOptions options;
    std::string err;
};

// Runs readOptions on the given arguments and captures its complaints through a temporary file, so
// that tests can compare them as text.
Parsed parse(std::vector<const char*> args) {
    // The program name takes the place of argv[0]; callers pass only what follows it.
    args.insert(args.begin(), "amerxd");
    Parsed p;
    FILE* err = tmpfile();
    p.outcome = amerxd::readOptions(static_cast<int>(args.size()), args.data(), p.options, err);
    // A stream that was just written has to be repositioned before it may be read.
    rewind(err);
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, err);
    p.err.assign(buf, n);
    fclose(err);
    return p;
}

// Settings stay empty unless an option supplies one, so an entry there means that the command line
// gave it.
TEST(AmerxdOptions, Defaults) {
    Parsed p = parse({});
    EXPECT_EQ(p.outcome, amerxd::OptionsOutcome::Run);
    EXPECT_TRUE(p.options.daemon);
    EXPECT_EQ(p.options.logPath, "/var/log/merxd.log");
    EXPECT_EQ(p.options.logLevel, 5);
    EXPECT_FALSE(p.options.haveServerIp);
    EXPECT_TRUE(p.options.pidFile.empty());
    EXPECT_TRUE(p.options.settings.empty());
    EXPECT_EQ(p.err, "");
}

// Ports and the configuration path are not fields of their own: they land in settings as name and
// text pairs, in command-line order, with --config stored under merxd_conf.
TEST(AmerxdOptions, EveryOptionTakesEffect) {
    Parsed p = parse({"--daemon", "n", "--serverip", "127.0.0.1", "--hmerxd_port", "6000", "--amerxd_port", "6001",
                      "--log", "/tmp/l", "--loglevel", "debug", "--pidfile", "/tmp/p", "--config", "/tmp/c"});
    ASSERT_EQ(p.outcome, amerxd::OptionsOutcome::Run);
    EXPECT_FALSE(p.options.daemon);
    EXPECT_EQ(p.options.serverIp, "127.0.0.1");
    EXPECT_EQ(p.options.logPath, "/tmp/l");
    // "debug" gives 7, against the 5 that stands when no level is given.
    EXPECT_EQ(p.options.logLevel, 7);
    EXPECT_EQ(p.options.pidFile, "/tmp/p");
    std::vector<std::pair<std::string, std::string>> settings = {
        {"hmerxd_port", "6000"}, {"amerxd_port", "6001"}, {"merxd_conf", "/tmp/c"}};
    EXPECT_EQ(p.options.settings, settings);
}

// "yes" counts as y by its first letter; "x" and the empty value both turn the daemon mode off.
TEST(AmerxdOptions, DaemonValueFirstCharacter) {
    EXPECT_TRUE(parse({"--daemon", "yes"}).options.daemon);
    EXPECT_FALSE(parse({"--daemon", "x"}).options.daemon);
    EXPECT_FALSE(parse({"--daemon", ""}).options.daemon);
}

struct BadCase {
    std::vector<const char*> args;
    const char* err;
};

// A bad option does not end the reading: "loud" and "--nope" are both reported, and the valid
// "--daemon n" after "--bogus" draws no complaint. A bare word does end it, and everything from
// there on is listed, even a valid option. An option that lacks its value is reported as
// unrecognized, while --help leads to the usage silently.
TEST(AmerxdOptions, InvalidCommandLinesLeadToUsage) {
    const BadCase cases[] = {
        {{"--help"}, ""},
        {{"--log"}, "Unrecognized argument: --log\n"},
        {{"--bogus", "--daemon", "n"}, "Unrecognized argument: --bogus\n"},
        {{"--loglevel", "loud", "--nope"}, "Unrecognized loglevel: loud\nUnrecognized argument: --nope\n"},
        {{"word", "--daemon", "n"},
         "Unrecognized argument: word\nUnrecognized argument: --daemon\nUnrecognized argument: n\n"},
        {{"-"}, "Unrecognized argument: -\n"},
    };
    for (const BadCase& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, amerxd::OptionsOutcome::Usage) << c.args[0];
        // Compared whole, so the order of the complaints and each newline count too.
        EXPECT_EQ(p.err, c.err) << c.args[0];
    }
}

TEST(AmerxdOptions, UsageText) {
    FILE* f = tmpfile();
    amerxd::printUsage(f);
    rewind(f);
    char buf[4096];
    // The fread is an argument of the constructor, so it has filled buf before the constructor
    // copies from it.
    std::string text(buf, fread(buf, 1, sizeof buf, f));
    fclose(f);
    // Tabs, padding and line ends are all compared, so a change to an option's help has to be made
    // here as well.
    EXPECT_EQ(text, "usage:   amerxd [options]\noptions:\n"
                    "\t--serverip       <ip address>    TCP/IP address from which connections will be accepted, "
                    "defaults to INADDR_ANY\n"
                    "\t--amerxd_port    <portnumber>    TCP/IP port for accepting connections, defaults to "
                    "/etc/services portnumber\n"
                    "\t--hmerxd_port    <portnumber>    TCP/IP port for connecting to hmerxd, defaults to "
                    "/etc/services portnumber\n"
                    "\t--log            <pathname>      Output file for logging, defaults to /var/log/merxd.log\n"
                    "\t--loglevel       [debug|normal]  Initial logging level. Default is normal\n"
                    "\t--pidfile        <pathname>      Output file for writing process pid for use with init scripts\n"
                    "\t--config         <pathname>      Configuration file, defaults to /etc/merxd.conf\n"
                    "\t--daemon         [y|n]           If y, run as an autonomous background process. Default is y\n");
}

}  // namespace
