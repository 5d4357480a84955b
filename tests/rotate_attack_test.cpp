// SPDX-License-Identifier: MIT
// rekey --in-place against another local user who can write into the tree:
// names swapped between reading a file and replacing it, writers that come
// while it is rewritten, paths longer than the system's limit, and the
// summary when files could not be replaced. In process, with the writer's
// system calls hooked to act at the worst moment, or through the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/posix/file_ops.h"
#include "file_pass_in_process.h"
#include "gcrypt_oracle.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

const std::string key_a = "K3y-7ch";
const std::string key_n = "N3w.k3y";

std::string line(const std::string& name, const std::string& key) {
    return name + "=" + oracle_encode("pw of " + name, key.c_str()) + "\n";
}

// The step a test acts in, and what it does there; each fires once.
std::function<void()> on_lease, on_make_temp, on_rename;
int write_opens = 0;  // names the writer opened for writing

void fire(std::function<void()>& hook) {
    if (!hook) return;
    auto act = std::move(hook);
    hook = nullptr;
    act();
}

file_ops hooked_ops() {
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.set_lease = [](int fd, int type) {
        if (type == F_RDLCK) fire(on_lease);
        return real.set_lease(fd, type);
    };
    ops.make_temp = [](int dir, char* name) {
        fire(on_make_temp);
        return real.make_temp(dir, name);
    };
    ops.rename = [](int dir, const char* from, const char* to, unsigned flags) {
        int done = real.rename(dir, from, to, flags);
        fire(on_rename);
        return done;
    };
    ops.open = [](int dir, const char* name, int flags, mode_t mode) {
        if ((flags & O_ACCMODE) != O_RDONLY) ++write_opens;
        return real.open(dir, name, flags, mode);
    };
    return ops;
}

struct Attack : ::testing::Test {
    scratch_dir dir;
    std::string a = dir / "a.key", n = dir / "n.key", tree = dir / "tree", outside = dir / "outside";
    std::string victim = outside + "/a.conf";
    const std::string victim_text = "root's own file\n";

    void SetUp() override {
        scratch_dir::write_key(a, key_a + "\n");
        scratch_dir::write_key(n, key_n + "\n");
        std::filesystem::create_directories(tree);
        std::filesystem::create_directories(outside);
        scratch_dir::write(victim, victim_text);
        on_lease = on_make_temp = on_rename = nullptr;
        write_opens = 0;
    }
    void TearDown() override { on_lease = on_make_temp = on_rename = nullptr; }

    file_pass_outcome rekey(const std::string& path) const {
        static const file_ops ops = hooked_ops();
        return file_pass_in_process({"rekey", "--in-place", "-r", "--key-file=" + a, "--new-key-file=" + n, path}, ops);
    }
    std::size_t entries(const std::string& d) const {
        std::size_t count = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d)) ++count;
        return count;
    }
};

// Puts what make creates at temp in the place of name, in one rename.
void swap_in(const std::string& name, const std::function<void(const std::string&)>& make) {
    std::string temp = name + ".swap";
    make(temp);
    // A directory cannot be renamed over a file.
    if (::rename(temp.c_str(), name.c_str()) != 0 && errno == ENOTDIR) ::unlink(name.c_str());
    ASSERT_EQ(::access(temp.c_str(), F_OK) != 0 || ::rename(temp.c_str(), name.c_str()) == 0, true)
        << std::strerror(errno);
}

