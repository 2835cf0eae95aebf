// Remote files: the request protocol against a file-server double of our own that
// runs in a child process at the other end of a socket pair, and the clean failure
// of remote names when no file server can be started.
#include "al_strm.h"

#include "al_gtenv.h"
#include "child_process.h"
#include "orv_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using namespace dbadm_test;

namespace {

// ---- The file-server double: plain POSIX on the far side of the socket --------------

class Wire {
public:
    // Buffered access to one socket. Requests are read through buf_, where bytes beyond the
    // current field wait for the next one; a reply is gathered in out_ and goes out with send().
    // Numbers travel with the high byte first, strings end with a zero byte.
    explicit Wire(int fd) : fd_(fd) {}
    // Fills exactly n bytes, however the peer's data is split over reads. False means that the
    // connection ended or failed before that, and part of the target may already be filled.
    bool get(void *to, size_t n)
    {
        auto *p = static_cast<char *>(to);
        while (n > 0) {
            // Refilled only once everything in it has been used, so no unread bytes are
            // overwritten; pos_ never passes len_.
            if (pos_ == len_) {
                ssize_t r = read(fd_, buf_, sizeof buf_);
                if (r <= 0)
                    return false;
                pos_ = 0;
                len_ = static_cast<size_t>(r);
            }
            size_t k = std::min(n, len_ - pos_);
            std::memcpy(p, buf_ + pos_, k);
            pos_ += k;
            p += k;
            n -= k;
        }
        return true;
    }
    // Takes 1 to 8 bytes, high byte first: 0x01 0x02 gives 258. A connection ending inside a
    // number makes the child exit with 3, which sets it apart from an end between requests.
    uint64_t num(int bytes)
    {
        unsigned char b[8] = {};
        if (!get(b, static_cast<size_t>(bytes)))
            _exit(3);
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | b[i];
        return v;
    }
    // The end of the connection ends the string as well, so a cut-off name comes back short and
    // the next number read notices the loss.
    std::string str()
    {
        std::string s;
        char c;
        while (get(&c, 1) && c)
            s += c;
        return s;
    }
    // Writes the low bytes of v, high byte first: put(0x1234, 2) appends 0x12 and 0x34. Anything
    // above the given width is dropped.
    void put(uint64_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out_ += static_cast<char>(v >> (8 * i));
    }
    void put_str(const std::string &s) { out_ += s + '\0'; }
    void put_bytes(const char *p, size_t n) { out_.append(p, n); }
    // A write may take only part of the data, so it goes on from off until all is sent. The buffer
    // is then emptied, or the next reply would repeat this one.
    void send()
    {
        size_t off = 0;
        while (off < out_.size()) {
            ssize_t w = write(fd_, out_.data() + off, out_.size() - off);
            if (w <= 0)
                _exit(4);
            off += static_cast<size_t>(w);
        }
        out_.clear();
    }

private:
    int fd_;
    char buf_[4096];
    size_t pos_ = 0, len_ = 0;
    std::string out_;
};

// Turns the protocol's open word into POSIX flags. Bit 0x2 wins over 0x1 for the access mode:
// 0x302 becomes O_RDWR with O_CREAT and O_TRUNC.
int open_flags_of(unsigned word)
{
    int f = (word & 0x2) ? O_RDWR : (word & 0x1) ? O_WRONLY : O_RDONLY;
    if (word & 0x8)
        f |= O_APPEND;
    if (word & 0x10)
        f |= O_EXCL;
    if (word & 0x100)
        f |= O_CREAT;
    if (word & 0x200)
        f |= O_TRUNC;
    return f;
}

// Order and widths are fixed by the protocol and come to 40 bytes; a changed width would shift
// each field after it. Sizes and times keep their low 32 bits.
void put_stat(Wire &w, const struct stat &st)
{
    w.put(st.st_mode, 2);
    w.put(st.st_ino, 4);
    w.put(st.st_dev, 4);
    w.put(0, 4);
    w.put(st.st_nlink, 2);
    w.put(st.st_uid, 4);
    w.put(st.st_gid, 4);
    w.put(static_cast<uint64_t>(st.st_size), 4);
    w.put(static_cast<uint64_t>(st.st_atime), 4);
    w.put(static_cast<uint64_t>(st.st_mtime), 4);
    w.put(static_cast<uint64_t>(st.st_ctime), 4);
}

// Serves requests for files below root until the end request (exit 0) or until the
// connection ends (exit 2).
[[noreturn]] void serve(int fd, const std::string &root)
{
    Wire w(fd);
    std::vector<int> files;
    std::vector<std::vector<std::string>> dirs;
    std::vector<size_t> dir_pos;
    bool locked = false;
    // Adds the slash if it is missing, so "data.txt" and "/data.txt" name the same file below
    // root.
    auto full = [&](const std::string &p) { return root + (p.empty() || p[0] != '/' ? "/" : "") + p; };
    // Starts most replies: two bytes holding 0 or errno. It must directly follow the call it
    // reports, before errno can change. The result tells whether the data of a success may be
    // added.
    auto status = [&](int rc) {
        w.put(rc == 0 ? 0 : static_cast<uint64_t>(errno), 2);
        return rc == 0;
    };
    for (;;) {
        uint16_t code = 0;
        unsigned char b[2];
        // An end here falls between two requests: the client went away without the end request.
        if (!w.get(b, 2))
            _exit(2);
        code = static_cast<uint16_t>(b[0] << 8 | b[1]);
        switch (code) {
        case FS_OPEN: {
            std::string p = w.str();
            unsigned word = static_cast<unsigned>(w.num(2));
            // The permissions are sent only with the create bit; reading them without it would eat
            // into the next request.
            unsigned perm = (word & 0x100) ? static_cast<unsigned>(w.num(2)) : 0;
            int f = open(full(p).c_str(), open_flags_of(word), perm);
            // The name goes out ahead of the status, even if the open failed. The made-up prefix
            // /srv lets a test see that the client reports the server's name for the file and not
            // its own.
            w.put_str("/srv" + (p[0] == '/' ? p : "/" + p));
            if (status(f >= 0 ? 0 : -1)) {
                files.push_back(f);
                w.put(files.size() - 1, 2);
            }
            break;
        }
        case FS_CLOSE: {
            size_t n = w.num(2);
            // For an unknown handle the comma expression sets errno first and then yields -1, so
            // status sends EBADF.
            status(n < files.size() ? close(files[n]) : (errno = EBADF, -1));
            break;
        }
        case FS_READ: {
            // Initializers in one declaration run from left to right, so the handle is read before
            // the length, as it was sent.
            size_t n = w.num(2), len = w.num(4);
            std::string data(len, '\0');
            ssize_t r = read(files[n], data.data(), len);
            if (status(r >= 0 ? 0 : -1)) {
                char path[64];
                std::snprintf(path, sizeof path, "/proc/self/fd/%d", files[n]);
                // readlink adds no terminator; the zeroed array and the one byte held back supply
                // it.
                char target[1024] = {};
                (void)!readlink(path, target, sizeof target - 1);
                // A file with "oversize" in its path makes the double break the protocol: it
                // announces 10 bytes more than were asked for. PeerSendingMoreThanAskedIsRefused
                // relies on this.
                bool oversize = std::strstr(target, "oversize") != nullptr;
                w.put(oversize ? len + 10 : static_cast<uint64_t>(r), 4);
                w.put_bytes(data.data(), static_cast<size_t>(r));
            }
            break;
        }
        case FS_WRITE: {
            size_t n = w.num(2), len = w.num(4);
            std::string data(len, '\0');
            // The data is taken off the connection before the write is tried, so a failing write
            // leaves the next request in place.
            w.get(data.data(), len);
            ssize_t r = write(files[n], data.data(), len);
            if (status(r >= 0 ? 0 : -1))
                w.put(static_cast<uint64_t>(r), 4);
            break;
        }
        case FS_SEEK: {
            size_t n = w.num(2);
            // The offset is signed: 0xFFFFFFFF means -1, which a seek relative to the position or
            // the end needs.
            auto off = static_cast<int32_t>(w.num(4));
            int whence = static_cast<int>(w.num(2));
            off_t r = lseek(files[n], off, whence);
            if (status(r >= 0 ? 0 : -1))
                w.put(static_cast<uint64_t>(r), 4);
            break;
        }
        case FS_ACCESS: {
            std::string p = w.str();
            int mode = static_cast<int>(w.num(2));
            status(access(full(p).c_str(), mode));
            break;
        }
        case FS_MKDIR:
            status(mkdir(full(w.str()).c_str(), 0777));
            break;
        case FS_STAT:
        case FS_LSTAT: {
            struct stat st;
            std::string p = full(w.str());
            if (status(code == FS_STAT ? stat(p.c_str(), &st) : lstat(p.c_str(), &st)))
                put_stat(w, st);
            break;
        }
        case FS_FSTAT: {
            struct stat st;
            if (status(fstat(files[w.num(2)], &st)))
                put_stat(w, st);
            break;
        }
        case FS_REMOVE:
            status(unlink(full(w.str()).c_str()));
            break;
        case FS_RMDIR:
            status(rmdir(full(w.str()).c_str()));
            break;
        case FS_LOCK:
        case FS_UNLOCK:
        case FS_ISLOCKED: {
            // Handle, kind and range are read just to keep in step. One flag stands for all locks
            // of the connection, whatever the file or range, and locking always succeeds.
            w.num(2);
            w.num(2);
            w.num(4);
            w.num(4);
            status(0);
            if (code == FS_ISLOCKED)
                w.put(locked ? 1 : 0, 2);
            locked = code == FS_LOCK ? true : code == FS_UNLOCK ? false : locked;
            break;
        }
        case FS_CHMOD: {
            std::string p = w.str();
            status(chmod(full(p).c_str(), static_cast<mode_t>(w.num(2))));
            break;
        }
        case FS_MOVE:
        case FS_COPY: {
            // Source first, then target, again in the order of the declaration.
            std::string a = full(w.str()), bb = full(w.str());
            if (code == FS_MOVE) {
                status(rename(a.c_str(), bb.c_str()));
            } else {
                int rc = std::system(("cp '" + a + "' '" + bb + "' 2>/dev/null").c_str());
                // system() returns the status of cp but leaves no usable errno, so each failed
                // copy is reported as ENOENT.
                errno = ENOENT;
                status(rc == 0 ? 0 : -1);
            }
            break;
        }
        case FS_CHOWN_NAME: {
            std::string p = w.str(), user = w.str(), group = w.str();
            // Nothing is changed on disk. The user "root" or an empty one is accepted, any other
            // gets EPERM, so the outcome does not depend on who runs the test.
            errno = EPERM;
            status(user == "root" || user.empty() ? 0 : -1);
            break;
        }
        case FS_CHOWN_ID: {
            std::string p = full(w.str());
            uid_t u = static_cast<uid_t>(w.num(4));
            gid_t g = static_cast<gid_t>(w.num(4));
            status(chown(p.c_str(), u, g));
            break;
        }
        case FS_UTIME: {
            std::string p = full(w.str());
            struct utimbuf t;
            t.actime = static_cast<time_t>(w.num(8));
            t.modtime = static_cast<time_t>(w.num(8));
            status(utime(p.c_str(), &t));
            break;
        }
        case FS_OPENDIR:
        case FS_OPENTREE: {
            std::string p = full(w.str());
            // The tree request carries four more bytes. They are skipped: the double lists a
            // single level for both requests.
            if (code == FS_OPENTREE)
                w.num(4);
            DIR *d = opendir(p.c_str());
            if (status(d ? 0 : -1)) {
                // The names are collected and sorted when the directory is opened, so files
                // created later do not show up. Names starting with a dot are left out.
                std::vector<std::string> names;
                while (struct dirent *e = readdir(d))
                    if (e->d_name[0] != '.')
                        names.push_back(e->d_name);
                closedir(d);
                std::sort(names.begin(), names.end());
                // Both vectors grow together, so one handle finds the list and the position in it.
                dirs.push_back(names);
                dir_pos.push_back(0);
                w.put(dirs.size() - 1, 2);
            }
            break;
        }
        case FS_READDIR: {
            size_t n = w.num(2);
            w.num(2);
            // An empty name tells the client that the listing is over. This reply has no status in
            // front; the numbers after the name are sent at the end too, as the client expects the
            // full record.
            std::string name = dir_pos[n] < dirs[n].size() ? dirs[n][dir_pos[n]++] : "";
            w.put_str(name);
            w.put(1, 2);
            w.put(name.size(), 4);
            w.put(77, 4);
            break;
        }
        case FS_REWINDDIR:
            // Goes back to the start of the stored list without reading the directory again.
            dir_pos[w.num(2)] = 0;
            status(0);
            break;
        case FS_CLOSEDIR:
            w.num(2);
            status(0);
            break;
        case FS_DISKINFO:
            w.str();
            status(0);
            // Fixed answers, compared one by one in OperationsByName.
            w.put_str("/dev/double");
            w.put(7, 2);
            w.put(123456, 4);
            break;
        case FS_BINMODE:
            w.num(2);
            status(0);
            w.put(1, 2);
            break;
        case FS_END:
            // The one regular way out. TearDown expects status 0, so a client that just drops the
            // connection fails the test.
            _exit(0);
        default:
            _exit(5);
        }
        // Reached after each handled request, so one request gives one reply.
        w.send();
    }
}

// ---- The starter the network layer would register ----------------------------------------

struct Started {
    // What the client asked to start, kept in the test process so that tests can check the program
    // name and arguments and TearDown can wait for the child.
    std::string process;
    std::vector<std::string> args;
    pid_t pid;
};
std::vector<Started> g_started;
std::string g_serve_root;
int g_refuse_errno = 0;

// Plays the starter: records the call, forks a double on one end of a socket pair and returns 0
// with two streams on the other end. Reply and request streams get separate descriptors for the
// same socket.
int start_double(const char *process, const char *const *args, Stream **reply, Stream **request)
{
    // Lets a test play a failed start. Nothing is recorded, so TearDown has no child to wait for.
    if (g_refuse_errno) {
        errno = g_refuse_errno;
        return -1;
    }
    Started s{process, {}, 0};
    for (const char *const *a = args; *a; ++a)
        s.args.push_back(*a);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    pid_t pid = start_child([&]() -> int {
        // The child must drop the parent's end: while it held that itself, it would not see the
        // connection end and would wait in read.
        close(sv[0]);
        serve(sv[1], g_serve_root);
    });
    // The same holds here: with this copy open, the parent would not notice that the child has
    // gone.
    close(sv[1]);
    s.pid = pid;
    g_started.push_back(s);
    *reply = sopen_connection(sv[0], "r");
    *request = sopen_connection(dup(sv[0]), "w");
    return 0;
}

// Sets up a fresh server directory and the starter for each test. All hosts are served from that
// one directory, so a file written through hostB can be checked in the same place as one of hostA.
// Doubles start on first use of a host, not here.
class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tmp_.path() / "srv");
        // Must be set before the first remote name is used, because the child works with the value
        // it has at its start.
        g_serve_root = (tmp_.path() / "srv").string();
        g_started.clear();
        g_refuse_errno = 0;
        set_orv((tmp_.path() / "orv").c_str());
        read_orv_vars(nullptr, 1);
        set_file_server_starter(start_double);
    }
    void TearDown() override
    {
        // Comes before the wait: a double runs until it gets the end request or loses its
        // connection, so waiting first would hang.
        close_stream_servers();
        for (const auto &s : g_started) {
            const int status = wait_child(s.pid);
            EXPECT_EQ(status, 0) << "file server double ended with " << status;
        }
        set_file_server_starter(nullptr);
    }
    fs::path srv(const std::string &name) const { return tmp_.path() / "srv" / name; }

    TempDir tmp_;
    // Both variables are unset for the test, so a developer's environment cannot change the
    // default program "fs" or add arguments.
    ScopedEnv fs_server_{"FS_SERVER", nullptr};
    ScopedEnv scm_{"MIREL_SCM_GRP", nullptr};
};

