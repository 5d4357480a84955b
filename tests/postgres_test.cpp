// SPDX-License-Identifier: MIT
// pwcode exec handing a password to psql, against a throwaway PostgreSQL
// cluster that the tests start on 127.0.0.1 (no Unix socket), with a role
// whose password is stored as SCRAM, and stop whatever happens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_signals.h"
#include "gcrypt_oracle.h"
#include "program_under_test.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;

const char* const key = "K3y-7ch";
const std::string role = "shop";
const std::string role_password = "s3cret horse!";

// The newest server Debian installed: /usr/lib/postgresql/VERSION/bin.
std::string server_bin() {
    std::string best;
    int best_version = -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789.") != std::string::npos) continue;
        if (!std::filesystem::exists(e.path() / "bin/initdb") || !std::filesystem::exists(e.path() / "bin/postgres"))
            continue;
        int version = std::stoi(name);
        if (version > best_version) {
            best_version = version;
            best = (e.path() / "bin").string();
        }
    }
    return best;
}

// A port on 127.0.0.1 that nothing listens on just now.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Starts argv as uid (-1: as the tests' own user), output to log. Should
// the tests end before they stop it (killed at a time limit, say), it gets
// the signal last_word: SIGQUIT, which a PostgreSQL server takes as an
// immediate shutdown, or SIGKILL. Nothing outlives the tests.
pid_t spawn(const std::vector<std::string>& argv, int uid, const std::string& log, int last_word = SIGKILL) {
    pid_t tests = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        default_signals();
        int null = ::open("/dev/null", O_RDONLY);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (null < 0 || out < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) std::_Exit(126);
        if (uid >= 0) {
            auto id = static_cast<uid_t>(uid);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0)
                std::_Exit(126);
        }
        // After the change of user, which clears it.
        if (::prctl(PR_SET_PDEATHSIG, last_word) != 0 || ::getppid() != tests) std::_Exit(126);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::_Exit(127);
    }
    return pid;
}

// One cluster for the suite; initdb refuses root, so run as root the
// tests start it as uid 65534, in a directory that user owns.
class cluster {
public:
    scratch_dir dir{scratch_dir::reachable_by_all};
    std::string bin = server_bin();
    int port = -1;
    std::string error;  // why it did not start

    cluster() {
        if (bin.empty()) {
            error = "no PostgreSQL server under /usr/lib/postgresql (bash .ci/install-integration-deps installs it)";
            return;
        }
        if (::geteuid() == 0) user_ = 65534;
        std::string pwfile = dir / "pwfile";
        scratch_dir::write(pwfile, role_password + "\n");
        ::chmod(pwfile.c_str(), 0600);
        if (user_ >= 0 &&
            (::chown(dir.path.c_str(), user_, user_) != 0 || ::chown(pwfile.c_str(), user_, user_) != 0)) {
            error = "cannot hand the scratch directory to uid 65534";
            return;
        }
        std::string data = dir / "data";
        int status = wait_bounded(spawn({bin + "/initdb", "-D", data, "-U", role, "--pwfile=" + pwfile, "-A",
                                         "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
                                        user_, dir / "initdb.log"),
                                  120s);
        if (status != 0) {
            error = "initdb: status " + std::to_string(status) + "\n" + scratch_dir::read(dir / "initdb.log");
            return;
        }
        for (int attempt = 0; attempt < 3 && !ready(); ++attempt) start(data);
    }

    ~cluster() { stop(); }

    bool ready() const { return postmaster_ > 0 && error.empty(); }

    std::string log() const { return scratch_dir::read(dir / "postgres.log"); }

private:
    int user_ = -1;
    pid_t postmaster_ = -1;

    void start(const std::string& data) {
        error.clear();
        port = free_port();
        postmaster_ =
            spawn({bin + "/postgres", "-D", data, "-p", std::to_string(port), "-c", "listen_addresses=127.0.0.1", "-c",
                   "unix_socket_directories=", "-c", "fsync=off", "-c", "log_connections=on"},
                  user_, dir / "postgres.log", SIGQUIT);
        auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
                postmaster_ = -1;
                error = "postgres ended at start:\n" + log();
                return;
            }
            pid_t probe = spawn({bin + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port)}, -1,
                                dir / "isready.log");
            if (wait_bounded(probe, 10s) == 0) return;
            std::this_thread::sleep_for(100ms);
        }
        error = "postgres did not accept connections within 60 s:\n" + log();
        stop();
    }

    // A fast shutdown, which waits for the server's own processes; a
    // server that does not end in time is killed.
    void stop() {
        if (postmaster_ <= 0) return;
        ::kill(postmaster_, SIGINT);
        if (wait_bounded(postmaster_, 30s) < 0) ADD_FAILURE() << "postgres did not stop in 30 s; killed";
        postmaster_ = -1;
    }
};

