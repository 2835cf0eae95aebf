// Diagnostic messages of the runtime. A message goes to the log file as a framed
// block (every line with a timestamp prefix) and to the console destinations; the
// file is locked per block because several processes share the log directory, and
// it can rotate through numbered files named by a lock file. What it needs of the
// modules above it is registered at start-up (LogSources in al_log.h).
#include "al_log.h"

#include "al_records.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kMessageSize = 16384;  // formatted message, NUL included
constexpr size_t kProcessSetSize = 128;
constexpr int kDefaultRotationCount = 5;
constexpr int kMaxRotationCount = 999;
constexpr size_t kStackLine = 256;

enum class LogState { enabled, disabled, never_disable };

struct Logger {
    int default_dest = LOG_DEST_STDERR;  // until the program names itself
    int current_dest = LOG_DEST_STDERR;
    int level = 0;                        // bits of the block being written
    LogState state = LogState::enabled;
    int disable_depth = 0;
    bool busy = false;
    bool smoketest_checked = false;
    std::string progname;
    std::string progpath;
    char process_set[kProcessSetSize] = "";

    LogMessageHook message_hook = nullptr;
    LogMessageHook always_hook = nullptr;
    LogCaptureHook capture_hook = nullptr;
    LogBlockStartHook start_hook = nullptr;
    LogBlockStopHook stop_hook = nullptr;
    LogWriteHook write_hook = nullptr;
    LogExtraInfoCallback extra_info = nullptr;
    LogVdbErrnoFunc vdb_errno = nullptr;
    LogVdbErrtextFunc vdb_errtext = nullptr;
    LogSources sources;  // registered at start-up

    std::string stack_file;  // temporary file of the stack trace, once made
};

Logger g;

bool disabled() { return g.state == LogState::disabled; }

// Console and file destinations of a message within the default destinations;
// the level and option bits stay as the message gives them.
int current_destination(int bits)
{
    constexpr int kOptionBits = LOG_WITH_ERRNO | LOG_TO_HOOK | LOG_WARNING | LOG_NOTICE;
    int dest = bits & ~kOptionBits;
    // Until the program has named itself there is no log file; its messages go to
    // standard error rather than nowhere.
    if (g.progname.empty() && (dest & LOG_DEST_FILE))
        dest = (dest & ~LOG_DEST_FILE) | LOG_DEST_STDERR;
    dest = dest != 0 ? (dest & g.default_dest) : g.default_dest;
    return dest | (bits & kOptionBits);
}

const char *level_word(int bits)
{
    if (bits & LOG_NOTICE)
        return "Information";
    if (bits & LOG_WARNING)
        return "Warning";
    return "Error";
}

char level_letter(int bits)
{
    if (bits & LOG_WARNING)
        return 'W';
    if (bits & LOG_NOTICE)
        return 'I';
    return 'E';
}

// The timestamp prefix of a log-file line. Formatting a time is costly next to
// writing a line, so the prefix of the current second is kept.
const std::string &timestamp_prefix(int bits)
{
    struct Cached {
        time_t when = -1;
        char letter = 0;
        int utc = -1;
        std::string user;
        std::string prefix;
    };
    static Cached cache;
    const time_t now = time(nullptr);
    const char letter = level_letter(bits);
    if (cache.when == now && cache.letter == letter && cache.utc == user_info.use_utc_logtimes &&
        cache.user == user_info.user_name)
        return cache.prefix;
    char buf[160];
    struct tm tm;
    if (user_info.use_utc_logtimes) {
        gmtime_r(&now, &tm);
        char when[40];
        strftime(when, sizeof when, "%FT%TZ", &tm);
        std::snprintf(buf, sizeof buf, "%s:%c:%s: ", when, letter, user_info.user_name);
    } else {
        localtime_r(&now, &tm);
        long offset = tm.tm_gmtoff;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d[%02d:%02d:%02d(UTC%+03ld:%02ld)]:%c:%s: ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset / 3600,
                      (offset < 0 ? -offset : offset) % 3600 / 60, letter, user_info.user_name);
    }
    cache = Cached{now, letter, user_info.use_utc_logtimes, user_info.user_name, buf};
    return cache.prefix;
}