TEST_F(RemoteTest, WriteReadSeekAndClose)
{
    Stream *s = sopen("hostA!/data.txt", "w+");
    ASSERT_NE(nullptr, s) << std::strerror(errno);
    // The double's /srv prefix shows up here, so the name is the one the server sent back.
    EXPECT_EQ("hostA!/srv/data.txt", std::string(get_last_exploded_fname_ptr()));
    EXPECT_TRUE(s->flags & SF_REMOTE);
    EXPECT_EQ(4088u, s->bufsize);
    // A remote stream has no local descriptor to offer.
    EXPECT_EQ(-1, sfileno(s));
    std::string text;
    // The lines come to 8890 bytes, more than two buffers of 4088, so writing and reading both
    // need several requests.
    for (int i = 0; i < 1000; ++i)
        text += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(static_cast<long>(text.size()), sputs(text.c_str(), s));
    EXPECT_EQ(static_cast<int64_t>(text.size()), stream_stell(s, 0));
    EXPECT_EQ(0, sseek(s, 0, 0));
    char line[64];
    // The line comes back without its newline.
    EXPECT_STREQ("line 0", sgets(line, sizeof line, s));
    EXPECT_EQ(100, sseek(s, 100, 0));
    std::vector<char> all(text.size());
    // Asks for all 8890 bytes from offset 100 and gets the 8790 that are left: a short count at
    // the end of the file is no error.
    EXPECT_EQ(static_cast<long>(text.size() - 100), sread_blok(all.data(), all.size(), s));
    EXPECT_EQ(text.substr(100), std::string(all.data(), text.size() - 100));
    EXPECT_EQ(0, sclose(s));
    EXPECT_EQ(text, read_file(srv("data.txt")));

    // One connection per host: a second file reuses it.
    s = sopen("hostA!data.txt", "r");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1u, g_started.size());
    EXPECT_EQ("hostA!fs", g_started[0].process);
    EXPECT_TRUE(g_started[0].args.empty());
    EXPECT_EQ(1, stream_isBinModeCompatible(s));
    struct stat st;
    ASSERT_EQ(0, stream_fstat(s, &st));
    EXPECT_EQ(static_cast<off_t>(text.size()), st.st_size);
    EXPECT_EQ(0, stream_islocked(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0));
    EXPECT_EQ(0, stream_lock(s, STREAM_LOCK_EXCLUSIVE, 0, 10));
    EXPECT_EQ(1, stream_islocked(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0));
    EXPECT_EQ(0, stream_unlock(s, STREAM_LOCK_EXCLUSIVE, 0, 10));
    // The double grants every lock, so the refusal of the negative start comes from the client
    // side.
    EXPECT_EQ(-1, stream_lock(s, STREAM_LOCK_EXCLUSIVE, -1, 10));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, sclose(s));
}