class Postgres : public ::testing::Test {
public:
    static void SetUpTestSuite() { server = std::make_unique<cluster>(); }
    static void TearDownTestSuite() { server.reset(); }

protected:
    static std::unique_ptr<cluster> server;
    scratch_dir dir{scratch_dir::reachable_by_all};
    std::string digits = oracle_encode(role_password, key);

    // Without a server the tests say so, by name, in the suite's summary
    // (CI fails on that); a server that is there but does not start fails.
    void SetUp() override {
        ASSERT_TRUE(server);
        if (server->bin.empty()) GTEST_SKIP() << server->error;
        ASSERT_TRUE(server->ready()) << server->error;
    }

    std::vector<std::string> psql() const {
        return {server->bin + "/psql",
                "-h",
                "127.0.0.1",
                "-p",
                std::to_string(server->port),
                "-U",
                role,
                "-d",
                "postgres",
                "-w",
                "-X",
                "-A",
                "-t",
                "-c",
                "select current_user"};
    }

    program_result pwcode(std::vector<std::string> options, std::vector<std::pair<std::string, std::string>> env = {}) {
        program_run run;
        run.program = program_under_test();
        run.args = {"exec"};
        run.args.insert(run.args.end(), options.begin(), options.end());
        run.args.emplace_back("--");
        for (const std::string& a : psql()) run.args.push_back(a);
        // No password from anywhere else: no ~/.pgpass, no PGPASSWORD.
        run.env = {{"PWCODE_KEY", key}, {"PGPASSFILE", dir / "none"}, {"PGPASSWORD", ""}};
        run.env.insert(run.env.end(), env.begin(), env.end());
        run.cwd = dir.path.string();
        return run_program(run);
    }

    static std::size_t connections() {
        std::string log = server->log();
        std::size_t n = 0;
        for (std::size_t at = log.find("connection received"); at != std::string::npos;
             at = log.find("connection received", at + 1))
            ++n;
        return n;
    }
};

std::unique_ptr<cluster> Postgres::server;

TEST_F(Postgres, PasswordInTheEnvironment) {
    scratch_dir::write(dir / "db.digits", digits + "\n");
    program_result r = pwcode({"--env", "PGPASSWORD=db.digits"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, role + "\n");
}

TEST_F(Postgres, UnderAWrongKeyPsqlNeverStarts) {
    scratch_dir::write(dir / "db.digits", digits + "\n");
    std::size_t before = connections();
    program_result r = pwcode({"--env", "PGPASSWORD=db.digits"}, {{"PWCODE_KEY", "0ther-k"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pwcode: --env PGPASSWORD: db.digits: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("psql"), std::string::npos) << r.err;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(connections(), before);
}

// libpq refuses a password file that the group or others may read: this
// passes only with a private copy of mode 0600 or stricter.
TEST_F(Postgres, PasswordFileFromATemplate) {
    scratch_dir::write(dir / "pgpass.tmpl",
                       "# shop\n127.0.0.1:" + std::to_string(server->port) + ":*:" + role + ":" + digits + "\n");
    program_result r = pwcode({"--file", "PGPASSFILE=pgpass.tmpl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, role + "\n");
    EXPECT_EQ(r.err, "");
}

// The same line broken after its first 20 digits, as pasting from a
// narrow terminal breaks it: psql would get the wrong password; named,
// and with --strict psql never starts.
TEST_F(Postgres, ASplitDigitTextIsNamedAndRefusedWithStrict) {
    scratch_dir::write(dir / "pgpass.tmpl", "127.0.0.1:" + std::to_string(server->port) + ":*:" + role + ":" +
                                                digits.substr(0, 20) + "\n" + digits.substr(20) + "\n");
    program_result r = pwcode({"--strict", "--file", "PGPASSFILE=pgpass.tmpl"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("pgpass.tmpl:1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a possible split"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(--strict)"), std::string::npos) << r.err;
    // Without --strict psql starts with what the file says, and fails; the
    // warning came first.
    r = pwcode({"--file", "PGPASSFILE=pgpass.tmpl"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("a possible split"), std::string::npos) << r.err;
}

// The same environment file, read by pwcode itself, with a comment.
TEST_F(Postgres, PasswordFromAnEnvironmentFile) {
    scratch_dir::write(dir / "db.env", "# shop's database\nPGPASSWORD=" + digits + "\n");
    program_result r = pwcode({"--env-file", "db.env"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, role + "\n");
}

// As systemd's EnvironmentFile= or a container's env file sets it.
TEST_F(Postgres, DigitTextFromAnEnvironmentFile) {
    scratch_dir::write(dir / "db.env", "PGPASSWORD=" + digits + "\n");
    program_run run;
    run.program = "/bin/sh";
    run.args = {"-c", "set -a; . ./db.env; set +a; exec \"$0\" exec --decode-env PGPASSWORD -- \"$@\"",
                program_under_test()};
    for (const std::string& a : psql()) run.args.push_back(a);
    run.env = {{"PWCODE_KEY", key}, {"PGPASSFILE", dir / "none"}};
    run.cwd = dir.path.string();
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, role + "\n");
}

}  // namespace