// Builds a text of pieces in a buffer of fixed size, as snprintf would with the same
// pieces (%s, %c, %d): what does not fit is counted, not written, and the text is
// always terminated. A block header is built for every message: pieces cost far
// less than a format interpreted each time.
class Pieces {
public:
    Pieces(char *buf, size_t size) : buf_(buf), size_(size) {}
    Pieces &text(const char *s) { return bytes(s, std::strlen(s)); }
    Pieces &text(const std::string &s) { return bytes(s.data(), s.size()); }
    Pieces &character(char c) { return bytes(&c, 1); }
    Pieces &number(long v)
    {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
        (void)ec;
        return bytes(digits, static_cast<size_t>(end - digits));
    }
    // The length of the whole text; the buffer holds all of it when below its size.
    size_t finish()
    {
        if (size_ > 0)
            buf_[len_ < size_ ? len_ : size_ - 1] = '\0';
        return len_;
    }

private:
    Pieces &bytes(const char *p, size_t n)
    {
        if (len_ + 1 < size_)
            std::memcpy(buf_ + len_, p, std::min(n, size_ - 1 - len_));
        len_ += n;
        return *this;
    }

    char *buf_;
    size_t size_;
    size_t len_ = 0;
};

// Formats in the "C" character-type locale, so that a caller's locale never
// changes how the text is cut or converted.
int format_message(char *buf, size_t size, const char *format, va_list ap)
{
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    bool switch_locale = current != nullptr && std::strcmp(current, "C") != 0 && std::strcmp(current, "POSIX") != 0;
    std::string saved;
    if (switch_locale) {
        saved = current;
        std::setlocale(LC_CTYPE, "C");
    }
    int n = std::vsnprintf(buf, size, format, ap);
    if (switch_locale)
        std::setlocale(LC_CTYPE, saved.c_str());
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

// Message text of the KEL character set in the output encoding of the log, UTF-8,
// as the KEL mode has it. ASCII is the same in both, so most texts are used as they
// are. Without a conversion (none registered yet, or the conversion library
// missing) the text goes out as it is: a message is never lost, and the log does
// not end the process over one.
class OutputText {
public:
    OutputText(const char *kel, size_t length) : text_(kel), length_(length)
    {
        for (size_t i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(kel[i]) >= 0x80) {
                convert(kel, length);
                break;
            }
        }
    }
    explicit OutputText(const char *kel) : OutputText(kel, std::strlen(kel)) {}
    OutputText(const OutputText &) = delete;
    OutputText &operator=(const OutputText &) = delete;

    const char *c_str() const { return text_; }
    size_t size() const { return length_; }

private:
    void convert(const char *kel, size_t length)
    {
        if (g.sources.output_text == nullptr || !g.sources.output_text(kel, length, converted_))
            return;
        text_ = converted_.c_str();
        length_ = converted_.size();
    }

    const char *text_;
    size_t length_;
    std::string converted_;
};

// The block being written to the log file: text is collected and written in
// large pieces while the block holds the file's lock.
class FileWriter {
public:
    void begin(int fd, int bits)
    {
        use(fd);
        prefix_ = timestamp_prefix(bits);
    }
    // Continues with the file of a block; text pending for another block (one
    // started while this one was open) is written out first.
    void use(int fd)
    {
        if (fd == fd_)
            return;
        flush();
        fd_ = fd;
        line_open_ = false;
    }
    void refresh_prefix(int bits) { prefix_ = timestamp_prefix(bits); }

    // Writes text; unless it continues the open line it starts a new line with
    // the prefix. Every line within the text gets the prefix too.
    void text(const char *s, size_t n, bool continue_line = false)
    {
        if (fd_ < 0 || n == 0)
            return;
        if (!continue_line || !line_open_) {
            if (line_open_)
                put("\n", 1);
            put(prefix_.data(), prefix_.size());
        }
        size_t start = 0;
        while (const void *hit = std::memchr(s + start, '\n', n - start)) {
            const size_t i = static_cast<size_t>(static_cast<const char *>(hit) - s);
            if (i + 1 >= n)
                break;
            put(s + start, i + 1 - start);
            put(prefix_.data(), prefix_.size());
            start = i + 1;
        }
        put(s + start, n - start);
        line_open_ = s[n - 1] != '\n';
    }
    void text(const char *s, bool continue_line = false) { text(s, std::strlen(s), continue_line); }

