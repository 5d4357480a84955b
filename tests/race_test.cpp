// SPDX-License-Identifier: MIT
// Another local user swaps the output name, as fast as the kernel lets
// them, between a file of their own (mode 0666) and a symbolic link to a
// victim's private file, while pwcode writes to that name again and again.
// Whatever pwcode does (replace the attacker's file, or refuse with status
// 4), the victim's file must stay exactly as it was: same content, owner,
// mode and inode. Needs root, to act as three users.
//
// The kernel's fs.protected_symlinks may already refuse such a link; pwcode
// refuses what that rule refuses whatever the setting, so the race means
// something under either value, and runs under the host's. The setting is
// host-wide (no namespace has its own): changing it would leave every
// process on the machine under the other rule while the test runs, and two
// runs at once could leave it changed. Only PWCODE_TEST_SYSCTL=1 lets the
// suite run the race under the other value too, holding a lock on the
// setting across saving, changing and restoring it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

constexpr uid_t attacker = 61002;
constexpr uid_t ordinary_user = 61001;
// Each swapping round stops at whichever comes first.
constexpr int max_runs = 1500;
constexpr auto max_time = std::chrono::seconds(6);

void become(uid_t id) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) std::_Exit(126);
}

const char* const link_setting = "/proc/sys/fs/protected_symlinks";

std::string host_link_setting() {
    std::string value;
    std::ifstream(link_setting) >> value;
    return value;
}

// The other value of the setting, for as long as this lives. The lock is
// an exclusive flock on the setting's own file: it names what it guards
// and creates nothing. Another opted-in run waits for it, a bounded time.
struct other_link_setting {
    int fd = -1;
    std::string saved;
    bool changed = false;
    other_link_setting() {
        fd = ::open(link_setting, O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        char value[16] = {};
        if (::pread(fd, value, sizeof value - 1, 0) <= 0) return;
        saved = value;
        const char* other = saved.starts_with('0') ? "1" : "0";
        changed = ::pwrite(fd, other, 1, 0) == 1;
    }
    ~other_link_setting() {
        if (changed) (void)!::pwrite(fd, saved.data(), saved.size(), 0);
        if (fd >= 0) ::close(fd);  // and with it the lock
    }
};

// The attacker: in the shared directory, its own 0666 file "out" and a
// link "swap" to the victim's file, exchanged for ever. Ready when the
// byte arrives on ready.
pid_t start_swapping(const std::string& shared, const std::string& victim, int ready) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    become(attacker);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    ::umask(0);
    int dir = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
    int fd = ::openat(dir, "out", O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (dir < 0 || fd < 0 || ::write(fd, "attacker's", 10) != 10 || ::symlinkat(victim.c_str(), dir, "swap") != 0)
        std::_Exit(125);
    ::close(fd);
    if (::write(ready, "x", 1) != 1) std::_Exit(125);
    for (;;) ::renameat2(dir, "out", dir, "swap", RENAME_EXCHANGE);
}

void round(uid_t runner) {
    SCOPED_TRACE("pwcode run by uid " + std::to_string(runner) + ", fs.protected_symlinks " + host_link_setting());
    scratch_dir dir(scratch_dir::reachable_by_all);
    // The victim's private file, in a directory only the victim may enter.
    std::string home = dir / "home", victim = dir / "home/private";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    scratch_dir::write(victim, "the victim's secret");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::chown(home.c_str(), runner, runner), 0);
    ASSERT_EQ(::chown(victim.c_str(), runner, runner), 0);
    struct stat before;
    ASSERT_EQ(::stat(victim.c_str(), &before), 0);
    // A sticky directory everyone may write, as /tmp.
    std::string shared = dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    struct stopper {
        pid_t pid;
        ~stopper() {  // on every path, a failed assertion included
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } swapper{start_swapping(shared, victim, ready[1])};
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the attacker could not set up";
    ::close(ready[0]);
    ::close(ready[1]);

    program_run run;
    run.args = {"v", "hunter2", shared + "/out"};
    run.env = {{"PWCODE_KEY", "K3y-7ch"}};
    run.uid = static_cast<int>(runner);
    int runs = 0, replaced = 0, refused = 0;
    auto start = std::chrono::steady_clock::now();
    while (runs < max_runs && std::chrono::steady_clock::now() - start < max_time) {
        int status = run_program(run).status;
        ++runs;
        if (status == 0) ++replaced;
        else if (status == 4) ++refused;
        else ADD_FAILURE() << "status " << status;
        struct stat now;
        ASSERT_EQ(::stat(victim.c_str(), &now), 0);
        ASSERT_EQ(scratch_dir::read(victim), "the victim's secret") << "after run " << runs;
        ASSERT_EQ(now.st_ino, before.st_ino) << "after run " << runs;
        ASSERT_EQ(now.st_uid, runner) << "after run " << runs;
        ASSERT_EQ(now.st_mode & 07777, 0600u) << "after run " << runs;
    }
    std::printf("%d runs: %d replaced the attacker's file, %d refused\n", runs, replaced, refused);
    EXPECT_EQ(replaced + refused, runs);
}

TEST(Race, ASwappedNameNeverReachesAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as three users";
    for (uid_t runner : {uid_t(0), ordinary_user}) round(runner);
}

TEST(Race, ASwappedNameNeverReachesAnotherUsersFileUnderTheOtherLinkSetting) {
    const char* opted_in = std::getenv("PWCODE_TEST_SYSCTL");
    if (opted_in == nullptr || std::string(opted_in) != "1")
        GTEST_SKIP() << "changes fs.protected_symlinks for the whole host: PWCODE_TEST_SYSCTL=1 allows it";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as three users";
    other_link_setting kernel;
    ASSERT_TRUE(kernel.changed) << "cannot lock and change fs.protected_symlinks";
    for (uid_t runner : {uid_t(0), ordinary_user}) round(runner);
}

}  // namespace
