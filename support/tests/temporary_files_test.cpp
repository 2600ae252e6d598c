// Temporary files under TMPDIR: the directory chosen, and files made new, private and unique.
#include "support/temporary_files.h"

#include "support/file_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets TMPDIR (or unsets it: nullopt) for one scope.
class TmpdirAs {
public:
    explicit TmpdirAs(const std::optional<std::string>& value) {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after setenv or unsetenv.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        if (value)
            ::setenv("TMPDIR", value->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // A copy would put the old value back a second time, possibly in the middle of another scope.
    TmpdirAs(const TmpdirAs&) = delete;
    TmpdirAs& operator=(const TmpdirAs&) = delete;
    ~TmpdirAs() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    // Empty means that the variable was unset, which differs from one set to an empty string and
    // is restored by unsetenv.
    std::optional<std::string> old_;
};

class TemporaryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/norda-tmpfiles-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string dir_;
};

}  // namespace

TEST_F(TemporaryFiles, DirectoryComesFromTmpdirWhenUsable) {
    const std::string file = dir_ + "/plain";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    struct Case {
        std::optional<std::string> tmpdir;
        // The first is the directory TMPDIR asks for, whether or not it exists; the second falls
        // back to /tmp when that is missing or is not a directory.
        std::string any, usable;
    };
    const Case cases[] = {
        {std::nullopt, "/tmp", "/tmp"},
        {"", "/tmp", "/tmp"},
        {dir_, dir_, dir_},
        {dir_ + "/missing", dir_ + "/missing", "/tmp"},
        {file, file, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        // Destroyed at the end of each round, so every case starts from the original environment.
        TmpdirAs tmpdir(c.tmpdir);
        EXPECT_EQ(norda::temporaryDirectory(), c.any);
        EXPECT_EQ(norda::usableTemporaryDirectory(), c.usable);
    }
}

TEST_F(TemporaryFiles, EachFileIsNewPrivateAndClosedAtExec) {
    norda::TemporaryFile first = norda::makeTemporaryFile(dir_, "run.");
    norda::TemporaryFile second = norda::makeTemporaryFile(dir_, "run.");
    ASSERT_TRUE(first.fd && second.fd);
    EXPECT_EQ(first.path.rfind(dir_ + "/run.", 0), 0u);
    // One slash, the 4 bytes of "run." and six random characters: 11 bytes more than the
    // directory.
    EXPECT_EQ(first.path.size(), dir_.size() + 1 + 4 + 6);
    EXPECT_NE(first.path, second.path);
    struct stat byName {};
    struct stat byFd {};
    ASSERT_EQ(::stat(first.path.c_str(), &byName), 0);
    ASSERT_EQ(::fstat(first.fd.get(), &byFd), 0);
    // Looks the file up by path and by descriptor to show that both lead to the same one.
    EXPECT_TRUE(norda::sameFile(byName, byFd));
    EXPECT_EQ(byFd.st_mode & 07777, 0600u);
    EXPECT_EQ(byFd.st_size, 0);
    EXPECT_NE(::fcntl(first.fd.get(), F_GETFD) & FD_CLOEXEC, 0);

    struct stat other {};
    ASSERT_EQ(::fstat(second.fd.get(), &other), 0);
    EXPECT_FALSE(norda::sameFile(byFd, other));
}

TEST_F(TemporaryFiles, FailureLeavesNoDescriptorAndSaysWhy) {
    norda::TemporaryFile file = norda::makeTemporaryFile(dir_ + "/missing", "run.");
    // Saved at once, before the checks below can make calls that change errno.
    int error = errno;
    EXPECT_FALSE(file.fd);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(file.path.empty());
}

TEST(SameFile, NamesOfOneFileAgreeAndOthersDoNot) {
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat("/dev/null", &a), 0);
    // Starting from an equal copy and changing one field at a time shows that device and inode
    // number must both match.
    b = a;
    EXPECT_TRUE(norda::sameFile(a, b));
    b.st_ino = a.st_ino + 1;
    EXPECT_FALSE(norda::sameFile(a, b));
    b = a;
    b.st_dev = a.st_dev + 1;  // the same inode number on another device is another file
    EXPECT_FALSE(norda::sameFile(a, b));
}
