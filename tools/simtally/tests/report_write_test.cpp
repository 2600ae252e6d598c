// Reports that cannot be written completely: simtally run under a file-size limit, and on a full
// file system. Each report is written under a temporary name and replaces the earlier one only
// once complete; the end line comes after the lines naming the reports that could not be.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>

#include "harness.h"
#include "program.h"
#include "stand_in_run.h"

using namespace simtally_test;

namespace {

constexpr char kStream[] = "HEADER 0\n"
                           "CONFIG 0 cpus=1 mem_size=1024 clock_freq=1000 disk_lat=3 cpi=1.5 l1d=128 l1i=64\n"
                           "INST 0 cycle=100 ea=0x100 pa=0x100 flags=1\n"
                           "FOOTER 0\n";

struct LimitedRun {
    norda::testing::RunResult result;
    ControlDump control;
    std::map<std::string, std::string> reports;
};

// simtally -C -d against the stand-in, every file it writes limited to `limit` bytes.
LimitedRun runLimited(const std::string& limit) {
    TempDir dir;
    StandIn standIn(dir, kStream);
    EXPECT_TRUE(standIn.waitFor("ready"));
    std::vector<std::string> argv{norda::testing::testingDir() + "/simtally/limit-file-size", limit};
    for (const auto& arg : norda::testing::programCommand("simtally", {"-C", "-d", "-p", standIn.pidText()}))
        argv.push_back(arg);
    LimitedRun run;
    run.result = norda::testing::runCommand(argv, inDir(dir.path()));
    run.control = standIn.finish();
    for (const char* name : kReportNames)
        if (fileExists(dir.file(name))) run.reports[name] = readFile(dir.file(name));
    return run;
}

std::string failureLine(const std::string& name, const char* error = "File too large") {
    return "ERROR: Unable to write simtally output file '" + name + "': " + error + "\n";
}

constexpr char kEndLines[] = "READER: Emitter #0 exiting\nReader simtally Terminated\n";

TEST(SimtallyReportWrite, ReportsCutShortEndWith255NamingEachFile) {
    // 150 bytes hold the cache report of this run, but not the processor, vector-core or profile report.
    auto run = runLimited("150");
    ASSERT_TRUE(run.result.exited) << run.result.err;
    EXPECT_EQ(run.result.exitCode, 255) << run.result.err;
    const std::string& err = run.result.err;
    EXPECT_TRUE(err.ends_with(failureLine("simtally_ppc.out") + failureLine("simtally_iprof.out") +
                              failureLine("simtally_zelq.out") + kEndLines))
        << err;
    EXPECT_FALSE(has(err, "simtally_cache.out")) << err;
    // The reports cut short stay as the start made them; the one that fitted is in place.
    EXPECT_EQ(run.reports["simtally_ppc.out"], "");
    EXPECT_EQ(run.reports["simtally_zelq.out"], "");
    EXPECT_EQ(run.reports["simtally_iprof.out"], "");
    EXPECT_EQ(run.reports["simtally_cache.out"].rfind("Cache line misses by cache:\n", 0), 0u);
    expectSlotGivenBack(run.control);
    EXPECT_EQ(run.control.at("slot0.read"), 3u);
}

TEST(SimtallyReportWrite, RoomForEveryReportEndsWithZero) {
    auto run = runLimited("1000000");
    ASSERT_TRUE(run.result.exited) << run.result.err;
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_FALSE(has(run.result.err, "ERROR")) << run.result.err;
    EXPECT_TRUE(run.result.err.ends_with(kEndLines)) << run.result.err;
    expectSlotGivenBack(run.control);
}

// A small file system of its own on a directory, seen by this test process and the programs it
// starts only (a private mount namespace), unmounted at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mkdir(dir.c_str(), 0755) != 0 || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0)
            error_ = errno;
    }
    ~SmallFileSystem() { ::umount2(dir_.c_str(), MNT_DETACH); }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    int error() const { return error_; }

private:
    std::string dir_;
    int error_ = 0;
};

// Writes `path` until the file system has no room left; the errno that stopped it.
int fillUp(const std::string& path) {
    norda::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return errno;
    const std::string block(4096, 'f');
    for (;;) {
        ssize_t n = ::write(fd.get(), block.data(), block.size());
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
    }
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SimtallyReportWrite, FullFileSystemKeepsTheEarlierReports) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system of the test's own needs root";
    TempDir dir;
    const std::string full = dir.file("full");
    SmallFileSystem fileSystem(full);
    if (fileSystem.error() == EPERM) GTEST_SKIP() << "no mount namespace may be made here";
    ASSERT_EQ(fileSystem.error(), 0) << std::strerror(fileSystem.error());
    std::vector<std::string> expectedNames{"filler"};
    for (const char* name : kReportNames) {
        writeFile(full + "/" + name, std::string("earlier ") + name + "\n\x01\xff");
        expectedNames.push_back(name);
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    ASSERT_EQ(fillUp(full + "/filler"), ENOSPC);

    StandIn standIn(dir, kStream);
    ASSERT_TRUE(standIn.waitFor("ready"));
    auto result = norda::testing::runProgram("simtally", {"-C", "-d", "-p", standIn.pidText()}, inDir(full));
    EXPECT_EQ(result.exitCode, 255) << result.err;
    const char* noSpace = std::strerror(ENOSPC);
    EXPECT_TRUE(result.err.ends_with(
        failureLine("simtally_ppc.out", noSpace) + failureLine("simtally_cache.out", noSpace) +
        failureLine("simtally_iprof.out", noSpace) + failureLine("simtally_zelq.out", noSpace) + kEndLines))
        << result.err;
    for (const char* name : kReportNames)
        EXPECT_EQ(readFile(full + "/" + name), std::string("earlier ") + name + "\n\x01\xff") << name;
    EXPECT_EQ(namesIn(full), expectedNames);  // no temporary left behind
    expectSlotGivenBack(standIn.finish());
}

}  // namespace
