// SPDX-License-Identifier: MIT
// pwcode serve: the names systemd binds, the policy, and the server driven
// through its socket as systemd drives it (a client that binds an abstract
// address, connects, sends nothing and reads to the end).
#include <gtest/gtest.h>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../cli/serve/peer_name.h"
#include "../cli/serve/policy.h"
#include "child_signals.h"
#include "gcrypt_oracle.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const key = "K3y-7ch";
const char* const new_key = "n3w-K3y";
const std::string password = "s3cret horse!";

// A number in hex that no other client binds at the same time: abstract
// names are shared by every process on the machine, another run of the
// suite included.
std::string unique_hex() {
    static unsigned counter = 0;
    char hex[17];
    (void)std::snprintf(hex, sizeof hex, "%016llx",
                        (static_cast<unsigned long long>(::getpid()) << 32) | ++counter | (1ULL << 63));
    return hex;
}

// What systemd binds: "\0", a random number in hex, "/unit/UNIT/ID".
std::string peer_name(const std::string& unit, const std::string& id, const std::string& hex = unique_hex()) {
    return std::string(1, '\0') + hex + "/unit/" + unit + "/" + id;
}

TEST(PeerName, WhatSystemdBindsIsParsedStrictly) {
    struct case_t {
        std::string address;
        bool ok;
        std::string unit, id;
    };
    const std::string longest_unit(107 - 22 - 3, 'u');
    const case_t cases[] = {
        {peer_name("shop@1.service", "db"), true, "shop@1.service", "db"},
        // systemd prints the number without leading zeros.
        {peer_name("a.service", "db", "7"), true, "a.service", "db"},
        {peer_name("foo\\x2dbar.service", "db.pw", "0123456789abcdef"), true, "foo\\x2dbar.service", "db.pw"},
        // The whole of sun_path: 107 bytes after the zero.
        {peer_name(longest_unit.substr(0, longest_unit.size() - 8) + ".service", "idx"), true,
         longest_unit.substr(0, longest_unit.size() - 8) + ".service", "idx"},
        {peer_name("a.service", "db", "0123456789abcdef0"), false, "", ""},  // 17 digits
        {peer_name("a.service", "db", "ABCDEF"), false, "", ""},             // upper case
        {peer_name("a.service", "db", ""), false, "", ""},
        {peer_name("a.service", ""), false, "", ""},
        {peer_name("a.service", ".."), false, "", ""},
        {peer_name("a.service", "d/b"), false, "", ""},
        {peer_name("a.service", std::string("d\0b", 3)), false, "", ""},
        {peer_name("", "db"), false, "", ""},
        {peer_name("service", "db"), false, "", ""},
        {peer_name("a b.service", "db"), false, "", ""},
        {peer_name("a.service/x", "db"), false, "", ""},
        {std::string(1, '\0') + "3f9a/user/a.service/db", false, "", ""},
        {"3f9a/unit/a.service/db", false, "", ""},  // a path, not abstract
        {"", false, "", ""},                        // no address bound
    };
    for (const case_t& c : cases) {
        credential_request r;
        std::string why;
        SCOPED_TRACE(c.address.empty() ? c.address : c.address.substr(1));
        EXPECT_EQ(parse_peer_name(c.address, r, why), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.unit, c.unit);
            EXPECT_EQ(r.id, c.id);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(Policy, RulesPatternsAndFirstMatch) {
    policy p;
    std::string error;
    ASSERT_TRUE(
        parse_policy("# UNIT ID FILE\r\n"
                     "\n"
                     "  shop@*.service\tdb   /etc/shop/db.digits   # the shop's database\n"
                     "shop@blue.service db /etc/shop/blue.digits\n"
                     "billing.service db /etc/billing/app.conf db_password= allow-empty\n"
                     "w?b.service pw /srv/web/pw",
                     p, error))
        << error;
    ASSERT_EQ(p.rules.size(), 4U);
    EXPECT_EQ(p.rules[0].line, 3U);
    EXPECT_EQ(p.rules[2].name, "db_password");
    EXPECT_TRUE(p.rules[2].allow_empty);
    EXPECT_FALSE(p.rules[0].allow_empty);

    struct case_t {
        const char* unit;
        const char* id;
        const char* file;  // null: no rule
    };
    const case_t cases[] = {
        {"shop@red.service", "db", "/etc/shop/db.digits"},
        {"shop@blue.service", "db", "/etc/shop/db.digits"},  // the first rule that fits holds
        {"shop@.service", "db", "/etc/shop/db.digits"},
        {"shop@red.service", "mail", nullptr},
        {"shop.service", "db", nullptr},
        {"xshop@red.service", "db", nullptr},
        {"shop@red.socket", "db", nullptr},
        {"billing.service", "db", "/etc/billing/app.conf"},
        {"web.service", "pw", "/srv/web/pw"},
        {"wb.service", "pw", nullptr},
    };
    for (const case_t& c : cases) {
        const policy_rule* r = find_rule(p, c.unit, c.id);
        SCOPED_TRACE(std::string(c.unit) + " " + c.id);
        if (c.file == nullptr) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->file, c.file);
        }
    }
    EXPECT_TRUE(unit_matches("*", "a.service"));
    EXPECT_TRUE(unit_matches("a*b*c.service", "aXbYbc.service"));
    EXPECT_FALSE(unit_matches("a*b*c.service", "aXbYc.servic"));
}

