// Working directories: names, handles, the directory operations and the "$AE_CWD" substitution.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ae_cwd_manager.h"

namespace fs = std::filesystem;

namespace {

class AmerxdCwd : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/amerxd-cwd-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        settings["ae_cwd_prefix"] = root + "/";
    }
    void TearDown() override { fs::remove_all(root); }

    amerxd::AeCwdManager manager{[this](const std::string& key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    }};
    std::map<std::string, std::string> settings;
    std::string root;
};

TEST_F(AmerxdCwd, BaseDirectoryNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"/scratch/ /", "/scratch/amerxd-tmp"},
        {"", "/amerxd-tmp"},
        {"/x\t\n", "/x/amerxd-tmp"},
        {"/a b", "/a b/amerxd-tmp"},
    };
    for (const auto& [prefix, base] : cases) {
        settings["ae_cwd_prefix"] = prefix;
        EXPECT_EQ(manager.aeCwdBase(), base) << prefix;
    }
    settings["ae_cwd_prefix"] = "/scratch";
    EXPECT_EQ(manager.hostCwdName(258, 812, "user1"), "/scratch/amerxd-tmp/user1-258-812");
    EXPECT_EQ(manager.hostCwdName(4294967295u, 18446744073709551615ull, "u"),
              "/scratch/amerxd-tmp/u-4294967295-18446744073709551615");
}

TEST_F(AmerxdCwd, UnsafeUserNamesAreRefused) {
    const char* bad[] = {"", ".", "..", "../x", "a/b", "a\nb", "tab\t", "\x7f"};
    for (const char* user : bad) {
        std::string out;
        errno = 0;
        EXPECT_FALSE(manager.checkedHostCwdName(1, 2, user, out)) << user;
        EXPECT_EQ(errno, EINVAL);
        uint32_t handle = 99;
        EXPECT_EQ(manager.create_ae_cwd(1, 2, user, 3, handle), -1);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(errno, EINVAL);
    }
    std::string out;
    EXPECT_TRUE(manager.checkedHostCwdName(1, 2, "..x", out));
    EXPECT_TRUE(manager.isUnderBase(out));
    EXPECT_FALSE(manager.isUnderBase(manager.aeCwdBase()));
    EXPECT_FALSE(manager.isUnderBase(manager.aeCwdBase() + "/../etc"));
    EXPECT_FALSE(manager.isUnderBase(root + "/amerxd-tmpx/a"));
}

TEST_F(AmerxdCwd, HandlesCountFromOneSkipInUseAndWrap) {
    uint32_t h = 0;
    ASSERT_EQ(manager.create_ae_cwd(258, 812, "user1", 515, h), 0);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(manager.pathOf(1), root + "/amerxd-tmp/user1-258-812/515-H_1");
    EXPECT_TRUE(fs::is_directory(manager.pathOf(1)));
    ASSERT_EQ(manager.create_ae_cwd(258, 812, "user1", 515, h), 0);
    EXPECT_EQ(h, 2u);

    manager.setHandleCounter(4294967294u);
    ASSERT_EQ(manager.create_ae_cwd(258, 812, "user1", 515, h), 0);
    EXPECT_EQ(h, 4294967295u);
    ASSERT_EQ(manager.create_ae_cwd(258, 812, "user1", 515, h), 0);
    EXPECT_EQ(h, 3u) << "0 is never issued; 1 and 2 are still in use";

    ASSERT_EQ(manager.releaseAeCwd(1), 0);
    EXPECT_FALSE(fs::exists(root + "/amerxd-tmp/user1-258-812/515-H_1"));
    EXPECT_FALSE(manager.handleInUse(1));
    manager.setHandleCounter(4294967295u);
    ASSERT_EQ(manager.create_ae_cwd(258, 812, "user1", 515, h), 0);
    EXPECT_EQ(h, 1u);
}

