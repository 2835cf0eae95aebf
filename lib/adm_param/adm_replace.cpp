// Replacing a file whole (see adm_replace.h): a temporary file beside the original,
// synced and renamed over it, or a rewrite in place that puts the old bytes back when
// it fails. A temporary file is removed when TERM, INT or HUP ends the process.
#include "adm_replace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The temporary file that a signal has to remove; one at a time.
volatile sig_atomic_t tempArmed = 0;
int tempDir = -1;
char tempName[NAME_MAX + 1];

extern "C" void remove_temporary_and_die(int sig)
{
    if (tempArmed)
        unlinkat(tempDir, tempName, 0);
    // The default action is back (SA_RESETHAND); raised again, the signal ends the
    // process as soon as the handler returns.
    raise(sig);
}

void install_cleanup_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : kCleanupSignals) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;  // ignored (nohup) or handled by someone else: left alone
        struct sigaction sa {};
        sa.sa_handler = remove_temporary_and_die;
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        for (int other : kCleanupSignals)
            sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
    }
}

// Holds TERM, INT and HUP back while a temporary file comes or goes, or while a file
// is rewritten in place, so that the file system never shows half a step.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

void arm(int dirfd, const char *name)
{
    std::snprintf(tempName, sizeof tempName, "%s", name);
    tempDir = dirfd;
    tempArmed = 1;
}

void disarm() { tempArmed = 0; }

unsigned random_suffix()
{
    static unsigned counter = 0;
    unsigned value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
        value = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(std::time(nullptr)) ^
                ++counter * 40503u;
    return value & 0xffffff;
}

// The whole-file loops: with at given from that offset on (pread/pwrite, the file
// position stays), without it from the file position.
bool read_until_end(int fd, std::string &content, off_t *at)
{
    content.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = at ? pread(fd, buf, sizeof buf, *at) : read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(buf, static_cast<size_t>(n));
        if (at)
            *at += n;
    }
}

bool write_whole(int fd, std::string_view bytes, off_t *at)
{
    while (!bytes.empty()) {
        ssize_t n = at ? pwrite(fd, bytes.data(), bytes.size(), *at) : write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
        if (at)
            *at += n;
    }
    return true;
}

bool read_all_at(int fd, std::string &content)
{
    off_t at = 0;
    return read_until_end(fd, content, &at);
}

bool write_all_at(int fd, std::string_view bytes)
{
    off_t at = 0;
    return write_whole(fd, bytes, &at);
}

bool sync_fd(int fd)
{
    while (fsync(fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Makes a rename in the directory durable; a failure here costs nothing that the
// rename has not already done.
void sync_directory(int dirfd)
{
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        sync_fd(fd);
        close(fd);
    }
}

} // namespace

bool dbadm_read_fd(int fd, std::string &content)
{
    return read_until_end(fd, content, nullptr);
}

bool dbadm_write_fd(int fd, std::string_view bytes)
{
    return write_whole(fd, bytes, nullptr);
}

DbadmFileReplace::~DbadmFileReplace()
{
    if (fd_ >= 0)
        close(fd_);
}

bool DbadmFileReplace::open(int dirfd, const std::string &name, bool create)
{
    dirfd_ = dirfd;
    name_ = name;
    // Opening for writing is the test of whether the caller may write the file; a
    // FIFO or device must not block us or be written to.
    fd_ = openat(dirfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return errno == ENOENT && create;
    if (fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode)) {
        close(fd_);
        fd_ = -1;
        errno = EINVAL;
        return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool DbadmFileReplace::current(std::string &content) const
{
    if (fd_ < 0) {
        content.clear();
        return true;
    }
    return read_all_at(fd_, content);
}

DbadmReplaceResult DbadmFileReplace::commit(std::string_view content)
{
    switch (through_temporary(content)) {
    case Temp::Done:
        return DbadmReplaceResult::Replaced;
    case Temp::Failed:
        return DbadmReplaceResult::Failed;
    case Temp::Impossible:
        break;
    }
    // A new file can only come through a temporary one.
    return fd_ < 0 ? DbadmReplaceResult::Failed : in_place(content);
}

DbadmFileReplace::Temp DbadmFileReplace::through_temporary(std::string_view content)
{
    // A second link would keep the old content under its other name.
    if (fd_ >= 0 && st_.st_nlink > 1)
        return Temp::Impossible;

    install_cleanup_handlers();
    char tmp[NAME_MAX + 1];
    int fd = -1;
    {
        SignalsHeld held;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            if (std::snprintf(tmp, sizeof tmp, ".%s.%06x", name_.c_str(), random_suffix()) >=
                static_cast<int>(sizeof tmp))
                return Temp::Impossible;
            // An existing file gets its own mode below; until then nobody else may open it.
            fd = openat(dirfd_, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fd_ >= 0 ? 0600 : 0666);
            if (fd < 0 && errno != EEXIST)
                return Temp::Impossible;
        }
        if (fd < 0)
            return Temp::Impossible;
        arm(dirfd_, tmp);
    }
    auto discard = [&](Temp result) {
        SignalsHeld held;
        if (fd >= 0)
            close(fd);
        unlinkat(dirfd_, tmp, 0);
        disarm();
        return result;
    };

    if (fd_ >= 0) {
        // The owner and group first (a change of owner clears the set-ID bits), then
        // the mode. An owner or group that the caller may not give keeps the file
        // where it is: it is rewritten in place instead.
        struct stat tst {};
        if (fstat(fd, &tst) != 0)
            return discard(Temp::Impossible);
        if ((tst.st_uid != st_.st_uid || tst.st_gid != st_.st_gid) && fchown(fd, st_.st_uid, st_.st_gid) != 0)
            return discard(Temp::Impossible);
        if (fchmod(fd, st_.st_mode & 07777) != 0)
            return discard(Temp::Impossible);
    }
    if (!dbadm_write_fd(fd, content) || !sync_fd(fd))
        return discard(Temp::Failed);
    int closed = close(fd);
    fd = -1;
    if (closed != 0)
        return discard(Temp::Failed);
    {
        SignalsHeld held;
        if (renameat(dirfd_, tmp, dirfd_, name_.c_str()) != 0) {
            // For instance a sticky directory and a file of another owner.
            unlinkat(dirfd_, tmp, 0);
            disarm();
            return fd_ >= 0 ? Temp::Impossible : Temp::Failed;
        }
        disarm();
    }
    sync_directory(dirfd_);
    return Temp::Done;
}

DbadmReplaceResult DbadmFileReplace::in_place(std::string_view content)
{
    SignalsHeld held;
    std::string old;
    if (!read_all_at(fd_, old))
        return DbadmReplaceResult::Failed;
    if (write_all_at(fd_, content) && ftruncate(fd_, static_cast<off_t>(content.size())) == 0 && sync_fd(fd_))
        return DbadmReplaceResult::Replaced;
    // Whatever went wrong, the old bytes go back.
    write_all_at(fd_, old);
    if (ftruncate(fd_, static_cast<off_t>(old.size())) == 0)
        sync_fd(fd_);
    return DbadmReplaceResult::Failed;
}