TEST(Policy, ALineThatIsNoRuleRefusesTheWholePolicy) {
    const char* bad[] = {
        "a.service db\n",                     // no FILE
        "a.service db etc/relative\n",        // not absolute
        "a.service db /etc/../etc/shadow\n",  // '..'
        "a.service db /etc/x/\n",             // a directory
        "a.service db /etc//x\n",             // an empty name
        "a.service db /etc/x allow_empty\n",  // a misspelt word
        "a.service db /etc/x A= B=\n",        // two names
        "a.service db /etc/x allow-empty allow-empty\n",
        "a service db /etc/x\n",      // blanks in the unit
        "a[bc].service db /etc/x\n",  // no such wildcard
        "a.service d/b /etc/x\n",
    };
    for (const char* text : bad) {
        policy p;
        std::string error;
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_policy(std::string("ok.service db /etc/ok\n") + text, p, error));
        EXPECT_EQ(error.rfind("line 2: ", 0), 0U) << error;
    }
}

TEST(Policy, TheNamedLineOfAConfigurationFile) {
    struct case_t {
        const char* text;
        bool ok;
        const char* value;
    };
    const case_t cases[] = {
        {"a=1\ndb_password=123\n", true, "123"},
        {"  db_password = \"123\" \r\n", true, "123"},
        {"db_password='123'\n", true, "123"},
        {"# db_password=old\n; db_password=older\ndb_password=123", true, "123"},
        {"db_password_old=1\nxdb_password=2\n", false, ""},
        {"db_password=1\ndb_password=2\n", false, ""},
        {"", false, ""},
    };
    for (const case_t& c : cases) {
        std::string_view value;
        std::string why;
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_named_value(c.text, "db_password", value, why), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A client as systemd is one: binds name, connects, sends nothing, reads
// to the end (bounded, so that a server that never closes fails the test
// instead of hanging it).
struct reply {
    std::string bytes;
    bool ended = false;    // the server closed
    bool refused = false;  // no connection
};

int connect_as(const std::string& socket_path, const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    std::memcpy(own.sun_path, name.data(), name.size());
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, socket_path.data(), socket_path.size());
    timeval limit{60, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if ((!name.empty() && ::bind(fd, reinterpret_cast<sockaddr*>(&own),
                                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) != 0) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

reply read_to_end(int fd) {
    reply r;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r.ended = n == 0;
            break;
        }
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

reply ask(const std::string& socket_path, const std::string& name) {
    int fd = connect_as(socket_path, name);
    if (fd < 0) {
        reply r;
        r.refused = true;
        return r;
    }
    return read_to_end(fd);
}

// What systemd takes for all of a unit's credentials together: an answer
// past it fails the unit.
constexpr std::size_t systemd_limit = std::size_t(1) << 20;

bool is_refusal(const reply& r) {
    return r.ended && r.bytes.size() > systemd_limit && r.bytes.find_first_not_of('\0') == std::string::npos;
}

struct Serve : ::testing::Test {
    scratch_dir dir{scratch_dir::reachable_by_all};
    std::string socket_path = dir / "credentials.sock";
    std::string policy_path = dir / "credentials";
    std::string key_path = dir / "key";
    std::string log_path = dir / "serve.log";
    pid_t server = -1;

    void SetUp() override {
        scratch_dir::write_key(key_path, std::string(key) + "\n");
        scratch_dir::write(dir / "db.digits", oracle_encode(password, key) + "\n");
        scratch_dir::write(dir / "app.conf",
                           "# app\nuser=shop\ndb_password = \"" + oracle_encode("from the conf", key) + "\"\n");
        write_policy("shop@*.service db " + dir / "db.digits" + "\n" + "billing.service db " + dir / "app.conf" +
                     " db_password=\n");
    }
    void TearDown() override { stop(); }

    void write_policy(const std::string& text) const {
        scratch_dir::write(policy_path, text);
        ::chmod(policy_path.c_str(), 0644);
    }

    // pwcode serve, its standard error in the log; waits until it
    // listens, or returns its status when it ends first.
    // activated: the socket is made here and handed over as systemd's
    // socket activation hands it (descriptor 3, LISTEN_PID, LISTEN_FDS).
    int start(std::vector<std::string> extra = {}, bool activated = false) {
        std::string exe = PWCODE_EXE;
        std::vector<std::string> args{exe, "serve", "--policy", policy_path};
        int listener = -1;
        if (activated) {
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            std::memcpy(at.sun_path, socket_path.data(), socket_path.size());
            ::unlink(socket_path.c_str());
            if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 64) != 0)
                ADD_FAILURE() << "cannot make the socket " << socket_path;
        } else {
            args.insert(args.begin() + 2, {"--socket", socket_path});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::size_t before = log().size();
        server = ::fork();
        if (server > 0 && listener >= 0) ::close(listener);
        if (server == 0) {
            default_signals();
            int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(log, 2);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::unsetenv("PWCODE_KEY");
            ::setenv("PWCODE_KEY_FILE", key_path.c_str(), 1);
            if (listener >= 0) {
                if (listener == 3) ::fcntl(3, F_SETFD, 0);
                else ::dup2(listener, 3);
                ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
                ::setenv("LISTEN_FDS", "1", 1);
            }
            ::execv(exe.c_str(), argv.data());
            std::_Exit(127);
        }
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(server, &status, WNOHANG) == server) {
                server = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (log().find("listening on", before) != std::string::npos) return -1;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the server did not start: " << scratch_dir::read(log_path);
        return -2;
    }
    void stop() {
        if (server <= 0) return;
        ::kill(server, SIGTERM);
        (void)wait_bounded(server, 10s);
        server = -1;
    }
    std::string log() const { return scratch_dir::read(log_path); }
    // The log's line about unit's credential, the last one.
    std::string line_of(const std::string& unit) const {
        std::string l = log();
        std::size_t at = l.rfind("unit " + unit + ",");
        if (at == std::string::npos) return {};
        return l.substr(at, l.find('\n', at) - at);
    }
    // What uid 65534 gets for shop@1.service's credential: "refused 0"
    // (no connection), "ended N" (N bytes, then the end).
    std::string forged() const;
    reply ask_for(const std::string& unit, const std::string& id) const {
        return ask(socket_path, peer_name(unit, id));
    }
};

TEST_F(Serve, EachUnitGetsThePasswordItsRuleGives) {
    ASSERT_EQ(start(), -1);
    struct stat st {};
    ASSERT_EQ(::lstat(socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    reply r = ask_for("shop@blue.service", "db");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.bytes, password);
    EXPECT_NE(line_of("shop@blue.service").find("credential db: granted"), std::string::npos) << log();

    r = ask_for("billing.service", "db");
    EXPECT_EQ(r.bytes, "from the conf");
    EXPECT_NE(line_of("billing.service").find("granted"), std::string::npos) << log();

    // Never a password or a digit text in the log.
    std::string l = log();
    EXPECT_EQ(l.find(password), std::string::npos);
    EXPECT_EQ(l.find("from the conf"), std::string::npos);
    EXPECT_EQ(l.find(oracle_encode(password, key).substr(0, 20)), std::string::npos);
}

TEST_F(Serve, ARefusalIsMoreThanSystemdTakes) {
    scratch_dir::write(dir / "bad.digits", "12345678901234567890\n");
    scratch_dir::write(dir / "other-key.digits", oracle_encode(password, new_key));
    scratch_dir::write(dir / "empty.digits", "\n");
    scratch_dir::write(dir / "twice.conf", "pw=" + oracle_encode("a", key) + "\npw=" + oracle_encode("b", key) + "\n");
    fs::create_directory(dir / "real");
    scratch_dir::write(dir / "real/db.digits", oracle_encode(password, key));
    fs::create_directory_symlink(dir / "real", dir / "linked-dir");
    fs::create_symlink(dir / "real/db.digits", dir / "linked.digits");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    write_policy("bad.service db " + dir / "bad.digits" + "\n" +          //
                 "other.service db " + dir / "other-key.digits" + "\n" +  //
                 "missing.service db " + dir / "missing.digits" + "\n" +  //
                 "empty.service db " + dir / "empty.digits" + "\n" +      //
                 "emptyok.service db " + dir / "empty.digits" + " allow-empty\n" + "twice.service db " +
                 dir / "twice.conf" + " pw=\n" +                                //
                 "noname.service db " + dir / "twice.conf" + " password=\n" +   //
                 "link.service db " + dir / "linked.digits" + "\n" +            //
                 "linkdir.service db " + dir / "linked-dir/db.digits" + "\n" +  //
                 "fifo.service db " + dir / "fifo" + "\n" +                     //
                 "real.service db " + dir / "real/db.digits" + "\n");
    ASSERT_EQ(start(), -1);
    struct case_t {
        const char* unit;
        const char* id;
        const char* why;  // in the log line
    };
    const case_t cases[] = {
        {"norule.service", "db", "no rule for this unit and ID"},
        {"bad.service", "pw", "no rule for this unit and ID"},
        {"bad.service", "db", "above 65535"},
        {"other.service", "db", "does not decode"},
        {"missing.service", "db", "No such file"},
        {"empty.service", "db", "allow-empty"},
        {"twice.service", "db", "more than one line"},
        {"noname.service", "db", "has no line password="},
        {"link.service", "db", "symbolic link"},
        {"linkdir.service", "db", "symbolic link"},
        {"fifo.service", "db", "not a regular file"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.unit);
        reply r = ask_for(c.unit, c.id);
        EXPECT_TRUE(is_refusal(r)) << r.bytes.size();
        std::string line = line_of(c.unit);
        EXPECT_NE(line.find(std::string("credential ") + c.id + ": refused"), std::string::npos) << log();
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
    }
    // The same files, reached without a link: granted; an empty password
    // where the rule allows it.
    EXPECT_EQ(ask_for("real.service", "db").bytes, password);
    reply empty = ask_for("emptyok.service", "db");
    EXPECT_TRUE(empty.ended);
    EXPECT_EQ(empty.bytes, "");
    // A peer that is no credential request.
    EXPECT_TRUE(is_refusal(ask(socket_path, "")));
    EXPECT_TRUE(is_refusal(ask(socket_path, peer_name("a.service", "db", "XYZ"))));
}

TEST_F(Serve, ARotationNeedsNoRestart) {
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, password);
    // The ring first, then the texts under the new key, then the old key
    // gone: every request on the way is granted.
    scratch_dir::write_key(key_path, std::string(new_key) + "\n" + key + "\n");
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, password);
    scratch_dir::write(dir / "db.digits", oracle_encode("new password", new_key));
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, "new password");
    scratch_dir::write_key(key_path, std::string(new_key) + "\n");
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, "new password");
    EXPECT_TRUE(is_refusal(ask_for("billing.service", "db")));  // still under the old key
    // A new rule takes effect at once.
    write_policy("billing.service db " + dir / "db.digits" + "\n");
    EXPECT_EQ(ask_for("billing.service", "db").bytes, "new password");
    EXPECT_TRUE(is_refusal(ask_for("shop@1.service", "db")));
}