TEST_F(RemoteTest, ServerStatusBecomesErrno)
{
    errno = 0;
    EXPECT_EQ(nullptr, sopen("hostA!/missing", "r"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, stream_access("hostA!/missing", 0));
    EXPECT_EQ(ENOENT, errno);
    write_file(srv("ro"), "x");
    // The name is a plain file; the server's ENOTDIR must reach the caller unchanged.
    EXPECT_EQ(-1, stream_rmdir("hostA!/ro"));
    EXPECT_EQ(ENOTDIR, errno);
    EXPECT_EQ(-1, stream_change_owner("hostA!/ro", "somebody", ""));
    EXPECT_EQ(EPERM, errno);
}

TEST_F(RemoteTest, OperationsByName)
{
    EXPECT_EQ(1, stream_mkdir("hostA!/dir"));
    EXPECT_TRUE(fs::is_directory(srv("dir")));
    // The server's mkdir fails because the name exists, and the client turns that into 0, as for a
    // local directory.
    EXPECT_EQ(0, stream_mkdir("hostA!/dir")); // already there
    write_file(srv("dir/f"), "12345");
    EXPECT_EQ(0, stream_access("hostA!/dir/f", 4));
    struct stat st;
    ASSERT_EQ(0, stream_stat("hostA!/dir/f", &st));
    EXPECT_EQ(5, st.st_size);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, stream_chmod("hostA!/dir/f", 0604));
    struct stat local;
    ASSERT_EQ(0, stat(srv("dir/f").c_str(), &local));
    EXPECT_EQ(0604u, local.st_mode & 0777);
    time_t times[2] = {1000, 3000000};
    EXPECT_EQ(0, stream_utime("hostA!/dir/f", times));
    ASSERT_EQ(0, stream_stat_ext("hostA!/dir/f", &st, 1));
    EXPECT_EQ(3000000, st.st_mtime);
    EXPECT_EQ(0, stream_chown("hostA!/dir/f", getuid(), getgid()));
    EXPECT_EQ(0, stream_change_owner("hostA!/dir/f", "root", nullptr));
    char device[32];
    int kind = 0;
    long free_kb = 0;
    EXPECT_EQ(0, stream_diskinfo("hostA!/dir", device, sizeof device, &kind, &free_kb));
    EXPECT_STREQ("/dev/double", device);
    EXPECT_EQ(7, kind);
    EXPECT_EQ(123456, free_kb);

    StreamDir *d = stream_opendir("hostA!/dir", 0);
    ASSERT_NE(nullptr, d);
    // Created after the directory was opened, so it must be missing from the listing: "f" is
    // followed at once by the end.
    write_file(srv("dir/a"), "");
    const StreamDirEntry *e = stream_readdir(d, 0);
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("f", e->name); // listed when opened
    EXPECT_EQ(nullptr, stream_readdir(d, 0));
    EXPECT_EQ(0, stream_rewinddir(d));
    EXPECT_NE(nullptr, stream_readdir(d, 0));
    EXPECT_EQ(0, stream_closedir(d));

    EXPECT_EQ(0, stream_rm("hostA!/dir/f"));
    // The file made during the listing has to go as well, or the directory would not be empty for
    // stream_rmdir.
    EXPECT_EQ(0, stream_unlink("hostA!/dir/a"));
    EXPECT_EQ(1, stream_rmdir("hostA!/dir"));
    EXPECT_FALSE(fs::exists(srv("dir")));
}