// Whatever takes the name of a file after pwcode read it, pwcode opens
// nothing by that name again, refuses the file with status 4 naming it,
// and goes on to the other files.
TEST_F(Attack, ANameSwappedAfterTheReadIsNeverOpened) {
    struct swap {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const std::string victim_path = victim;
    const std::vector<swap> swaps = {
        {"a link to a file outside the tree",
         [&](const std::string& at) { ASSERT_EQ(::symlink(victim_path.c_str(), at.c_str()), 0); }},
        {"a link to a device", [](const std::string& at) { ASSERT_EQ(::symlink("/dev/null", at.c_str()), 0); }},
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
        {"a socket",
         [](const std::string& at) {
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(at.size(), sizeof address.sun_path);
             std::memcpy(address.sun_path, at.c_str(), at.size() + 1);
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(s);
         }},
        {"a device node",
         [](const std::string& at) {
             if (::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
                 ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);  // not root: a FIFO stands in
             }
         }},
        {"a directory", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0777), 0); }},
    };
    for (const auto& s : swaps) {
        SCOPED_TRACE(s.what);
        std::filesystem::remove_all(tree);
        std::filesystem::create_directories(tree);
        std::string target = tree + "/a.conf", other = tree + "/b.conf";
        scratch_dir::write(target, line("a", key_a));
        scratch_dir::write(other, line("b", key_a));
        // After the read: the lease comes first, then the read.
        on_lease = [&] { swap_in(target, s.make); };
        file_pass_outcome r = rekey(tree);
        EXPECT_EQ(r.status, 4);
        EXPECT_NE(r.err.find("cannot write " + target + ": it was replaced or removed by someone else"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(scratch_dir::read(other), line("b", key_n));
        EXPECT_NE(r.out.find("2 files scanned, 1 changed, 1 text converted"), std::string::npos) << r.out;
        EXPECT_EQ(write_opens, 0);
        EXPECT_EQ(scratch_dir::read(victim), victim_text);
        EXPECT_EQ(entries(tree), 2u);  // no temporary file left
    }
}

// A directory on the way swapped for a link to one outside the tree: the
// file is replaced in the directory it was read from, wherever that now
// is, and nothing outside the tree is opened.
TEST_F(Attack, ADirectorySwappedForALinkLeadsNowhere) {
    std::string sub = tree + "/sub";
    std::filesystem::create_directories(sub);
    scratch_dir::write(sub + "/a.conf", line("a", key_a));
    on_lease = [&] {
        ASSERT_EQ(::rename(sub.c_str(), (tree + "/moved").c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), sub.c_str()), 0);
    };
    file_pass_outcome r = rekey(tree);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(tree + "/moved/a.conf"), line("a", key_n));
    EXPECT_EQ(scratch_dir::read(victim), victim_text);
    EXPECT_EQ(entries(outside), 1u);
    EXPECT_EQ(write_opens, 0);
}

// The summary counts the texts of files replaced, not of files refused.
TEST_F(Attack, TheSummaryCountsOnlyFilesReplaced) {
    scratch_dir::write(tree + "/a.conf", line("a1", key_a) + line("a2", key_a));
    scratch_dir::write(tree + "/b.conf", line("b", key_a));
    scratch_dir::write(tree + "/c.conf", line("c1", key_a) + line("c2", key_a) + line("c3", key_a));
    // b and c taken away after they were read (the lease comes just
    // before the read): refused.
    on_lease = [this] {
        on_lease = [this] {
            ::unlink((tree + "/b.conf").c_str());
            on_lease = [this] { ::unlink((tree + "/c.conf").c_str()); };
        };
    };
    file_pass_outcome r = rekey(tree);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find("3 files scanned, 1 changed, 2 texts converted"), std::string::npos) << r.out;
    EXPECT_EQ(scratch_dir::read(tree + "/a.conf"), line("a1", key_n) + line("a2", key_n));
}

