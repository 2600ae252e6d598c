// Complete-or-nothing replacement: the target changes only on commit, the temporary never
// outlives a failure, a dropped writer or a terminating signal.
#include "support/replacement_file.h"

#include "support/file_io.h"
#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using norda::ReplacementFile;
using norda::ReplacementOptions;
using norda::ReplacementStep;

namespace {

// Drives ReplacementFile on real files in a fresh directory for each test and judges it by what
// that directory holds afterwards: contents, modes, links and the sorted list of names. A scenario
// opens a writer, writes, then commits, drops or breaks it, and several repeat this with unnamed
// and named temporaries. The signal tests run a separate program through signalChild, which waits
// for the temporary's path on a pipe before it sends the signal, so the directory can be inspected
// once that process is gone.
class Replacement : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen characters over the X's in place.
        char templ[] = "/tmp/norda-replace-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The result of the read is ignored, so a target that does not exist yet is expected to
    // compare as an empty string.
    static std::string contents(const std::string& path) {
        std::string bytes;
        norda::readWholeFile(path, SIZE_MAX, bytes);
        return bytes;
    }
    // Names starting with a dot are kept, since that is how a leftover named temporary shows up.
    // Sorting is needed because readdir promises no order. A directory that cannot be opened gives
    // an empty list, the same as an empty one.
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

// The options of a temporary that has a name from the start (as where O_TMPFILE is missing).
ReplacementOptions named(ReplacementOptions options = {}) {
    // The options came in by value, so a caller's own set keeps its setting and can still be used
    // for the unnamed case.
    options.unnamedTemporary = false;
    return options;
}

}  // namespace

TEST_F(Replacement, TargetChangesOnlyAtCommitWithTheGivenMode) {
    // This directory's file system makes unnamed temporaries; the named ones serve elsewhere.
    for (bool unnamed : {true, false}) {
        // The cast gives both elements the type const char*; a bare nullptr beside a string
        // literal would leave the loop's list without a common type.
        for (const char* earlier : {"old", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (earlier ? " over a file" : " new"));
            ::unlink(path("out").c_str());
            if (earlier != nullptr) std::ofstream(path("out")) << earlier;
            const Names before = entries();
            ReplacementOptions options = unnamed ? ReplacementOptions{} : named();
            options.mode = 0644;
            // With this mask a mode given only at creation would come out as 0644 & ~077 = 0600,
            // which the check after the commit would catch.
            mode_t oldMask = ::umask(077);  // the mode is given through the descriptor, not narrowed
            ReplacementFile file;
            ASSERT_TRUE(file.open(path("out"), options));
            ::umask(oldMask);
            if (unnamed) {
                EXPECT_EQ(file.temporaryPath(), "");
                EXPECT_EQ(entries(), before);  // nothing that a SIGKILL could leave
            } else {
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test.
                EXPECT_EQ(file.temporaryPath().rfind(dir_ + "/.out.", 0), 0u);
                EXPECT_EQ(entries().size(), before.size() + 1);
            }
            ASSERT_TRUE(file.write("new "));
            // The second half goes through the stdio stream after write() took the first. Finding
            // "new contents" afterwards shows that the two routes keep their order and that commit
            // flushes the stream.
            std::fputs("contents", file.stream());
            EXPECT_EQ(contents(path("out")), earlier ? earlier : "");
            ASSERT_TRUE(file.commit());
            EXPECT_EQ(contents(path("out")), "new contents");
            struct stat st {};
            ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            // An unnamed file has to be given a name to appear here; a count of 2 would mean that
            // a temporary name was still attached to it.
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(entries(), Names{"out"});
        }
    }
}

TEST_F(Replacement, UnnamedTemporaryWrittenThroughItsDescriptorAlone) {
    // Without a stream: written, synced and put in place through the descriptor alone.
    std::ofstream(path("out")) << "old";
    ReplacementFile file;
    ASSERT_TRUE(file.open(path("out")));
    ASSERT_EQ(file.temporaryPath(), "");
    struct stat st {};
    ASSERT_EQ(::fstat(file.fd(), &st), 0);
    // No directory entry refers to the file yet, so it would vanish with its last descriptor.
    EXPECT_EQ(st.st_nlink, 0u);
    ASSERT_TRUE(file.write("by descriptor"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("out")), "by descriptor");
    EXPECT_EQ(entries(), Names{"out"});
}