TEST_F(RemoteTest, MoveAndCopy)
{
    write_file(srv("one"), "payload");
    // Both names on one server: one request.
    EXPECT_EQ(0, stream_cp("hostA!/one", "hostA!/two"));
    EXPECT_EQ("payload", read_file(srv("two")));
    EXPECT_EQ(0, stream_mv("hostA!/two", "hostA!/three"));
    EXPECT_FALSE(fs::exists(srv("two")));
    // A move refused by the server gives -3, unlike the -1 of a failed local move.
    EXPECT_EQ(-3, stream_mv("hostA!/nothing", "hostA!/x"));
    EXPECT_EQ(ENOENT, errno);

    // Remote to local and back: copied through streams.
    std::string local = (tmp_.path() / "local").string();
    EXPECT_EQ(0, stream_cp("hostA!/three", local.c_str()));
    EXPECT_EQ("payload", read_file(local));
    EXPECT_EQ(0, stream_mv(local.c_str(), "hostA!/four"));
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ("payload", read_file(srv("four")));
    EXPECT_EQ(-1, stream_cp("hostA!/nothing", local.c_str()));

    // Two servers: through streams as well.
    EXPECT_EQ(0, stream_cp("hostA!/four", "hostB!/five"));
    EXPECT_EQ("payload", read_file(srv("five")));
    // The whole test needs two connections, one for hostA and one for hostB.
    EXPECT_EQ(2u, g_started.size());
}