TEST_F(AmerxdCwd, CreationOnExistingPaths) {
    std::string dir = root + "/amerxd-tmp/u-1-2/7-H_1";
    fs::create_directories(dir);
    uint32_t h = 0;
    ASSERT_EQ(manager.create_ae_cwd(1, 2, "u", 7, h), 0);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(manager.pathOf(1), dir);

    errno = 0;
    EXPECT_EQ(manager.create_directory(dir, 0755), 0);
    EXPECT_EQ(errno, EEXIST);

    std::string file = root + "/amerxd-tmp/u-1-2/plain";
    std::ofstream(file) << "x";
    errno = 0;
    EXPECT_EQ(manager.create_directory(file + "/below", 0755), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(AmerxdCwd, RenameAfterThePid) {
    uint32_t h = 0;
    manager.setHandleCounter(6);
    ASSERT_EQ(manager.create_ae_cwd(258, 812, "user1", 515, h), 0);
    ASSERT_EQ(h, 7u);
    ASSERT_EQ(manager.rename_ae_cwd(7, 913), 0);
    EXPECT_EQ(manager.pathOf(7), root + "/amerxd-tmp/user1-258-812/515-913");
    EXPECT_TRUE(fs::is_directory(manager.pathOf(7)));
    // The child's wait finds the new name at once.
    EXPECT_EQ(manager.wait_for_rename_ae_cwd(7, 913), 0);
    errno = 0;
    EXPECT_EQ(manager.rename_ae_cwd(12345, 1), -1) << "a handle without a directory has no '-' to cut at";
    EXPECT_EQ(errno, -34966);
}

TEST_F(AmerxdCwd, SubstituteAeCwd) {
    std::string dir = root + "/amerxd-tmp/u-1-2/3-H_1";
    fs::create_directories(dir);
    uint32_t h = 0;
    ASSERT_EQ(manager.create_ae_cwd(1, 2, "u", 3, h), 0);
    const std::pair<const char*, std::string> cases[] = {
        {"$AE_CWD/out", dir + "/out"},
        {"x/$AE_CWD", "x" + dir},
        {"a$AE_CWD$AE_CWD", "a" + dir + dir},
        {"$AE_CWD", dir},
        {"$AE_CW", "$AE_CW"},
        {"$AE_CWDD", dir + "D"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        const char* out = manager.substituteAeCwd(h, text);
        EXPECT_EQ(std::string(out), expected) << text;
        if (out != text) std::free(const_cast<char*>(out));
    }
    const char* plain = "no placeholder";
    EXPECT_EQ(manager.substituteAeCwd(h, plain), plain);
}

TEST_F(AmerxdCwd, RemovalNeverLeavesTheTreeThroughALink) {
    std::string outside = root + "/outside";
    fs::create_directories(outside + "/keep");
    std::ofstream(outside + "/keep/file") << "precious";
    std::string tree = root + "/amerxd-tmp/u-1-2";
    fs::create_directories(tree + "/a/b");
    std::ofstream(tree + "/a/b/f") << "x";
    fs::create_directory_symlink(outside, tree + "/a/link");
    fs::create_symlink(outside + "/keep/file", tree + "/filelink");
    fs::create_symlink("/nonexistent", tree + "/dangling");

    EXPECT_EQ(manager.remove_directory(tree), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside + "/keep/file"));
}

TEST_F(AmerxdCwd, RemovalOfALinkAsTheTopRemovesOnlyTheLink) {
    std::string outside = root + "/outside";
    fs::create_directories(outside + "/inner");
    fs::create_directories(root + "/amerxd-tmp");
    std::string link = root + "/amerxd-tmp/u-1-2";
    fs::create_directory_symlink(outside, link);
    EXPECT_EQ(manager.remove_directory(link), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_directory(outside + "/inner"));
}

// Takes away what lets root read any directory, so that a child of the test sees permissions as an
// unprivileged daemon does.
void dropDirectoryOverride() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    syscall(SYS_capset, &header, data);
}

TEST_F(AmerxdCwd, UnreadableDirectoryIsLeftAndTheWalkGoesOn) {
    std::string tree = root + "/amerxd-tmp/u-1-2";
    fs::create_directories(tree + "/locked/inner");
    fs::create_directories(tree + "/open/inner");
    std::ofstream(tree + "/open/inner/f") << "x";
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dropDirectoryOverride();
        int probe = open((tree + "/locked").c_str(), O_RDONLY | O_DIRECTORY);
        if (probe >= 0) _exit(2);
        errno = 0;
        int rc = manager.remove_directory(tree);
        _exit(rc == -1 && errno == ENOTEMPTY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod((tree + "/locked").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "directory permissions cannot be made to bind here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the removal fails only at the parent, with ENOTEMPTY";
    EXPECT_TRUE(fs::is_directory(tree + "/locked/inner"));
    EXPECT_FALSE(fs::exists(tree + "/open"));
}

TEST_F(AmerxdCwd, RemovalEdgeCases) {
    EXPECT_EQ(manager.remove_directory(root + "/amerxd-tmp/missing"), 0);
    std::string outside = root + "/outside";
    fs::create_directories(outside);
    errno = 0;
    EXPECT_EQ(manager.remove_directory(outside), -1) << "nothing outside the tree is removed";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fs::is_directory(outside));
    std::string tree = root + "/amerxd-tmp/kept";
    fs::create_directories(tree + "/x");
    settings["ae_cwd_keep"] = "true";
    EXPECT_EQ(manager.remove_directory(tree), 0);
    EXPECT_TRUE(fs::is_directory(tree + "/x"));
    settings["ae_cwd_keep"] = "false";
    EXPECT_EQ(manager.remove_directory(tree), 0);
    EXPECT_FALSE(fs::exists(tree));
}

TEST_F(AmerxdCwd, HandleIsTakenOverOnlyBelowItsHostDirectoryAndByOneOwner) {
    uint32_t h = 0;
    ASSERT_EQ(manager.create_ae_cwd(2, 3, "root", 1, h), 0);
    const std::string hostDir = manager.hostCwdName(2, 3, "root");
    const struct {
        uint32_t handle;
        std::string hostDir;
        bool taken;
    } cases[] = {
        {h, manager.hostCwdName(2, 4, "root"), false},
        {h, hostDir + "/1", false},
        {h, hostDir.substr(0, hostDir.size() - 1), false},  // ".../root-2-" is not its directory
        {h + 1, hostDir, false},
        {h, hostDir, true},
        {h, hostDir, false},  // owned now
    };
    for (const auto& c : cases) EXPECT_EQ(manager.claimAeCwd(c.handle, c.hostDir), c.taken) << c.hostDir;

    manager.disownAeCwd(h);
    EXPECT_TRUE(fs::is_directory(manager.pathOf(h))) << "given back untouched";
    EXPECT_TRUE(manager.claimAeCwd(h, hostDir));
    ASSERT_EQ(manager.releaseAeCwd(h), 0);
    EXPECT_FALSE(manager.claimAeCwd(h, hostDir)) << "a released handle names no directory";
}

TEST_F(AmerxdCwd, ReleasingAnOwnedHandleFreesItsDirectoryItsNumberAndItsOwnership) {
    const std::string hostDir = manager.hostCwdName(2, 3, "root");
    uint32_t h = 0;
    ASSERT_EQ(manager.create_ae_cwd(2, 3, "root", 1, h), 0);
    ASSERT_TRUE(manager.claimAeCwd(h, hostDir));
    const std::string path = manager.pathOf(h);
    ASSERT_EQ(manager.releaseAeCwd(h), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(manager.handleInUse(h));

    // The number comes round again: its new directory starts without an owner.
    manager.setHandleCounter(h - 1);
    uint32_t again = 0;
    ASSERT_EQ(manager.create_ae_cwd(2, 3, "root", 1, again), 0);
    ASSERT_EQ(again, h);
    EXPECT_TRUE(fs::is_directory(manager.pathOf(again)));
    EXPECT_TRUE(manager.claimAeCwd(again, hostDir));
}

TEST_F(AmerxdCwd, OfLaunchesRacingForOneHandleExactlyOneTakesIt) {
    uint32_t h = 0;
    ASSERT_EQ(manager.create_ae_cwd(2, 3, "root", 1, h), 0);
    const std::string hostDir = manager.hostCwdName(2, 3, "root");
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::barrier sync(kThreads + 1);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();
                if (manager.claimAeCwd(h, hostDir)) ++winners;
                sync.arrive_and_wait();
            }
        });
    int badRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        winners = 0;
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        if (winners != 1) ++badRounds;
        manager.disownAeCwd(h);
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(badRounds, 0);
}

}  // namespace