    void flush()
    {
        if (fd_ < 0) {
            len_ = 0;
            return;
        }
        size_t done = 0;
        while (done < len_) {
            ssize_t w = write(fd_, buf_ + done, len_ - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        len_ = 0;
    }
    void end()
    {
        flush();
        fd_ = -1;
        line_open_ = false;
    }

private:
    void put(const char *s, size_t n)
    {
        while (n > 0) {
            if (len_ == sizeof buf_)
                flush();
            size_t room = sizeof buf_ - len_;
            size_t k = n < room ? n : room;
            std::memcpy(buf_ + len_, s, k);
            len_ += k;
            s += k;
            n -= k;
        }
    }

    int fd_ = -1;
    size_t len_ = 0;
    bool line_open_ = false;
    std::string prefix_;
    char buf_[32768];
};

FileWriter writer;

void write_hook(const char *text, int raw)
{
    if (g.write_hook != nullptr)
        g.write_hook(text, raw);
}

// A header or message text for the file (and the write callback).
void file_text(const char *text, bool continue_line = false)
{
    writer.text(text, continue_line);
    write_hook(text, 0);
}

// Random back-off between lock attempts; the generator is seeded with the process
// id, so that processes forked from one parent do not wait in step.
unsigned backoff_random()
{
    static unsigned seed;
    static pid_t seeded_for = 0;
    pid_t pid = getpid();
    if (seeded_for != pid) {
        seed = static_cast<unsigned>(pid);
        seeded_for = pid;
    }
    return static_cast<unsigned>(rand_r(&seed));
}

void sleep_ms(unsigned ms)
{
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Write-locks (or unlocks) the whole file without waiting; a lock held by another
// process is tried again up to log_lock_retry_count times (no limit for 0 or
// less). On failure error holds the reason.
int lock_handling(int fd, bool lock, std::string &error)
{
    struct flock fl{};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    const int limit = user_info.log_lock_retry_count;
    for (int attempt = 1;; ++attempt) {
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return 0;
        const int e = errno;
        const bool busy = e == EACCES || e == EAGAIN;
        if (!busy || (limit > 0 && attempt >= limit)) {
            char buf[256];
            std::snprintf(buf, sizeof buf, "%s on fd %d (#try: %d/%d) failed with error: %d (%s)\n",
                          lock ? "Lock" : "Unlock", fd, attempt, limit, e, std::strerror(e));
            error = buf;
            errno = e;
            return -1;
        }
        const unsigned n = static_cast<unsigned>(attempt);
        sleep_ms(n + 1 + backoff_random() % (n + 101));
    }
}

// Opens, creating the file with the mode bits exactly as given: the log directory
// is shared by the processes of every user of the installation. An existing file
// is opened without touching the process's file-creation mask.
int open_shared(const char *path, int flags)
{
    if (!(flags & O_TRUNC)) {
        int fd = open(path, (flags & ~O_CREAT) | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT || !(flags & O_CREAT))
            return fd;
    }
    mode_t old = umask(0);
    int fd = open(path, flags | O_CLOEXEC, 0666);
    int e = errno;
    umask(old);
    errno = e;
    return fd;
}

struct RotationSettings {
    bool on;
    int count;
};

RotationSettings rotation_settings()
{
    int count = al_bootstrap_info.log_rotation_count;
    if (count < 2 || al_bootstrap_info.log_size < 1)
        return {false, count};
    if (count < 1 || count > kMaxRotationCount)
        count = kDefaultRotationCount;
    return {true, count};
}

std::string plain_log_name(const std::string &dir) { return dir + "/" + g.progname + ".log"; }

std::string numbered_log_name(const std::string &dir, int number)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "-%03d.log", number);
    return dir + "/" + g.progname + buf;
}

std::string link_name(const std::string &dir) { return dir + "/log." + g.progname; }

// Locks an open log file; the descriptor, or -1 (closed) when it cannot be locked.
int lock_log_file(int fd, const std::string &path)
{
    std::string error;
    if (lock_handling(fd, true, error) != 0) {
        log_trace("Failed to lock fd %d (%s). The error is: %s.\n", fd, path.c_str(), error.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the log file of a number (outside 1..count, or rotation off: the plain
// file), appending or truncated, and locks it. -1 when it cannot be used.
int open_log_file(const std::string &dir, const RotationSettings &rot, int number, bool truncate)
{
    const bool numbered = rot.on && number >= 1 && number <= rot.count;
    const std::string path = numbered ? numbered_log_name(dir, number) : plain_log_name(dir);
    // The file this process appended to last time with the link in place: while
    // the file is still there, link and file need no second look.
    static std::string verified;
    int fd = -1;
    if (numbered && !truncate && path == verified)
        fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd >= 0)
        return lock_log_file(fd, path);
    verified.clear();
    const std::string link = link_name(dir);
    const std::string target = path.substr(dir.size() + 1);
    // The link is made when missing and replaced when a file starts afresh
    // (truncated); appending leaves it where another process may have put it. An
    // ordinary file in its place is never removed.
    enum class Link { none, missing, present, not_a_link };
    Link link_state = Link::none;
    if (numbered) {
        char buf[1024];
        ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        if (n >= 0) {
            link_state = Link::present;
        } else if (errno == EINVAL) {
            link_state = Link::not_a_link;
            // An ordinary file where the link belongs: it becomes the current
            // numbered file when that does not exist yet.
            struct stat st;
            if (lstat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), F_OK) != 0 &&
                rename(link.c_str(), path.c_str()) == 0)
                link_state = Link::missing;
        } else {
            link_state = Link::missing;
        }
    }
    fd = open_shared(path.c_str(), O_RDWR | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0));
    if (fd < 0) {
        const int e = errno;
        log_trace("Could not open logfile '%s'. The error is %d (%s).\n", path.c_str(), e, std::strerror(e));
        return -1;
    }
    fd = lock_log_file(fd, path);
    if (fd < 0)
        return -1;
    if (link_state == Link::missing || (link_state == Link::present && truncate)) {
        if (link_state == Link::present)
            unlink(link.c_str());
        if (symlink(target.c_str(), link.c_str()) != 0)
            log_trace("Could not create link '%s' to '%s'. The error is %d (%s).\n", link.c_str(), target.c_str(),
                      errno, std::strerror(errno));
        else
            link_state = Link::present;
    }
    if (link_state == Link::present)
        verified = path;
    return fd;
}

void write_counter(int lock_fd, int number)
{
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%03d\n", number);
    // Written over the old counter and cut behind it: emptying the file first
    // would make the file system flush it to disk on every rotation.
    if (pwrite(lock_fd, buf, static_cast<size_t>(n), 0) == n && ftruncate(lock_fd, n) == 0)
        return;
    log_trace("Could not write log lock file counter %03d. The error is %d (%s).\n", number, errno,
              std::strerror(errno));
}

// The current number from the lock file; 1 (written back) when it holds none.
int read_counter(int lock_fd)
{
    char buf[32];
    ssize_t n = pread(lock_fd, buf, sizeof buf - 1, 0);
    if (n < 0 && errno == ESPIPE) {
        const int e = errno;
        std::fprintf(stderr, "Failed to seek to beginning of log lock file. The error is: %d (%s).\n", e,
                     std::strerror(e));
        write_counter(lock_fd, 1);
        return 1;
    }
    long number = 0;
    if (n > 0) {
        buf[n] = '\0';
        number = std::strtol(buf, nullptr, 10);
    }
    if (number <= 0 || number > INT32_MAX) {
        write_counter(lock_fd, 1);
        return 1;
    }
    return static_cast<int>(number);
}

// Opens and locks the rotation lock file in dir (created when missing); -1 leaves
// rotation off for this block.
int open_lock_file(const std::string &dir)
{
    const std::string path = plain_log_name(dir) + ".lock";
    int fd = open_shared(path.c_str(), O_RDWR | O_CREAT);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        std::string partial;
        for (size_t pos = 0; pos != std::string::npos;) {
            pos = dir.find('/', pos + 1);
            partial = dir.substr(0, pos);
            if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
                const int e = errno;
                std::fprintf(stderr, "Failed to open/create log directory '%s'. The error is: %d (%s).\n",
                             dir.c_str(), e, std::strerror(e));
                return -2;
            }
        }
        fd = open_shared(path.c_str(), O_RDWR | O_CREAT);
    }
    if (fd < 0) {
        const int e = errno;
        std::fprintf(stderr, "Failed to open log lock file '%s'. The error is: %d (%s).\n", path.c_str(), e,
                     std::strerror(e));
        return -1;
    }
    std::string error;
    if (lock_handling(fd, true, error) != 0) {
        std::fprintf(stderr, "Failed to lock fd %d (%s). The error is: %s", fd, path.c_str(), error.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

void unlock_and_close(int fd)
{
    if (fd < 0)
        return;
    std::string error;
    if (lock_handling(fd, false, error) != 0)
        log_trace("Failed to unlock fd %d. The error is: %s.\n", fd, error.c_str());
    close(fd);
}

// The process id, asked once per process: every block's header names it, and a
// child of fork asks again (the handler forgets the parent's).
pid_t own_pid()
{
    static pid_t pid = 0;
    static bool handler = false;
    if (pid == 0) {
        if (!handler)
            handler = pthread_atfork(nullptr, nullptr, [] { pid = 0; }) == 0;
        pid = getpid();
        if (!handler) {
            pid_t now = pid;
            pid = 0;
            return now;
        }
    }
    return pid;
}

void write_header(const char *source_file, int line, const char *keyword, int saved_errno)
{
    // The local time of the user, kept per second.
    static time_t local_second = -1;
    static char local_line[64];
    const char *local = "";
    if (user_info.use_utc_logtimes) {
        const time_t now = time(nullptr);
        if (now != local_second) {
            struct tm tm;
            localtime_r(&now, &tm);
            strftime(local_line, sizeof local_line, "local user time: %FT%T%z\n", &tm);
            local_second = now;
        }
        local = local_line;
    }
    std::string extra;
    if (g.extra_info != nullptr && user_info.use_extra_logging) {
        const char *text = g.extra_info();
        if (text != nullptr && *text != '\0') {
            extra = text;
            if (extra.back() != '\n')
                extra += '\n';
        }
    }
    const int vdb = g.vdb_errno != nullptr ? g.vdb_errno() : 0;
    const char *vdb_text = g.vdb_errtext != nullptr ? g.vdb_errtext(vdb) : nullptr;
    const bool vdb_named = vdb_text != nullptr && *vdb_text != '\0';
    char errno_line[512];
    {
        Pieces e(errno_line, sizeof errno_line);
        e.text("Errno ").number(saved_errno);
        if (saved_errno != 0)
            e.text(" (").text(std::strerror(saved_errno)).character(')');
        e.text(" vdb_errno ").number(vdb);
        if (vdb_named)
            e.text(" (").text(vdb_text).character(')');
        e.character('\n').finish();
    }

    // All header lines in one text; the writer puts the prefix before each. The
    // real and effective ids come two at a time.
    uid_t uid, euid, suid;
    gid_t gid, egid, sgid;
    if (getresuid(&uid, &euid, &suid) != 0) {
        uid = getuid();
        euid = geteuid();
    }
    if (getresgid(&gid, &egid, &sgid) != 0) {
        gid = getgid();
        egid = getegid();
    }
    const char *ctype = std::setlocale(LC_CTYPE, nullptr);
    auto shown = [](char c) { return c != '\0' ? c : '?'; };
    const int pid = static_cast<int>(own_pid());
    auto format = [&](char *buf, size_t size) {
        Pieces h(buf, size);
        h.text("******* S T A R T of ").text(level_word(g.level)).text(" message *******\n");
        h.text("Log message called from ").text(source_file != nullptr ? source_file : "").text(": #").number(line);
        h.text(" keyword: ").text(keyword != nullptr ? keyword : "").character('\n');
        h.text("Pid ").number(pid).text(" Uid ").number(static_cast<int>(uid)).text(" Euid ");
        h.number(static_cast<int>(euid)).text(" Gid ").number(static_cast<int>(gid)).text(" Egid ");
        h.number(static_cast<int>(egid)).text(" Pset ").text(g.process_set).character('\n');
        h.text("user_type ").character(shown(user_info.usertype)).text(" language ").character(shown(user_info.language));
        h.text(" user_name ").text(user_info.user_name).text(" locale ").text(user_info.locale).character('/');
        h.text(ctype != nullptr ? ctype : "").text(" package_comb ").text(user_info.package_combination).character('\n');
        h.text(local).text(extra).text(errno_line);
        return h.finish();
    };
    char header[2048];
    const size_t n = format(header, sizeof header);
    if (n >= sizeof header) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        format(big.data(), big.size());
        file_text(big.data());
        return;
    }
    file_text(header);
}

void console_line(FILE *out, const char *text, int saved_errno, int bits, bool capture)
{
    std::string line = g.progname.empty() ? std::string(text) : g.progname + ": " + text;
    if ((bits & LOG_WITH_ERRNO) && saved_errno != 0) {
        char tail[160];
        std::snprintf(tail, sizeof tail, " - error %d (%s)\n", saved_errno, std::strerror(saved_errno));
        line += tail;
    } else {
        line += "\n";
    }
    std::fputs(line.c_str(), out);
    if (capture && g.capture_hook != nullptr)
        g.capture_hook(line.c_str());
    std::fflush(out);
}

// Runs the configured error hook program: every value a separate argument, no
// shell in between.
void run_error_hook(const char *program, const char *source_file, int line, const char *keyword, int saved_errno,
                    const char *text)
{
    const int vdb = g.vdb_errno != nullptr ? g.vdb_errno() : 0;
    std::vector<std::string> args = {program,
                                     g.progname,
                                     source_file != nullptr ? source_file : "",
                                     std::to_string(line),
                                     keyword != nullptr ? keyword : "",
                                     user_info.user_name,
                                     std::to_string(getuid()),
                                     std::to_string(getpid()),
                                     g.process_set,
                                     std::to_string(saved_errno),
                                     std::to_string(vdb),
                                     text};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        log_trace("Could not run log_errorhook '%s'. The error is %d (%s).\n", program, rc, std::strerror(rc));
        return;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void log_trace(const char *format, ...)
{
    int saved = errno;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fflush(stderr);
    errno = saved;
}

LogHandle log_start_mesg(const char *source_file, int line, const char *keyword, int bits)
{
    const int saved_errno = errno;
    LogHandle handle{-1, -1};
    if (disabled())
        return handle;
    if (!g.smoketest_checked) {
        g.smoketest_checked = true;
        const char *smoke = std::getenv("MIREL_SMOKETEST");
        if (smoke != nullptr && *smoke != '\0')
            g.default_dest = LOG_DEST_STDERR;
    }
    g.level = bits;
    g.current_dest = current_destination(bits);
    if (g.start_hook != nullptr)
        g.start_hook(timestamp_prefix(bits).c_str(), g.current_dest);
    if (!(g.current_dest & LOG_DEST_FILE) || g.progname.empty()) {
        errno = saved_errno;
        return handle;
    }

    char dirbuf[1024];
    const char *dirp = g.sources.directory != nullptr ? g.sources.directory(dirbuf, sizeof dirbuf) : nullptr;
    if (dirp == nullptr || *dirp == '\0') {
        std::fputs("Could not retrieve log directory name.\n", stderr);
        errno = saved_errno;
        return handle;
    }
    const std::string dir = dirp;
    RotationSettings rot = rotation_settings();
    int number = 0;
    if (rot.on) {
        int lock_fd = open_lock_file(dir);
        if (lock_fd == -2) {
            errno = saved_errno;
            return handle;
        }
        if (lock_fd < 0) {
            rot.on = false;
        } else {
            handle.lock_fd = lock_fd;
            number = read_counter(lock_fd);
        }
    }

    int fd = open_log_file(dir, rot, number, false);
    if (fd >= 0 && rot.on) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(al_bootstrap_info.log_size) * 1024) {
            const int next = number % rot.count + 1;
            write_counter(handle.lock_fd, next);
            int next_fd = open_log_file(dir, rot, next, true);
            if (next_fd >= 0) {
                unlock_and_close(fd);
                fd = next_fd;
            } else {
                write_counter(handle.lock_fd, number);
            }
        }
    }
    handle.fd = fd;
    if (fd >= 0) {
        writer.begin(fd, bits);
        write_header(source_file, line, keyword, saved_errno);
    }
    errno = saved_errno;
    return handle;
}