TEST_F(RemoteTest, PeerSendingMoreThanAskedIsRefused)
{
    write_file(srv("oversize"), "abc");
    Stream *s = sopen("hostA!/oversize", "r");
    ASSERT_NE(nullptr, s);
    // The double announces more bytes than the client asked for; the client must refuse that count
    // with EPROTO instead of filling its buffer.
    EXPECT_EQ(-1, sgetc(s));
    EXPECT_EQ(EPROTO, errno);
    EXPECT_TRUE(s->flags & SF_ERROR);
    // The connection is out of step: it is given up, and the next name starts anew.
    EXPECT_EQ(nullptr, s->server);
    EXPECT_EQ(nullptr, server_node);
    // The stream has no server left to send its close to, so closing reports failure.
    EXPECT_EQ(-1, sclose(s));
    ASSERT_EQ(1u, g_started.size());
    EXPECT_EQ(2, wait_child(g_started[0].pid)); // the double saw its connection end
    // This child has been waited for and ended with 2. Left in the list, it would be waited for
    // again in TearDown and be expected to end with 0.
    g_started.clear();
    EXPECT_EQ(0, stream_access("hostA!/oversize", 0));
    EXPECT_EQ(1u, g_started.size());
}

TEST_F(RemoteTest, ProgramCredentialsAndArguments)
{
    ScopedEnv server("FS_SERVER", "myfs");
    ScopedEnv grp("MIREL_SCM_GRP", "grp1");
    write_file(srv("c"), "cred");
    Stream *s = sopen(":alice:$1A$00FF@hostC!/c", "r");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ('c', sgetc(s));
    sclose(s);
    ASSERT_EQ(1u, g_started.size());
    // The program name is made up of the credentials and host as written, then the name from
    // FS_SERVER in place of the default "fs".
    EXPECT_EQ(":alice:$1A$00FF@hostC!myfs", g_started[0].process);
    // The group variable is handed to the server as a -set argument; the first test shows that
    // without it the list is empty.
    EXPECT_EQ((std::vector<std::string>{"-set", "MIREL_SCM_GRP=grp1"}), g_started[0].args);
    ASSERT_NE(nullptr, server_node);
    EXPECT_STREQ("hostC", server_node->host);
    EXPECT_STREQ("alice", server_node->user);
    // The same host without credentials is another connection.
    EXPECT_EQ(0, stream_access("hostC!/c", 0));
    EXPECT_EQ(2u, g_started.size());
}