TEST_F(Serve, PolicyAndKeyFilesOthersMayWriteAreRefused) {
    // At the start under socket activation: the server starts all the
    // same (stopped, it would be started again by each request until
    // systemd gave the socket up), says what is wrong, refuses every
    // request with the reason, and answers the first one after it is
    // mended. Started by hand, it ends with the reason and its status.
    struct case_t {
        const char* what;
        std::function<void()> breaks, mends;
        const char* why;
    };
    const std::string rules = "shop@*.service db " + dir / "db.digits" + "\n";
    const case_t cases[] = {
        {"group may write the policy", [&] { ::chmod(policy_path.c_str(), 0664); },
         [&] { ::chmod(policy_path.c_str(), 0644); }, "may be written by others than its owner"},
        {"others may write the policy", [&] { ::chmod(policy_path.c_str(), 0646); },
         [&] { ::chmod(policy_path.c_str(), 0644); }, "may be written by others than its owner"},
        {"a key open to others", [&] { ::chmod(key_path.c_str(), 0602); }, [&] { ::chmod(key_path.c_str(), 0600); },
         "open to others"},
        {"a line that is no rule", [&] { write_policy("shop@*.service db\n"); }, [&] { write_policy(rules); },
         "line 1: a rule is UNIT ID FILE"},
        {"no policy", [&] { fs::remove(policy_path); }, [&] { write_policy(rules); }, "cannot read the policy"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        c.breaks();
        // Without a socket, serve is a check of the policy and the key
        // (a playbook's validation runs it so): the reason, and its status.
        program_run check;
        check.args = {"serve", "--policy", policy_path};
        check.env = {{"PWCODE_KEY_FILE", key_path}};
        program_result checked = run_program(check);
        EXPECT_NE(checked.status, 0);
        EXPECT_NE(checked.status, 2) << checked.err;
        EXPECT_NE(checked.err.find(c.why), std::string::npos) << checked.err;
        // Started by hand with --socket: the same.
        EXPECT_EQ(start(), checked.status) << log();
        ASSERT_EQ(start({}, true), -1) << log();
        EXPECT_NE(log().find(std::string("every request is refused until this is mended: ")), std::string::npos)
            << log();
        EXPECT_TRUE(is_refusal(ask_for("shop@1.service", "db")));
        EXPECT_NE(line_of("shop@1.service").find(std::string("refused: ")), std::string::npos) << log();
        EXPECT_NE(line_of("shop@1.service").find(c.why), std::string::npos) << log();
        c.mends();
        EXPECT_EQ(ask_for("shop@1.service", "db").bytes, password) << log();
        stop();
    }
    SetUp();

    // While it runs: every request refused until they are mended.
    ASSERT_EQ(start(), -1);
    ::chmod(policy_path.c_str(), 0666);
    EXPECT_TRUE(is_refusal(ask_for("shop@1.service", "db")));
    EXPECT_NE(line_of("shop@1.service").find("may be written by others"), std::string::npos) << log();
    ::chmod(policy_path.c_str(), 0644);
    ::chmod(key_path.c_str(), 0606);
    EXPECT_TRUE(is_refusal(ask_for("shop@1.service", "db")));
    EXPECT_NE(line_of("shop@1.service").find("open to others"), std::string::npos) << log();
    ::chmod(key_path.c_str(), 0600);
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, password);
    if (::geteuid() == 0) {
        // A policy of another user's, who could rewrite it.
        ASSERT_EQ(::chown(policy_path.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(is_refusal(ask_for("shop@1.service", "db")));
        EXPECT_NE(line_of("shop@1.service").find("belongs to uid 65534"), std::string::npos) << log();
    }
}

// Gives uid write access to path by an access control list (user::rw-,
// user:uid:rw-, group::r--, mask::rw-, other::r--), as setfacl would;
// false where the file system has none.
bool grant_by_acl(const std::string& path, std::uint32_t uid) {
    struct entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t version = 2, none = ~std::uint32_t(0);
    const entry entries[] = {{0x01, 6, none}, {0x02, 6, uid}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    std::string value(reinterpret_cast<const char*>(&version), sizeof version);
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// Whoever may change a digit text may have any digit text decoded as the
// unit's credential: the file and every directory above it must be root's
// (the server's own user's, run by a user), and no one else's to write;
// a configuration file its application must write says so on its rule.
TEST_F(Serve, OnlyRootDecidesWhatAUnitGets) {
    const bool root = ::geteuid() == 0;
    struct case_t {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& sub, const std::string& file)> make;
        const char* options;  // after FILE on the rule
        const char* why;      // in the refusal; null: granted
    };
    const case_t cases[] = {
        {"root's", false, [](auto&, auto&) {}, "", nullptr},
        {"group may write the file", false, [](auto&, auto& f) { ::chmod(f.c_str(), 0664); }, "", "the group gid"},
        {"others may write the file", false, [](auto&, auto& f) { ::chmod(f.c_str(), 0646); }, "", "every user"},
        {"others may write the directory", false, [](auto& d, auto&) { ::chmod(d.c_str(), 0777); }, "",
         "above it may be changed by every user"},
        {"group may write the directory", false, [](auto& d, auto&) { ::chmod(d.c_str(), 0775); }, "",
         "above it may be changed by the group"},
        {"owner-may-write still keeps out the group", false, [](auto&, auto& f) { ::chmod(f.c_str(), 0664); },
         " pw= owner-may-write", "the group gid"},
        {"a sticky directory of root's", true, [](auto& d, auto&) { ::chmod(d.c_str(), 01777); }, "", nullptr},
        {"a sticky directory of another's", true,
         [](auto& d, auto&) {
             ::chmod(d.c_str(), 01777);
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
         },
         "", "above it may be changed by its owner, uid 65534"},
        {"the file another account's", true, [](auto&, auto& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }, "",
         "may be changed by its owner, uid 65534; only root decides"},
        {"the file another account's, and the rule allows it", true,
         [](auto&, auto& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }, " pw= owner-may-write", nullptr},
        {"the directory another account's", true,
         [](auto& d, auto&) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); }, " pw= owner-may-write",
         "above it may be changed by its owner, uid 65534"},
        {"an access control list lets another account write", false,
         [](auto&, auto& f) {
             if (!grant_by_acl(f, 65534)) ::chmod(f.c_str(), 0664);  // what such a list shows in the mode
         },
         "", "or an access control list"},
    };
    std::string rules;
    std::vector<const case_t*> tried;
    for (const case_t& c : cases) {
        if (c.needs_root && !root) continue;
        std::string sub = dir / ("case" + std::to_string(tried.size()));
        fs::create_directory(sub);
        ::chmod(sub.c_str(), 0755);
        std::string file = sub + "/app.conf";
        scratch_dir::write(file, "pw=" + oracle_encode(password, key) + "\n");
        ::chmod(file.c_str(), 0644);
        c.make(sub, file);
        std::string options = c.options;
        rules +=
            "case" + std::to_string(tried.size()) + ".service db " + file + (options.empty() ? " pw=" : options) + "\n";
        tried.push_back(&c);
    }
    write_policy(rules);
    ASSERT_EQ(start(), -1);
    for (std::size_t i = 0; i < tried.size(); ++i) {
        const case_t& c = *tried[i];
        SCOPED_TRACE(c.name);
        std::string unit = "case" + std::to_string(i) + ".service";
        reply r = ask_for(unit, "db");
        if (c.why == nullptr) {
            EXPECT_EQ(r.bytes, password) << line_of(unit);
        } else {
            EXPECT_TRUE(is_refusal(r)) << r.bytes.size();
            EXPECT_NE(line_of(unit).find(c.why), std::string::npos) << line_of(unit);
            EXPECT_NE(line_of(unit).find("chmod go-w"), std::string::npos) << line_of(unit);
        }
    }
    // The marker is for a configuration file only.
    policy p;
    std::string error;
    EXPECT_FALSE(parse_policy("a.service db /etc/a.digits owner-may-write\n", p, error));
    EXPECT_NE(error.find("owner-may-write is for"), std::string::npos) << error;
    EXPECT_TRUE(parse_policy("a.service db /etc/a.conf owner-may-write pw= allow-empty\n", p, error)) << error;
    ASSERT_EQ(p.rules.size(), 1U);
    EXPECT_TRUE(p.rules[0].owner_may_write);
}

// A file system that does not answer, as the server meets one: strace
// holds each thread of the server at its first openat (the policy's, in a
// decision) for micro microseconds. Returns strace's pid once it has
// attached, or -1 where strace cannot be had.
pid_t hold_first_open(pid_t server, long micro, const std::string& log) {
    if (::access("/usr/bin/strace", X_OK) != 0) return -1;
    pid_t tracer = ::fork();
    if (tracer == 0) {
        default_signals();
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 2);
        std::string inject = "inject=openat:delay_enter=" + std::to_string(micro) + ":when=1";
        std::string pid = std::to_string(server);
        ::execl("/usr/bin/strace", "strace", "-f", "-o", "/dev/null", "-e", "trace=openat", "-e", inject.c_str(), "-p",
                pid.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
        if (scratch_dir::read(log).find("attached") != std::string::npos) return tracer;
        int status = 0;
        if (::waitpid(tracer, &status, WNOHANG) == tracer) return -1;  // strace ended: no tracing here
        std::this_thread::sleep_for(10ms);
    }
    ::kill(tracer, SIGKILL);
    (void)wait_bounded(tracer, 10s);
    return -1;
}

std::size_t threads_of(pid_t pid) {
    std::error_code ignored;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored);
         it != fs::directory_iterator(); it.increment(ignored))
        ++n;
    return n;
}