void log_printf(LogHandle handle, const char *format, ...)
{
    const int saved_errno = errno;
    if (disabled())
        return;
    char text[kMessageSize];
    va_list ap;
    va_start(ap, format);
    format_message(text, sizeof text, format, ap);
    va_end(ap);
    const OutputText converted(text);
    const char *out = converted.c_str();
    if (g.current_dest & LOG_DEST_STDERR) {
        std::fputs(out, stderr);
        if (g.capture_hook != nullptr)
            g.capture_hook(out);
        std::fflush(stderr);
    }
    if (g.current_dest & LOG_DEST_STDOUT) {
        std::fputs(out, stdout);
        std::fflush(stdout);
    }
    if ((g.current_dest & LOG_DEST_FILE) && handle.fd >= 0) {
        writer.use(handle.fd);
        writer.refresh_prefix(g.level);
        file_text(out);
    }
    errno = saved_errno;
}

void log_stop_mesg(LogHandle handle)
{
    const int saved_errno = errno;
    if (handle.fd >= 0) {
        writer.use(handle.fd);
        if (!disabled() && (g.current_dest & LOG_DEST_FILE)) {
            writer.refresh_prefix(g.level);
            char end[80];
            Pieces(end, sizeof end).text("******* E N D of ").text(level_word(g.level)).text(" message *******\n\n").finish();
            file_text(end);
        }
        writer.end();
    }
    // Locks are released even while logging is disabled: other processes wait
    // for them.
    unlock_and_close(handle.fd);
    unlock_and_close(handle.lock_fd);
    if (!disabled() && g.stop_hook != nullptr)
        g.stop_hook(g.current_dest);
    g.current_dest = g.default_dest;
    errno = saved_errno;
}

