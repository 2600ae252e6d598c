// Complete-or-nothing replacement: the target changes only on commit, the temporary never
// outlives a failure, a dropped writer or a terminating signal.
#include "support/replacement_file.h"

#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using norda::ReplacementFile;

namespace {

class Replacement : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/norda-replace-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir_.c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        if (d) ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(Replacement, TargetChangesOnlyAtCommitWithTheGivenMode) {
    std::ofstream(path("out")) << "old";
    mode_t oldMask = ::umask(077);  // the mode is given through the descriptor, not narrowed
    ReplacementFile file;
    ASSERT_TRUE(file.open(path("out"), 0644));
    ::umask(oldMask);
    EXPECT_EQ(file.temporaryPath().rfind(dir_ + "/.out.", 0), 0u);
    ASSERT_TRUE(file.write("new "));
    std::fputs("contents", file.stream());
    EXPECT_EQ(contents(path("out")), "old");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("out")), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), Names{"out"});
}

TEST_F(Replacement, FailuresLeaveTheTargetAndNoTemporary) {
    std::ofstream(path("kept")) << "old";
    {  // dropped without commit
        ReplacementFile file;
        ASSERT_TRUE(file.open(path("kept")));
        file.write("new");
    }
    EXPECT_EQ(contents(path("kept")), "old");
    {  // rename fails: the target is a directory
        ASSERT_EQ(::mkdir(path("adir").c_str(), 0755), 0);
        ReplacementFile file;
        ASSERT_TRUE(file.open(path("adir")));
        file.write("x");
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(errno, EISDIR);
        EXPECT_TRUE(file.temporaryPath().empty());
    }
    {  // a failed write makes the commit fail with its error
        ReplacementFile file;
        ASSERT_TRUE(file.open(path("kept")));
        ::close(file.fd());  // the descriptor is gone under the writer
        EXPECT_FALSE(file.write("x"));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(contents(path("kept")), "old");
    EXPECT_EQ(entries(), (Names{"adir", "kept"}));

    ReplacementFile nowhere;
    EXPECT_FALSE(nowhere.open(path("no/such/dir/file")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(nowhere.commit());
}

TEST_F(Replacement, MovedWriterKeepsItsTemporary) {
    ReplacementFile first;
    ASSERT_TRUE(first.open(path("moved")));
    first.write("data");
    ReplacementFile second(std::move(first));
    first.discard();  // NOLINT(bugprone-use-after-move): the moved-from writer owns nothing
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(contents(path("moved")), "data");
}

namespace {

struct Signalled {
    int signal = 0;
    int exitCode = -1;
    std::string temporary;
    bool temporaryExisted = false;
};

// Starts the signal child on `target` (with dispositions reset to default, as a test must),
// reads the temporary's path, signals the child and collects how it ended.
Signalled signalChild(const std::string& target, int signo, const char* mode = "") {
    Signalled result;
    std::vector<std::string> command = norda::testing::programCommand("support_signal_child", {target, mode});
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return result;
    pid_t pid = ::fork();
    if (pid == 0) {
        norda::testing::resetSignalsForChild();
        ::signal(SIGHUP, SIG_DFL);
        struct rlimit noCore {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would dump core
        ::dup2(out[1], 1);
        ::dup2(in[0], 0);
        ::close(out[0]);
        ::close(in[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') result.temporary += c;
    result.temporaryExisted = !result.temporary.empty() && ::access(result.temporary.c_str(), F_OK) == 0;
    ::kill(pid, signo);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    ::close(in[1]);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace

TEST_F(Replacement, TerminatingSignalsRemoveTheTemporaryAndStillEndTheProcess) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signo));
        Signalled r = signalChild(path("target"), signo);
        EXPECT_TRUE(r.temporaryExisted);
        EXPECT_EQ(r.signal, signo);
        EXPECT_EQ(entries(), Names{});
    }
}

TEST_F(Replacement, OwnHandlerRemovesThroughTheRegistryAndForkedChildrenLeaveItAlone) {
    Signalled own = signalChild(path("target"), SIGTERM, "own-handler");
    EXPECT_TRUE(own.temporaryExisted);
    EXPECT_EQ(own.exitCode, 42);
    EXPECT_EQ(entries(), Names{});

    // The child killed inside signal_child shares the registry; the temporary must survive it.
    Signalled forked = signalChild(path("target"), SIGTERM, "fork");
    EXPECT_TRUE(forked.temporaryExisted);
    EXPECT_EQ(forked.signal, SIGTERM);
    EXPECT_EQ(entries(), Names{});
}