// LeakSanitizer (in the sanitized build) cannot work in a process that
// strace holds, as the server is when it ends below: the server of these
// tests is started without it; the other serve tests check its leaks.
struct no_leak_check_in_traced_server {
    std::string before;
    bool had = false;
    no_leak_check_in_traced_server() {
        if (const char* v = std::getenv("ASAN_OPTIONS")) {
            before = v;
            had = true;
        }
        ::setenv("ASAN_OPTIONS", (before.empty() ? std::string() : before + ":").append("detect_leaks=0").c_str(), 1);
    }
    ~no_leak_check_in_traced_server() {
        if (had) ::setenv("ASAN_OPTIONS", before.c_str(), 1);
        else ::unsetenv("ASAN_OPTIONS");
    }
    no_leak_check_in_traced_server(const no_leak_check_in_traced_server&) = delete;
    no_leak_check_in_traced_server& operator=(const no_leak_check_in_traced_server&) = delete;
};

// A decision that takes longer than the peer's time limit (10 s) still
// ends in a refusal that systemd counts as a failure, never in an empty
// answer; the time limit bounds the peer, not the decision.
TEST_F(Serve, ADecisionThatHangsIsRefused) {
    no_leak_check_in_traced_server untraced;
    ASSERT_EQ(start(), -1);
    pid_t tracer = hold_first_open(server, 11'000'000, dir / "strace.log");
    if (tracer < 0) GTEST_SKIP() << "strace cannot trace here: " << scratch_dir::read(dir / "strace.log");
    reply r = ask_for("shop@1.service", "db");
    EXPECT_TRUE(is_refusal(r)) << r.bytes.size() << " bytes";
    EXPECT_NE(line_of("shop@1.service").find("refused: no decision within 10 s"), std::string::npos) << log();
    ::kill(tracer, SIGINT);
    (void)wait_bounded(tracer, 30s);
    // The next decision is made again, and granted.
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, password) << log();
}