void log_mesg(const char *source_file, int line, const char *keyword, int bits, const char *format, ...)
{
    const int saved_errno = errno;
    if (disabled() || g.busy)
        return;
    g.busy = true;
    g.current_dest = current_destination(bits);
    const int dest = g.current_dest;

    char raw[kMessageSize];
    va_list ap;
    va_start(ap, format);
    size_t n = static_cast<size_t>(format_message(raw, sizeof raw, format, ap));
    va_end(ap);
    if (n > 0 && raw[n - 1] == '\n')
        raw[--n] = '\0';
    const OutputText converted(raw, n);
    const char *text = converted.c_str();

    if (user_info.log_errorhook != nullptr && user_info.log_errorhook[0] != '\0')
        run_error_hook(user_info.log_errorhook, source_file, line, keyword, saved_errno, text);
    if ((bits & LOG_TO_HOOK) && g.message_hook != nullptr)
        g.message_hook(g.progname.c_str(), text, bits);
    if (g.always_hook != nullptr)
        g.always_hook(g.progname.c_str(), text, bits);
    if (dest & LOG_DEST_STDERR)
        console_line(stderr, text, saved_errno, bits, true);
    if (dest & LOG_DEST_STDOUT)
        console_line(stdout, text, saved_errno, bits, false);
    if (dest & LOG_DEST_FILE) {
        errno = saved_errno;
        LogHandle h = log_start_mesg(source_file, line, keyword, bits);
        if (h.fd >= 0) {
            writer.use(h.fd);
            writer.refresh_prefix(bits);
            file_text("Log_mesg: ");
            writer.text(text, true);
            write_hook(text, 0);
            write_hook(raw, 1);
            if (converted.size() == 0 || text[converted.size() - 1] != '\n')
                writer.text("\n", 1, true);
        }
        log_stop_mesg(h);
    }
    g.current_dest = g.default_dest;
    g.busy = false;
    errno = saved_errno;
}