TEST_F(Replacement, FailuresLeaveTheTargetAndNoTemporary) {
    std::ofstream(path("kept")) << "old";
    {  // dropped without commit
        ReplacementFile file;
        ASSERT_TRUE(file.open(path("kept")));
        // Leaving the scope runs the destructor with no commit, which has to throw the temporary
        // away.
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
        // Looked at only after the commit, so the error of the earlier write has to be what the
        // failed commit reports.
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(contents(path("kept")), "old");
    EXPECT_EQ(entries(), (Names{"adir", "kept"}));

    ReplacementFile nowhere;
    EXPECT_FALSE(nowhere.open(path("no/such/dir/file")));
    EXPECT_EQ(errno, ENOENT);
    // A writer whose open failed holds nothing to put in place, and its commit must say so rather
    // than succeed.
    EXPECT_FALSE(nowhere.commit());
}

TEST_F(Replacement, BoundedTemporaryNameServesTheLongestFileName) {
    // Common Linux file systems take names of up to 255 bytes. A temporary named with a dot, the
    // whole name and a 7 byte suffix would need 263, so open fails when the name part is not
    // bounded, even with the default options.
    const std::string longest(255, 'n');
    ReplacementFile unbounded;
    EXPECT_FALSE(unbounded.open(path(longest)));
    EXPECT_EQ(errno, ENAMETOOLONG);

    ReplacementOptions options;
    options.nameBytes = 64;
    ReplacementFile unnamed;
    ASSERT_TRUE(unnamed.open(path(longest), options));
    ASSERT_TRUE(unnamed.write("unnamed"));
    ASSERT_TRUE(unnamed.commit());
    EXPECT_EQ(contents(path(longest)), "unnamed");

    ReplacementFile file;
    ASSERT_TRUE(file.open(path(longest), named(options)));
    // The slash, the dot and 64 name bytes make up the 66 skipped here. The random tail is taken
    // from the path itself, so this line checks only what precedes it.
    EXPECT_EQ(file.temporaryPath(),
              dir_ + "/." + longest.substr(0, 64) + file.temporaryPath().substr(dir_.size() + 66));
    // The last 7 bytes are a dot and six random characters; together with the dot in front and 64
    // name bytes the temporary's name is 72 bytes, well under 255.
    EXPECT_EQ(file.temporaryPath().size(), dir_.size() + 1 + 1 + 64 + 7);
    ASSERT_TRUE(file.write("long"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path(longest)), "long");
    EXPECT_EQ(entries(), Names{longest});
}

TEST_F(Replacement, FollowingLinksReplacesWhatTheyNameAndKeepsTheLinks) {
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    std::ofstream(path("sub/real")) << "old";
    // A relative link target is resolved from the directory that holds the link, not from the
    // working directory of the test.
    ASSERT_EQ(::symlink("sub/real", path("relative").c_str()), 0);
    ASSERT_EQ(::symlink(path("relative").c_str(), path("absolute").c_str()), 0);  // a chain of two
    ASSERT_EQ(::symlink("sub/made", path("dangling").c_str()), 0);
    struct Case {
        const char* given;
        const char* replaced;
    };
    ReplacementOptions follow;
    follow.followLinks = true;
    // The order matters: the first two cases write the same file, so sub/real ends up holding
    // "absolute", which the last check of this test relies on. The third creates sub/made through
    // a link that pointed at nothing.
    for (Case c : {Case{"relative", "sub/real"}, Case{"absolute", "sub/real"}, Case{"dangling", "sub/made"}}) {
        SCOPED_TRACE(c.given);
        ReplacementFile file;
        ASSERT_TRUE(file.open(path(c.given), named(follow)));
        // The temporary must sit beside the file finally replaced, not beside the link, because
        // rename cannot cross file systems.
        EXPECT_EQ(file.temporaryPath().rfind(path("sub/."), 0), 0u);
        ASSERT_TRUE(file.write(c.given));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(contents(path(c.replaced)), c.given);
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and report a regular file even if
        // the link were intact.
        ASSERT_EQ(::lstat(path(c.given).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // Without the option the link itself is replaced by a file, as before.
    ReplacementFile plain;
    ASSERT_TRUE(plain.open(path("relative")));
    // Nothing was written, so an empty regular file takes the link's place while the file it
    // pointed to keeps its contents.
    ASSERT_TRUE(plain.commit());
    struct stat st {};
    ASSERT_EQ(::lstat(path("relative").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(contents(path("sub/real")), "absolute");
}

// Each case runs with an unnamed and a named temporary, and both must report the same step and the
// same errno.
TEST_F(Replacement, FailedStepIsNamed) {
    // The link names itself, so following it ends in ELOOP before any temporary is created.
    ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
    ASSERT_EQ(::mkdir(path("adir").c_str(), 0755), 0);
    ReplacementOptions follow;
    follow.followLinks = true;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    struct Case {
        const char* name;
        std::string target;
        // What breaks the replacement once open (or nothing: open itself fails).
        void (*breakIt)(ReplacementFile&, int pipeEnd);
        ReplacementStep step;
        int error;
    };
    const Case cases[] = {
        {"link loop", path("loop"), nullptr, ReplacementStep::Resolve, ELOOP},
        {"no directory", path("none/out"), nullptr, ReplacementStep::Create, ENOENT},
        {"mode on a lost descriptor", path("out"),
         [](ReplacementFile& f, int) {
             ::close(f.fd());
             EXPECT_FALSE(f.setMode(0755));
         },
         ReplacementStep::Mode, EBADF},
        {"write", path("out"),
         [](ReplacementFile& f, int) {
             ::close(f.fd());
             EXPECT_FALSE(f.write("x"));
         },
         ReplacementStep::Write, EBADF},
        // A pipe cannot be synced: the descriptor is made one under the writer.
        {"sync", path("out"), [](ReplacementFile& f, int pipeEnd) { ::dup2(pipeEnd, f.fd()); }, ReplacementStep::Sync,
         EINVAL},
        {"rename", path("adir"), [](ReplacementFile&, int) {}, ReplacementStep::Rename, EISDIR},
    };
    for (const Case& c : cases) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed" : ", named"));
            ReplacementFile file;
            bool opened = file.open(c.target, unnamed ? follow : named(follow));
            if (c.breakIt == nullptr) {
                EXPECT_FALSE(opened);
            } else {
                ASSERT_TRUE(opened);
                EXPECT_EQ(file.failedStep(), ReplacementStep::None);
                // The sync case duplicates the pipe end over the writer's descriptor, so the
                // writer closes only its duplicate and the same pipe serves the next round.
                c.breakIt(file, pipeFds[1]);
                // In the mode case setMode is the failing call, so there is no commit that could
                // overwrite its step or errno.
                if (c.step != ReplacementStep::Mode) {
                    EXPECT_FALSE(file.commit());
                }
            }
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(file.failedStep(), c.step);
        }
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The link and the directory are still there, and the absence of "out" shows that none of the
    // failed replacements created their target.
    EXPECT_EQ(entries(), (Names{"adir", "loop"}));
}

TEST_F(Replacement, ModeLeftUnsetKeepsTheTemporaryPrivateUntilGiven) {
    // On the second round the target already exists with mode 0751, yet the new temporary must
    // start at 0600 again, so the mode is not taken over from the file being replaced.
    for (const ReplacementOptions& options : {ReplacementOptions{}, named()}) {
        ReplacementFile file;
        ASSERT_TRUE(file.open(path("out"), options));
        struct stat st {};
        ASSERT_EQ(::fstat(file.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_TRUE(file.setMode(0751));
        ASSERT_TRUE(file.commit());
        ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
    }
}

TEST_F(Replacement, MovedWriterKeepsItsTemporary) {
    ReplacementFile first;
    ASSERT_TRUE(first.open(path("moved")));
    first.write("data");
    // Ownership passes once by move construction and once by move assignment, and the bytes
    // written through the first writer must be committed by the third.
    ReplacementFile second(std::move(first));
    first.discard();  // NOLINT(bugprone-use-after-move): the moved-from writer owns nothing
    ReplacementFile third;
    third = std::move(second);
    ASSERT_TRUE(third.commit());
    EXPECT_EQ(contents(path("moved")), "data");
}

namespace {

// A signal of 0 and an exit code of -1 mean that the child did not end that way; at most one of
// the two is set. Both keep these values if the pipes could not be made.
struct Signalled {
    int signal = 0;
    int exitCode = -1;
    std::string temporary;
    bool temporaryExisted = false;
};

// Starts the signal child on `target` (with dispositions reset to default, as a test must),
// reads the temporary's path, signals the child and collects how it ended.
Signalled signalChild(const std::string& target, int signo, const char* mode = "", const char* kind = "named") {
    Signalled result;
    std::vector<std::string> command = norda::testing::programCommand("support_signal_child", {target, mode, kind});
    std::vector<char*> argv;
    // These pointers lead into the strings of the command, which therefore must stay unchanged
    // until the child has called execv.
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // One pipe brings the path back from the child, the other only keeps it waiting. Its write end
    // must stay open until the signal is sent, or the child could reach end of input and exit by
    // itself first.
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
    // The child prints its line after the temporary is open and written, so the newline also marks
    // the moment from which a signal can be sent. A child that fails earlier ends the loop through
    // end of input and leaves the path empty or cut short.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') result.temporary += c;
    // Must come before the kill, after which a named temporary is expected to be gone.
    result.temporaryExisted = !result.temporary.empty() && ::access(result.temporary.c_str(), F_OK) == 0;
    ::kill(pid, signo);
    ::close(in[1]);  // a child that outlives the signal ends at the end of its input
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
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
        // The process must die of the signal itself, so that its parent sees the true cause, and
        // not exit normally after the cleanup.
        EXPECT_EQ(r.signal, signo);
        EXPECT_EQ(entries(), Names{});
    }
}

// SIGKILL cannot be caught, so no cleanup code runs; the kernel frees a file without a name when
// its last descriptor closes.
TEST_F(Replacement, UnnamedTemporaryLeavesNothingEvenAfterSigkill) {
    std::ofstream(path("target")) << "earlier";
    for (int signo : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(signo));
        Signalled r = signalChild(path("target"), signo, "", "unnamed");
        // The reported path is the descriptor's entry in /proc, which leads to the open file
        // although the directory has no name for it.
        EXPECT_TRUE(r.temporaryExisted);
        EXPECT_EQ(r.temporary.rfind("/proc/", 0), 0u);  // it had no name in the directory
        EXPECT_EQ(r.signal, signo);
        EXPECT_EQ(entries(), Names{"target"});
        EXPECT_EQ(contents(path("target")), "earlier");
    }
}

TEST_F(Replacement, IgnoredHangupStaysIgnoredAndKeepsTheTemporary) {
    Signalled r = signalChild(path("target"), SIGHUP, "ignore-hup");
    EXPECT_TRUE(r.temporaryExisted);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);  // the temporary was still there after the hangup
    // The child returned from main at end of input, so the writer's destructor removed the
    // temporary that had outlived the hangup.
    EXPECT_EQ(entries(), Names{});
}

TEST_F(Replacement, OwnHandlerRemovesThroughTheRegistryAndForkedChildrenLeaveItAlone) {
    Signalled own = signalChild(path("target"), SIGTERM, "own-handler");
    EXPECT_TRUE(own.temporaryExisted);
    // This is the exit code of the child's own handler. It leaves through _exit, which runs no
    // destructors, so the empty directory is the work of removePendingTemporaries alone.
    EXPECT_EQ(own.exitCode, 42);
    EXPECT_EQ(entries(), Names{});

    // The child killed inside signal_child shares the registry; the temporary must survive it.
    Signalled forked = signalChild(path("target"), SIGTERM, "fork");
    // The program prints its path only after the child it forked has died of SIGTERM, so finding
    // the file now proves that this death did not remove it.
    EXPECT_TRUE(forked.temporaryExisted);
    // The second SIGTERM hits the process that opened the temporary, and this time the file must
    // go.
    EXPECT_EQ(forked.signal, SIGTERM);
    EXPECT_EQ(entries(), Names{});
}