// TERM while a request is under way: the request is answered, then the
// server ends, as a clean stop.
TEST_F(Serve, TermAnswersWhatIsUnderWayFirst) {
    no_leak_check_in_traced_server untraced;
    ASSERT_EQ(start(), -1);
    pid_t tracer = hold_first_open(server, 2'000'000, dir / "strace.log");
    if (tracer < 0) GTEST_SKIP() << "strace cannot trace here: " << scratch_dir::read(dir / "strace.log");
    std::size_t idle = threads_of(server);
    int fd = connect_as(socket_path, peer_name("shop@1.service", "db"));
    ASSERT_GE(fd, 0);
    // The answer's thread and the decision's, held at its first open.
    for (int i = 0; i < 1000 && threads_of(server) < idle + 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(threads_of(server), idle + 2);
    ::kill(server, SIGTERM);
    reply r = read_to_end(fd);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.bytes, password);
    EXPECT_EQ(wait_bounded(server, 30s), 0) << log();
    server = -1;
    EXPECT_NE(log().find("stopping: answering the 1 request(s) under way first"), std::string::npos) << log();
    ::kill(tracer, SIGINT);
    (void)wait_bounded(tracer, 30s);
    // Nothing is left listening at the path; a new server takes it.
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, password);
}

TEST_F(Serve, OnlyTheServiceManagerMayAsk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
    ASSERT_EQ(start(), -1);
    // uid 65534 binds the name systemd would bind for a unit that has a
    // rule. The socket is the owner's only: it cannot even connect.
    EXPECT_EQ(forged(), "refused 0");
    // Where the socket is open to it (a mode set wrong): it gets nothing,
    // and the attempt is logged.
    ASSERT_EQ(::chmod(socket_path.c_str(), 0666), 0);
    EXPECT_EQ(forged(), "ended 0");
    EXPECT_NE(log().find("refused a connection from uid 65534"), std::string::npos) << log();
    EXPECT_EQ(line_of("shop@1.service"), "");
}

