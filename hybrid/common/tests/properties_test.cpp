// Settings: line parsing as a table, file reading, typed access, the defaults and the XML dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "merx_properties.h"
#include "properties.h"

namespace {

// Single lines are parsed from a table, then whole files are written to a temporary path and read
// into a Properties object, which is checked by get, getInt, its generation number and its XML
// dump. Reading a file merges it into what is already set, and later values replace earlier ones.
// The last test checks the built-in defaults, which depend on an environment variable and on the
// machine's services table.
TEST(HybridProperties, LineParsing) {
    struct Case {
        const char* line;
        bool setting;
        const char* key;
        const char* value;
    } cases[] = {
        {"a=b", true, "a", "b"},
        {"  key  =  some value  ", true, "key", "some value"},
        {"url=http://h/?x=1", true, "url", "http://h/?x=1"},
        {"empty=", true, "empty", ""},
        {"=value", true, "", "value"},
        {"tab\t=\tv\r", true, "tab\t", "\tv\r"},
        {"no setting here", false, "", ""},
        {"", false, "", ""},
        {"#key=value", false, "", ""},
        {"   # comment = x", false, "", ""},
        {"k#=v", true, "k#", "v"},
    };
    for (const Case& c : cases) {
        std::string key, value;
        EXPECT_EQ(parsePropertyLine(c.line, key, value), c.setting) << c.line;
        if (c.setting) {
            EXPECT_EQ(key, c.key) << c.line;
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

class HybridPropertiesFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/hybrid-props-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Just the name is needed: write and read both open the file by its path.
        close(fd);
        path = name;
    }
    void TearDown() override { std::remove(path.c_str()); }
    // Opening truncates the file, so each call replaces the whole content. The temporary stream
    // closes at the end of the statement, so the text is there for the next read.
    void write(const std::string& text) { std::ofstream(path) << text; }

    std::string path;
};

TEST_F(HybridPropertiesFile, LaterLinesWinAndRereadsOnlyAddOrReplace) {
    Properties p;
    p.set("kept", "default");
    write("a=1\nb = 2\n#a=3\na=4\n");
    p.read(path);
    EXPECT_EQ(p.get("a"), "4");
    EXPECT_EQ(p.get("b"), "2");
    EXPECT_EQ(p.get("kept"), "default");
    // The last line has no newline and must still count. Key a is gone from the file but keeps its
    // value, because reading removes nothing.
    write("b=5");
    p.read(path);
    EXPECT_EQ(p.get("a"), "4");
    EXPECT_EQ(p.get("b"), "5");
}

// A reader that keeps a value until the generation moves must see every way a value can change.
TEST_F(HybridPropertiesFile, EveryChangeMovesTheGeneration) {
    Properties p;
    write("merxd_receive_timeout=3\n");
    uint64_t seen = p.generation();
    std::string value;
    p.get("absent");
    p.getInt("absent");
    p.lookup("absent", value);
    EXPECT_EQ(p.generation(), seen) << "reading changed nothing";
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"set", [&] { p.set("merxd_receive_timeout", "4"); }},
        {"setInt", [&] { p.setInt("merxd_receive_timeout", 5); }},
        {"read", [&] { p.read(path); }},
    };
    // The order matters for the final check: read comes last, so the file's 3 replaces the 5 from
    // setInt. Updating seen after each step proves that each change moves the generation by
    // itself.
    for (const auto& [name, change] : changes) {
        change();
        EXPECT_NE(p.generation(), seen) << name;
        seen = p.generation();
    }
    EXPECT_EQ(p.getInt("merxd_receive_timeout"), 3);
}

