// SPDX-License-Identifier: MIT
#include "../stream_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "../../base/printable.h"
#include "../file_lease.h"
#include "../temporary_name.h"
#include "file_attributes.h"
#include "file_stamp.h"
#include "output_target.h"
#include "process_descriptor.h"
#include "split_path.h"
#include "temp_guard.h"

namespace {

constexpr const char* changed_in_place = "it changed while pwcode rewrote it; it was left as it is";
constexpr const char* replaced_meanwhile =
    "it was replaced or removed by someone else while pwcode wrote it; it was left as it is";
constexpr const char* opened_meanwhile =
    "another program opened it for writing while pwcode rewrote it; it was left as it is";
constexpr const char* created_meanwhile = "someone else created it while pwcode wrote it; it was left as it is";

// Renames temp to name in dir unless name exists; 0 or an errno.
int rename_into_free_name(const file_ops& ops, int dir, const char* temp, const char* name) {
    if (ops.rename(dir, temp, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without RENAME_NOREPLACE: a hard link is just as
    // unable to replace anything.
    if (::linkat(dir, temp, dir, name, 0) != 0) return errno;
    ::unlinkat(dir, temp, 0);
    return 0;
}

std::string directory_words(const std::string& dir) { return dir == "." ? std::string("the current directory") : dir; }

}  // namespace

struct stream_output::state {
    explicit state(const file_ops& ops) : ops_(&ops) {}
    bool open(std::string_view path, if_exists existing);
    bool open_rewrite(walked_file& file);
    bool make_temp();
    void reset();
    bool name_leads_to_old() const;
    bool write(std::span<const char> bytes);
    bool expect_unchanged(const file_stamp& seen);
    bool commit();
    void abandon();
    bool fail(int error);
    bool fail(const std::string& why);
    bool replace();

    const file_ops* ops_;
    std::string shown_;     // the path as given, quoted by printable(), for messages
    output_target target_;  // where the name is, and the file it names now
    std::string temp_;      // the temporary file's name in target_.dir, while open
    int fd_ = -1;           // what is written
    bool owns_fd_ = false;
    bool refused_ = false;            // expect_unchanged() found another file: write and commit fail
    bool leased_ = false;             // target_.fd shares a read lease (open_rewrite)
    std::optional<file_stamp> seen_;  // given by expect_unchanged()
    std::string error_;
};

stream_output::stream_output(const file_ops& ops) : state_(std::make_unique<state>(ops)) {}
stream_output::~stream_output() { abandon(); }
bool stream_output::open(std::string_view path, if_exists existing) { return state_->open(path, existing); }
bool stream_output::open_rewrite(walked_file& file) { return state_->open_rewrite(file); }
bool stream_output::write(std::span<const char> bytes) { return state_->write(bytes); }
bool stream_output::expect_unchanged(const file_stamp& seen) { return state_->expect_unchanged(seen); }
bool stream_output::commit() { return state_->commit(); }
void stream_output::abandon() { state_->abandon(); }
const std::string& stream_output::error() const { return state_->error_; }

bool stream_output::state::fail(int error) { return fail(std::strerror(error)); }

bool stream_output::state::fail(const std::string& why) {
    error_ = "cannot write " + shown_ + ": " + why;
    return false;
}

bool stream_output::state::expect_unchanged(const file_stamp& seen) {
    seen_ = seen;
    if (temp_.empty() || target_.fd < 0 || !stamp_of(target_.st).same_file(seen)) {
        abandon();
        refused_ = true;
        return fail(changed_in_place);
    }
    return true;
}

// Whether the target's name, looked at in its directory without following
// a link, still leads to the file that was opened (target_.fd).
bool stream_output::state::name_leads_to_old() const {
    struct stat now;
    return ::fstatat(target_.dir, target_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == target_.st.st_dev && now.st_ino == target_.st.st_ino;
}

// Forgets the last target, abandoning its temporary file.
void stream_output::state::reset() {
    abandon();
    seen_.reset();
    refused_ = false;
    leased_ = false;
    target_.clear();
    error_.clear();
}

bool stream_output::state::open(std::string_view path, if_exists existing) {
    reset();
    if (std::optional<int> given = named_descriptor(path)) {
        shown_ = path == "-" ? std::string("standard output") : printable(path);
        if (std::string why = descriptor_refusal(*given); !why.empty()) return fail(why);
        fd_ = *given;
        owns_fd_ = false;
        return true;
    }
    shown_ = printable(path);
    if (!locate_output(path, shown_, existing, *ops_, target_, error_)) return false;

    if (target_.fd >= 0 && !S_ISREG(target_.st.st_mode)) {
        // A FIFO, terminal or device cannot be replaced: written in place.
        fd_ = target_.fd;
        target_.fd = -1;
        owns_fd_ = true;
        return true;
    }
    return make_temp();
}

bool stream_output::state::open_rewrite(walked_file& file) {
    reset();
    shown_ = printable(file.path);
    target_.shown_dir = split(file.path).dir;
    target_.name = file.name;
    target_.dir = ::fcntl(file.dir, F_DUPFD_CLOEXEC, 0);
    if (target_.dir < 0) return fail(errno);
    // The file that was read stays open for reading only: its attributes
    // are copied from it, and its inode number cannot be reused meanwhile.
    target_.fd = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (target_.fd < 0 || ::fstat(target_.fd, &target_.st) != 0) return fail(errno);
    if (!name_leads_to_old()) {
        refused_ = true;
        return fail(replaced_meanwhile);
    }
    // Replacing it takes the right to write it, as writing it in place
    // would; an immutable file or a read-only mount says no here too.
    if (::faccessat(target_.dir, target_.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    seen_ = file.seen;
    leased_ = file.lease == lease_status::held;
    return make_temp();
}

bool stream_output::state::make_temp() {
    std::string name = std::string(temporary_prefix) + std::string(temporary_suffix_length, 'X');
    int fd;
    {
        temp_guard_block block;  // no signal between creating and registering
        fd = ops_->make_temp(target_.dir, name.data());
        if (fd >= 0) guard_temp(target_.dir, name.c_str());
    }
    if (fd < 0) {
        int error = errno;
        error_ = "cannot create a temporary file in " + directory_words(printable(target_.shown_dir)) + " to " +
                 (target_.fd >= 0 ? "replace " : "write ") + shown_ + " safely: " + std::strerror(error);
        return false;
    }
    temp_ = std::move(name);
    fd_ = fd;
    owns_fd_ = true;
    return true;
}

bool stream_output::state::write(std::span<const char> bytes) {
    if (refused_) return false;
    while (!bytes.empty()) {
        ssize_t n = ops_->write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n == 0 ? EIO : errno);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Gives the temporary file the old file's attributes, makes it durable and
// renames it over the name, if the name still leads to the old file (or
// still to nothing, for a new file).
bool stream_output::state::replace() {
    std::string why;
    bool has_old = target_.fd >= 0;
    bool ok = has_old ? carry_attributes(target_.fd, target_.st, fd_, *ops_, why) : set_new_file_mode(fd_, *ops_, why);
    if (!ok) return fail(why);
    if (ops_->fsync(fd_) != 0) return fail(errno);
    int closing = ops_->close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    if (closing != 0) return fail(errno);

    if (seen_) {
        struct stat now;
        // A writer that changed it in place moved its size or its times.
        if (!has_old || ::fstat(target_.fd, &now) != 0 || stamp_of(now) != *seen_) return fail(changed_in_place);
    }

    temp_guard_block block;  // no signal between renaming and unregistering
    const char* name = target_.name.c_str();
    if (has_old) {
        // The old file stays open, so its inode number cannot be reused by
        // a file put in its place.
        if (!name_leads_to_old()) return fail(replaced_meanwhile);
        // A writer that came since the file was read waits for the lease;
        // it would write to the old file once the rename is done.
        if (leased_ && lease_broken(target_.fd)) return fail(opened_meanwhile);
        if (ops_->rename(target_.dir, temp_.c_str(), name, 0) != 0) return fail(errno);
    } else if (int error = rename_into_free_name(*ops_, target_.dir, temp_.c_str(), name); error != 0) {
        return fail(error == EEXIST ? created_meanwhile : std::strerror(error));
    }
    temp_.clear();
    unguard_temp();
    return true;
}

bool stream_output::state::commit() {
    if (refused_) return false;
    if (temp_.empty()) {
        // Standard output or a file written in place.
        bool ok = true;
        if (owns_fd_ && ops_->close(fd_) != 0) ok = fail(errno);
        fd_ = -1;
        owns_fd_ = false;
        return ok;
    }
    if (!replace()) {
        abandon();
        return false;
    }
    // Make the rename itself durable; the data is already safe either way.
    ::fsync(target_.dir);
    return true;
}

void stream_output::state::abandon() {
    if (owns_fd_ && fd_ >= 0) ops_->close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    if (!temp_.empty()) {
        temp_guard_block block;
        ::unlinkat(target_.dir, temp_.c_str(), 0);
        temp_.clear();
        unguard_temp();
    }
}