std::string Serve::forged() const {
    int result[2];
    if (::pipe(result) != 0) return "no pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            std::_Exit(2);
        reply r = ask(socket_path, peer_name("shop@1.service", "db"));
        std::string summary = (r.refused ? "refused " : r.ended ? "ended " : "cut ") + std::to_string(r.bytes.size());
        if (::write(result[1], summary.data(), summary.size()) < 0) std::_Exit(3);
        std::_Exit(r.bytes.find(password) == std::string::npos ? 0 : 1);
    }
    ::close(result[1]);
    char summary[64] = {};
    EXPECT_GE(::read(result[0], summary, sizeof summary - 1), 0);
    ::close(result[0]);
    EXPECT_EQ(wait_bounded(child, 60s), 0);
    return summary;
}

TEST_F(Serve, AStuckClientStallsNoOther) {
    ASSERT_EQ(start(), -1);
    // Clients that are refused and never read: the server is writing to
    // each when the next asks.
    std::vector<int> stuck;
    for (int i = 0; i < 4; ++i) {
        int fd = connect_as(socket_path, peer_name("stuck" + std::to_string(i) + ".service", "db"));
        ASSERT_GE(fd, 0);
        stuck.push_back(fd);
    }
    // And one that holds its connection open without binding a name.
    int silent = connect_as(socket_path, "");
    ASSERT_GE(silent, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask_for("shop@" + std::to_string(i) + ".service", "db").bytes, password);
    // The stuck ones still get their whole refusal: they were served side
    // by side, not given up on to serve the others.
    for (int fd : stuck) EXPECT_TRUE(is_refusal(read_to_end(fd)));
    EXPECT_TRUE(is_refusal(read_to_end(silent)));
}