// A tree deeper than the longest path the system takes in one call is
// rewritten all the same, relative to the directories the walk holds.
TEST_F(Attack, APathLongerThanTheSystemTakesIsRewritten) {
    const std::string part(250, 'd');
    std::vector<int> dirs = {::open(tree.c_str(), O_RDONLY | O_DIRECTORY)};
    std::string deep = tree;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::mkdirat(dirs.back(), part.c_str(), 0700), 0);
        dirs.push_back(::openat(dirs.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
        deep += "/" + part;
    }
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    auto put = [&](const std::string& text) {
        int fd = ::openat(dirs.back(), "deep.conf", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    };
    auto get = [&] {
        char buffer[4096];
        int fd = ::openat(dirs.back(), "deep.conf", O_RDONLY);
        ssize_t size = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    };
    put(line("deep", key_a));
    program_run run;
    run.args = {"rekey", "--in-place", "-r", "-k", a, "--new-key-file", n, tree};
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(), line("deep", key_n));
    run.args = {"scan", "-r", "-k", n, tree};
    r = run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(deep + "/deep.conf:1:6: decodes under key 1"), std::string::npos);
    // Taken down the same way: a path this long is refused by name.
    ::unlinkat(dirs.back(), "deep.conf", 0);
    for (std::size_t i = dirs.size() - 1; i > 0; --i) {
        ::close(dirs[i]);
        ::unlinkat(dirs[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(dirs[0]);
}

// Replacing a file takes the right to write it, not only its directory:
// a user who may write the directory but not the file cannot have pwcode
// swap it for a file of their own.
TEST_F(Attack, AFileTheUserMayNotWriteIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    constexpr uid_t user = 65534;
    scratch_dir reachable(scratch_dir::reachable_by_all);
    std::string shared = reachable / "shared", file = shared + "/app.conf";
    std::string a_user = reachable / "a.key", n_user = reachable / "n.key";
    std::filesystem::create_directory(shared);
    scratch_dir::write_key(a_user, key_a + "\n");
    scratch_dir::write_key(n_user, key_n + "\n");
    scratch_dir::write(file, line("app", key_a));
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    for (const std::string& owned : {shared, a_user, n_user}) ASSERT_EQ(::chown(owned.c_str(), user, user), 0);
    program_run run;
    run.args = {"rekey", "--in-place", "-k", a_user, "--new-key-file", n_user, file};
    run.uid = user;
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("cannot write " + file + ": Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(scratch_dir::read(file), line("app", key_a));
    EXPECT_EQ(entries(shared), 1u);
}

// The read lease: a writer that opens the file while it is rewritten is
// never silently lost. Where leases cannot be had here, there is nothing
// to test.
struct Lease : Attack {
    std::string file = tree + "/a.conf";
    std::string before = line("a", key_a);
    std::thread writer;

    void SetUp() override {
        Attack::SetUp();
        scratch_dir::write(file, before);
        int fd = ::open(file.c_str(), O_RDONLY);
        bool leases = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        ::close(fd);
        if (!leases) GTEST_SKIP() << "no read lease on this file system";
    }
    void TearDown() override {
        if (writer.joinable()) writer.join();
        Attack::TearDown();
    }
    // The descriptor pwcode read name through, found among this process's.
    static int descriptor_of(const std::string& name) {
        struct stat wanted;
        if (::stat(name.c_str(), &wanted) != 0) return -1;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = std::stoi(e.path().filename().string());
            struct stat st;
            if (::fstat(fd, &st) == 0 && st.st_ino == wanted.st_ino && st.st_dev == wanted.st_dev &&
                ::fcntl(fd, F_GETLEASE) == F_RDLCK)
                return fd;
        }
        return -1;
    }
    // Another writer opens path (which leads to pwcode's file) to append a
    // line; returns once the kernel holds it back for pwcode's lease.
    void append_from_elsewhere(const std::string& path, const std::string& text) {
        int leased = descriptor_of(path);
        ASSERT_GE(leased, 0);
        writer = std::thread([path, text] {
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::fcntl(leased, F_GETLEASE) == F_RDLCK && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(::fcntl(leased, F_GETLEASE), F_RDLCK) << "the writer never came";
    }
};

TEST_F(Lease, AWriterBeforeTheRenameKeepsTheFileAsItIs) {
    on_make_temp = [&] { append_from_elsewhere(file, "late=1\n"); };
    file_pass_outcome r = rekey(tree);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("cannot write " + file + ": another program opened it for writing while pwcode rewrote it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(scratch_dir::read(file), before + "late=1\n");
    EXPECT_EQ(entries(tree), 1u);
    EXPECT_NE(r.out.find("0 changed, 0 texts converted"), std::string::npos) << r.out;
}

TEST_F(Lease, AWriterOfTheOldFileAfterTheRenameIsReported) {
    // The writer reaches the old file by a second name, as one that looked
    // the name up just before the rename would.
    std::string old_name = dir / "old-name";
    ASSERT_EQ(::link(file.c_str(), old_name.c_str()), 0);
    on_rename = [&] { append_from_elsewhere(old_name, "late=1\n"); };
    file_pass_outcome r = rekey(tree);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find(file + " was opened for writing by another program as pwcode replaced it"), std::string::npos)
        << r.err;
    EXPECT_EQ(scratch_dir::read(file), line("a", key_n));
    EXPECT_EQ(scratch_dir::read(old_name), before + "late=1\n");
    EXPECT_NE(r.out.find("1 changed, 1 text converted"), std::string::npos) << r.out;
}

TEST_F(Lease, AFileOpenForWritingIsLeftAlone) {
    int held = ::open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    std::string quiet = tree + "/quiet.conf";
    scratch_dir::write(quiet, "nothing=here\n");
    int held_quiet = ::open(quiet.c_str(), O_WRONLY | O_APPEND);
    file_pass_outcome r = rekey(tree);
    EXPECT_EQ(r.status, 4);
    // Only the file with something to change is named.
    EXPECT_EQ(r.err,
              "pwcode: cannot write " + file + ": another program has it open for writing; it was left as it is\n");
    EXPECT_EQ(scratch_dir::read(file), before);
    ::close(held);
    ::close(held_quiet);
}

}  // namespace