TEST_F(RemoteTest, OpenStreamsLoseTheirServerWhenItCloses)
{
    write_file(srv("f"), "x");
    Stream *s = sopen("hostA!/f", "r");
    ASSERT_NE(nullptr, s);
    StreamDir *d = stream_opendir("hostA!/", 0);
    ASSERT_NE(nullptr, d);
    // Closes the connection while a stream and a directory are still open on it. Both must notice
    // this and fail with EBADF instead of using a server that is gone.
    close_stream_servers();
    EXPECT_EQ(nullptr, stream_readdir(d, 0));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, stream_closedir(d));
    EXPECT_EQ(nullptr, s->server);
    EXPECT_EQ(-1, sgetc(s));
    EXPECT_EQ(EBADF, errno);
    // The double has still had its end request, so TearDown finds status 0.
    EXPECT_EQ(-1, sclose(s)); // its close cannot reach the server
}

TEST_F(RemoteTest, WithoutAFileServerRemoteNamesFail)
{
    set_file_server_starter(nullptr);
    struct stat st;
    errno = 0;
    Stream *s = sopen("{nolog}hostA!/x", "r");
    // Saved at once, because the check of the stream in between could change errno.
    int open_errno = errno;
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(ENOTSUP, open_errno);
    EXPECT_EQ(nullptr, host_node("hostA!/x"));
    EXPECT_EQ(ENOTSUP, errno);
    int rc = stream_access("hostA!/x", 0);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(ENOTSUP, errno); // the reason of the failed start
    // The same failed start looks different by call: stream_access passes on ENOTSUP, while
    // stream_stat answers ENOENT.
    rc = stream_stat("hostA!/x", &st);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(ENOENT, errno); // a file's state: not there
    EXPECT_EQ(-1, stream_mkdir("hostA!/x"));
    EXPECT_EQ(-1, stream_mv("hostA!/x", "hostB!/y"));
    EXPECT_EQ(ENOENT, errno);

    // A starter that fails leaves its reason.
    set_file_server_starter(start_double);
    // From here on start_double refuses with this errno, and sopen must pass it on unchanged.
    g_refuse_errno = EHOSTUNREACH;
    EXPECT_EQ(nullptr, sopen("{nolog}hostZ!/x", "r"));
    EXPECT_EQ(EHOSTUNREACH, errno);
    // The failed start leaves no entry among the connections, which a later use of hostZ would
    // otherwise find.
    EXPECT_EQ(nullptr, server_node);
}

} // namespace