// More clients that never read than the server answers at once (32): each
// holds its slot only until the time limit, and then the next request is
// answered. The wait is the server's limit (10 s); the client's own bound
// (60 s) fails the test instead of hanging it.
TEST_F(Serve, ClientsThatNeverReadAreCutAtTheTimeLimit) {
    ASSERT_EQ(start(), -1);
    std::vector<int> stuck;
    for (int i = 0; i < 40; ++i) {
        int fd = connect_as(socket_path, peer_name("stuck" + std::to_string(i) + ".service", "db"));
        ASSERT_GE(fd, 0);
        stuck.push_back(fd);
    }
    reply r = ask_for("shop@1.service", "db");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.bytes, password);
    std::size_t cut = 0;
    for (int fd : stuck) {
        reply refused = read_to_end(fd);
        EXPECT_TRUE(refused.ended);
        EXPECT_EQ(refused.bytes.find_first_not_of('\0'), std::string::npos);
        if (!is_refusal(refused)) ++cut;
    }
    EXPECT_GE(cut, 1U) << "no client was cut at the time limit";
}

TEST_F(Serve, AMebibytePasswordAndTheLongestNames) {
    std::string big(std::size_t(1) << 20, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(1 + i % 255);
    scratch_dir::write(dir / "big.digits", oracle_encode(big, key));
    // 107 bytes after the zero, all of sun_path: the longest unit name and
    // the longest ID that fit.
    std::string unit = std::string(107 - 22 - 1 - 2 - 8, 'u') + ".service";
    std::string id(107 - 22 - 9 - 1, 'i');
    write_policy("*.service db " + dir / "big.digits" + "\n" + "a.service " + id + " " + dir / "db.digits" + "\n");
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(peer_name(unit, "db").size(), 108U);
    reply r = ask_for(unit, "db");
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.bytes == big) << r.bytes.size();
    EXPECT_EQ(peer_name("a.service", id).size(), 108U);
    EXPECT_EQ(ask_for("a.service", id).bytes, password);
}