TEST_F(HybridPropertiesFile, AnOverlongLineEndsTheReading) {
    // The long line ends the reading without an exception: a and b stay, while c and the valid d
    // after it are not taken.
    write("a=1\nb=2\nc=" + std::string(2000, 'x') + "\nd=4\n");
    Properties p;
    p.read(path);
    EXPECT_EQ(p.get("a"), "1");
    EXPECT_EQ(p.get("b"), "2");
    std::ostringstream dump;
    // The dump shows that no other key exists. Asking for one with getInt would add it with an
    // empty value.
    p.dumpXml(dump);
    EXPECT_EQ(dump.str(), "<property name='a' value='1' />\n<property name='b' value='2' />\n");

    // "x=" is two characters, so the line is exactly PROPERTY_LINE_MAX long. Finding z shows that
    // the reading went on past it.
    write("x=" + std::string(PROPERTY_LINE_MAX - 2, 'y') + "\nz=1\n");  // exactly the longest line
    p.read(path);
    EXPECT_EQ(p.get("z"), "1");
}

TEST_F(HybridPropertiesFile, MissingFileThrowsAndChangesNothing) {
    Properties p;
    p.set("a", "1");
    try {
        p.read("/nonexistent/merxd.conf");
        // Reached only if read did not throw.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Can't open properties file: /nonexistent/merxd.conf");
    }
    EXPECT_EQ(p.get("a"), "1");
}

TEST(HybridProperties, IntegerAccess) {
    Properties p;
    EXPECT_EQ(p.getInt("absent"), 0);
    p.set("digits", "42abc");
    p.set("letters", "abc42");
    p.set("spaced", "  -7");
    // The leading number counts and the rest is ignored, so "42abc" gives 42. Text that starts
    // with a letter gives 0, the same as an absent key.
    EXPECT_EQ(p.getInt("digits"), 42);
    EXPECT_EQ(p.getInt("letters"), 0);
    EXPECT_EQ(p.getInt("spaced"), -7);
    p.setInt("terminate_signal", 15);
    EXPECT_EQ(p.get("terminate_signal"), "15");
    p.setInt("negative", -3);
    EXPECT_EQ(p.get("negative"), "-3");
    std::ostringstream dump;
    p.dumpXml(dump);
    // The first getInt left an empty entry behind, which the dump now lists.
    EXPECT_NE(dump.str().find("<property name='absent' value='' />\n"), std::string::npos);
}

// The port a services entry gives, or the fallback on a machine without one.
std::string servicePort(const char* name, int fallback) {
    servent* entry = getservbyname(name, "tcp");
    // The entry holds the port in network byte order inside an int, so it is narrowed to 16 bits
    // and then converted.
    return std::to_string(entry ? ntohs(static_cast<uint16_t>(entry->s_port)) : fallback);
}

TEST(HybridProperties, DefaultsAndTheirDump) {
    // The role is chosen when the object is built, so the variable must be cleared before that: HC
    // without it, AC with it.
    unsetenv("MERX_HYBRID_INTERNAL_CHILD_PID");
    Merx_Properties p;
    std::ostringstream dump;
    p.dumpXml(dump);
    // Entries come out in key order. A new default needs its line at the sorted place, not at the
    // end.
    EXPECT_EQ(dump.str(), std::string("<property name='ae_tar_command' value='/bin/tar xf -' />\n") +
                              "<property name='amerxd_port' value='" + servicePort("amerxd", 55001) + "' />\n" +
                              "<property name='amerxd_use_numa' value='true' />\n"
                              "<property name='child_rlimit_core' value='0' />\n"
                              "<property name='he_tar_command' value='/bin/tar cf -' />\n" +
                              "<property name='hmerxd_port' value='" + servicePort("hmerxd", 55000) + "' />\n" +
                              "<property name='merx_role' value='HC' />\n"
                              "<property name='merxd_conf' value='/etc/merxd.conf' />\n"
                              "<property name='merxd_kill_timeout' value='5' />\n"
                              "<property name='merxd_receive_timeout' value='15' />\n");
    setenv("MERX_HYBRID_INTERNAL_CHILD_PID", "1", 1);
    Merx_Properties child;
    EXPECT_EQ(child.get("merx_role"), "AC");
    unsetenv("MERX_HYBRID_INTERNAL_CHILD_PID");
    // This reads the process-wide settings, so it holds only while tests that change the time-out
    // put it back.
    EXPECT_EQ(merxProperties().getInt("merxd_receive_timeout"), 15);
}

}  // namespace