namespace {

void build_process_set(const std::string &invoked)
{
    // "<user@host:pid>" in the invoked name names the process set of a process
    // started on behalf of another one.
    size_t open = invoked.find('<');
    size_t close = open == std::string::npos ? std::string::npos : invoked.find('>', open + 1);
    if (close != std::string::npos) {
        std::string inner = invoked.substr(open + 1, close - open - 1);
        if (inner.find_first_of("@:") != std::string::npos) {
            std::snprintf(g.process_set, sizeof g.process_set, "%s", inner.c_str());
            return;
        }
    }
    std::string user;
    if (struct passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        user = pw->pw_name;
    else if (const char *logname = std::getenv("LOGNAME"); logname != nullptr)
        user = logname;
    char host[256];
    if (gethostname(host, sizeof host) != 0 || host[0] == '\0')
        std::snprintf(host, sizeof host, "unknown_host");
    host[sizeof host - 1] = '\0';
    std::string set = user + (user.empty() ? "" : "@") + host + ":" + std::to_string(getpid());
    std::snprintf(g.process_set, sizeof g.process_set, "%s", set.c_str());
}

void record_program(const char *name)
{
    std::string invoked = name != nullptr ? name : "";
    build_process_set(invoked);
    // The name without the process-set part, and its base name.
    size_t open = invoked.find('<');
    if (open != std::string::npos) {
        size_t close = invoked.find('>', open + 1);
        invoked.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    g.progpath = invoked;
    size_t slash = invoked.rfind('/');
    g.progname = slash == std::string::npos ? invoked : invoked.substr(slash + 1);
}

extern "C" void crash_signal(int sig)
{
    crash_notification();
    // The handler was reset on entry; the signal now ends the process as usual.
    raise(sig);
}

void register_crash_handler()
{
    struct sigaction sa{};
    sa.sa_handler = crash_signal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(sig, &sa, nullptr);
}

} // namespace

void log_set_sources(const LogSources &sources) { g.sources = sources; }

void log_set_output_text(LogOutputText convert) { g.sources.output_text = convert; }

void log_register_program(const char *name, int default_dest)
{
    g.default_dest = default_dest;
    g.current_dest = default_dest;
    record_program(name);
    register_crash_handler();
}

const char *log_get_progname(void) { return g.progname.c_str(); }
const char *log_get_progpath(void) { return g.progpath.c_str(); }
const char *log_get_process_set(void) { return g.process_set; }

int log_set_dest(int dest)
{
    int old = g.default_dest;
    g.default_dest = dest;
    g.current_dest = dest;
    return old;
}

int log_get_dest(void) { return g.default_dest; }

void al_disable_log_mesg(void)
{
    if (g.state != LogState::never_disable && user_info.enable_all_logs <= 0)
        g.state = LogState::disabled;
    ++g.disable_depth;
}

void al_enable_log_mesg(void)
{
    if (g.disable_depth > 0)
        --g.disable_depth;
    if (g.disable_depth == 0 && g.state != LogState::never_disable)
        g.state = LogState::enabled;
}

void al_never_disable_log_mesg(void) { g.state = LogState::never_disable; }

void log_set_hook(LogMessageHook hook) { g.message_hook = hook; }
void log_set_log_hook(LogMessageHook hook) { g.always_hook = hook; }
void log_set_capture_stderr_hook(LogCaptureHook hook) { g.capture_hook = hook; }

void log_capture_hooks(LogBlockStartHook start, LogBlockStopHook stop, LogWriteHook write)
{
    g.start_hook = start;
    g.stop_hook = stop;
    g.write_hook = write;
}

void SetExtraLogInfoCallBack(LogExtraInfoCallback callback) { g.extra_info = callback; }

void log_set_vdb_errno_source(LogVdbErrnoFunc get_errno, LogVdbErrtextFunc get_text)
{
    g.vdb_errno = get_errno;
    g.vdb_errtext = get_text;
}

int log_stack_trace(void)
{
    const int saved_errno = errno;
    int fd;
    if (g.stack_file.empty()) {
        const char *tmp = g.sources.temporary_directory != nullptr ? g.sources.temporary_directory() : nullptr;
        std::string templ = std::string(tmp != nullptr ? tmp : "") + "/traceXXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        fd = tmp != nullptr ? mkstemp(name.data()) : -1;
        if (fd < 0) {
            std::fputs("mktemp $ORV_TMP/traceXXXXXX\n", stderr);
            errno = saved_errno;
            return -1;
        }
        g.stack_file = name.data();
    } else {
        fd = open(g.stack_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            errno = saved_errno;
            return -1;
        }
    }
    const char *program =
        al_bootstrap_info.stack_trace_program != nullptr && al_bootstrap_info.stack_trace_program[0] != '\0'
            ? al_bootstrap_info.stack_trace_program
            : "/usr/bin/gstack";
    std::string pid = std::to_string(getpid());
    std::string prog = program;
    char *argv[] = {prog.data(), pid.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    pid_t child;
    int rc = posix_spawn(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    int result = -1;
    if (rc == 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        FILE *in = std::fopen(g.stack_file.c_str(), "r");
        if (in != nullptr) {
            const LogState state = g.state;
            g.state = LogState::enabled;
            const int bits = (g.default_dest & LOG_DEST_FILE) ? LOG_DEST_FILE : (g.default_dest & LOG_DEST_STDERR);
            LogHandle h = log_start_mesg(__FILE__, __LINE__, "stack trace", bits);
            char line[kStackLine];
            while (std::fgets(line, sizeof line, in) != nullptr)
                log_printf(h, "%s", line);
            log_stop_mesg(h);
            g.state = state;
            std::fclose(in);
            result = 0;
        }
    } else {
        log_trace("Could not run '%s' for a stack trace. The error is %d (%s).\n", program, rc, std::strerror(rc));
    }
    if (g.sources.variable == nullptr || g.sources.variable("KEEPSTACKTRACE") == nullptr)
        unlink(g.stack_file.c_str());
    errno = saved_errno;
    return result;
}

int crash_notification(void) { return log_stack_trace(); }