// Without --policy, the policy is "credentials" beside the installation's
// key file (the one pwcode names when no key is set).
TEST_F(Serve, ThePolicyIsBesideTheInstallationsKeyFile) {
    program_run run;
    run.args = {"serve", "--socket", socket_path, "--policy", policy_path};
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string before = "or in ";
    std::size_t at = r.err.rfind(before);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The name ends the line, or comes before a note of another
    // installation's key file where this machine has one.
    std::size_t end = std::min(r.err.find('\n', at), r.err.find("; ", at));
    fs::path key_file = r.err.substr(at + before.size(), end - at - before.size());
    fs::path policy = key_file.parent_path() / "credentials";
    if (fs::exists(policy)) GTEST_SKIP() << policy << " exists here";
    run.args = {"serve", "--socket", socket_path};
    r = run_program(run);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("cannot read the policy " + policy.string() + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(socket_path));
}

TEST_F(Serve, TheSocketIsOneOfItsOwn) {
    // No socket: usage.
    {
        program_run run;
        run.args = {"serve", "--policy", policy_path};
        run.env = {{"PWCODE_KEY_FILE", key_path}};
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("serve needs a socket"), std::string::npos) << r.err;
        run.args.emplace_back("VALUE");
        EXPECT_EQ(run_program(run).status, 2);
    }
    // A socket left by a server that is gone is replaced; a live one is not.
    ASSERT_EQ(start(), -1);
    pid_t first = server;
    server = -1;
    EXPECT_EQ(start(), 4);
    EXPECT_NE(log().find("a server listens on"), std::string::npos) << log();
    server = first;
    ::kill(server, SIGKILL);
    stop();
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(ask_for("shop@1.service", "db").bytes, password);
    stop();
    // Anything else at the path is left alone.
    fs::remove(socket_path);
    scratch_dir::write(socket_path, "data");
    EXPECT_EQ(start(), 4);
    EXPECT_EQ(scratch_dir::read(socket_path), "data");
}

}  // namespace
