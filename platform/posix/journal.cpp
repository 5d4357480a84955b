// SPDX-License-Identifier: MIT
// The journal's native protocol: one datagram to /run/systemd/journal/socket
// per entry; an entry too large for a datagram goes as a sealed memory file
// whose descriptor is the datagram's only content.
#include "../journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr char journal_socket[] = "/run/systemd/journal/socket";

// Loops over short writes and retries EINTR. A write that returns 0 counts as failure, so the loop
// cannot spin forever.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The entry in a memory file that no one can change any more, passed as
// the datagram's only content.
bool send_as_file(int sock, const sockaddr_un& to, std::string_view entry) {
    int fd = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    bool ok =
        write_all(fd, entry) && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    if (ok) {
        // Room for exactly one descriptor, aligned as cmsghdr needs. SCM_RIGHTS gives the receiver
        // its own descriptor, so closing ours after sendmsg leaves the entry readable.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_name = const_cast<sockaddr_un*>(&to);
        message.msg_namelen = sizeof to;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ok = ::sendmsg(sock, &message, MSG_NOSIGNAL) >= 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// A value without a newline goes as NAME=value. A value with one goes as NAME, a newline, its
// length as 64 bits, then the raw bytes. For "a\nb" the length is 3, sent as 03 followed by seven
// zero bytes.
std::string journal_entry(std::span<const journal_field> fields) {
    std::string entry;
    for (const journal_field& f : fields) {
        entry += f.name;
        if (f.value.find('\n') == std::string_view::npos) {
            entry += '=';
            entry += f.value;
        } else {
            entry += '\n';
            std::uint64_t size = f.value.size();
            // The least significant byte comes first, whatever the host's byte order.
            for (int i = 0; i < 8; ++i) entry += static_cast<char>((size >> (8 * i)) & 0xff);
            entry += f.value;
        }
        entry += '\n';
    }
    return entry;
}

bool send_to_journal(std::span<const journal_field> fields) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // sizeof includes the terminating NUL, so sun_path ends in one.
    std::memcpy(to.sun_path, journal_socket, sizeof journal_socket);
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    std::string entry = journal_entry(fields);
    bool ok = ::sendto(sock, entry.data(), entry.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to) >= 0;
    // Only an entry too large for one datagram is retried as a sealed file; any other error
    // returns false.
    if (!ok && (errno == EMSGSIZE || errno == ENOBUFS)) ok = send_as_file(sock, to, entry);
    ::close(sock);
    return ok;
}
