// Line writers of the driver configuration, users, groups and storage files, and the
// update of the installation variables file. The root is the installation document's
// ORV attribute: the files land in the installation being set up. Every file is
// replaced whole under a lock on the root, so that neither a write error nor a
// concurrent run ever leaves a file half-written or mixed.
#include "adm_file.h"
#include "adm_file_int.h"
#include "adm_plan.h"
#include "adm_replace.h"

#include "dbadm.h"

#include "al_strm.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Paths below the root are held in 1024-byte buffers.
constexpr size_t kPathMax = 1023;

bool accessible(const std::string &path) { return stream_access(path.c_str(), F_OK) == 0; }

// The installation variables file's idea of a variable line's name: the text before the
// first "=", without surrounding blanks; comments and lines without "=" have none.
bool line_names(const char *line, const char *name)
{
    if (line[0] == '#')
        return false;
    const char *eq = std::strchr(line, '=');
    if (!eq)
        return false;
    const char *b = line;
    const char *e = eq;
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    return static_cast<size_t>(e - b) == std::strlen(name) && std::strncmp(b, name, e - b) == 0;
}

// Copies the lines of text from *at to out, each followed by a newline, up to
// (stop_at) the first line naming `name` or to the end; *at is left behind that line.
// Lines are taken in pieces of at most 1024 characters. Returns whether the line was met.
bool copy_lines(const std::string &text, size_t *at, std::string &out, const char *stop_at)
{
    while (*at < text.size()) {
        size_t end = text.find('\n', *at);
        size_t take = (end == std::string::npos ? text.size() : end + 1) - *at;
        if (take > 1024)
            take = 1024;
        std::string line = text.substr(*at, take);
        *at += take;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (stop_at && line_names(line.c_str(), stop_at))
            return true;
        out += line;
        out += '\n';
    }
    return false;
}

// The lock files of the roots this process has locked, by file identity: the lock is
// held until the process ends, so a second spelling of a root must not lock it again.
struct HeldLock {
    dev_t dev;
    ino_t ino;
    int fd;
};
std::vector<HeldLock> heldLocks;

// Replaces the file in the directory with what edit makes of its present content
// (empty for a missing file); -1 when the file cannot be read or written.
template <typename Edit>
int replace_in(const std::string &dir, const char *file, Edit edit)
{
    int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return -1;
    int rc = -1;
    {
        DbadmFileReplace out;
        std::string content;
        if (out.open(dirfd, file, true) && out.current(content) && edit(content) &&
            out.commit(content) == DbadmReplaceResult::Replaced)
            rc = 0;
    }
    close(dirfd);
    return rc;
}

} // namespace

bool dbadm_orv_root(std::string &root)
{
    char buf[DBADM_VALUE_SIZE];
    if (!xmlIdRoot || xmlGetAttribute(xmlIdRoot, "ORV", buf, DBADM_VALUE_SIZE - 1) != 0)
        return false;
    buf[DBADM_VALUE_SIZE - 1] = '\0';
    root = buf;
    return true;
}

bool dbadm_field_ok(const char *field)
{
    // A line break inside a field would add lines of its own to a file that the
    // application server reads line by line.
    return !field || !std::strpbrk(field, "\r\n");
}

bool dbadm_name_field_ok(const char *field)
{
    // A colon would add fields of its own to a colon-separated line.
    return dbadm_field_ok(field) && (!field || !std::strchr(field, ':'));
}

void dbadm_lock_root(const std::string &root)
{
    std::string path = root + "/lib/.dbadm.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;  // nothing can be written below this root either
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    for (const HeldLock &h : heldLocks)
        if (h.dev == st.st_dev && h.ino == st.st_ino) {
            close(fd);
            return;
        }
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(fd);
            return;
        }
    heldLocks.push_back({st.st_dev, st.st_ino, fd});
}

int dbadm_replace_lib_file(const char *directory, const char *file, bool append, const std::string &text)
{
    std::string root, path;
    if (dbadm_planning()) {
        // Named, not written: the run fails here only without a root to write below.
        if (!dbadm_orv_root(root) || root.empty() || !accessible(root) || dbadm_lib_path(directory, file, path) != 0)
            return -1;
        dbadm_plan_write(path);
        return 0;
    }
    if (dbadmMakeOrvLibDir(directory) != 0 || !dbadm_orv_root(root) || dbadm_lib_path(directory, file, path) != 0)
        return -1;
    dbadm_lock_root(root);
    return replace_in(path.substr(0, path.rfind('/')), file, [&](std::string &content) {
        if (!append)
            content.clear();
        content += text;
        return true;
    });
}

int dbadm_lib_path(const char *directory, const char *file, std::string &path)
{
    std::string root;
    if (!dbadm_orv_root(root))
        return -1;
    path = root + "/lib/" + (directory ? directory : "") + "/" + (file ? file : "");
    return path.size() > kPathMax ? -1 : 0;
}

int dbadm_write_line(const char *mode, const char *directory, const char *file, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    if (n < 0)
        return -1;
    // "at+" adds the line to what the file holds; the file is still replaced whole, so
    // a reader sees it before or after the line, never half of it.
    return dbadm_replace_lib_file(directory, file, mode && mode[0] == 'a', line);
}

int dbadmMakeOrvLibDir(const char *directory)
{
    std::string root;
    if (!dbadm_orv_root(root) || root.empty() || !accessible(root))
        return -1;
    std::string lib = root + "/lib";
    if (dbadm_planning()) {
        const std::string dir = directory && *directory ? lib + "/" + directory : lib;
        if (!accessible(dir))
            dbadm_plan_line("make", dir + "/");
        return 0;
    }
    // A concurrent run may make a directory between the look and the mkdir.
    if (!accessible(lib) && stream_mkdir(lib.c_str()) < 0 && !accessible(lib))
        return -1;
    if (!directory || !*directory)
        return 0;
    std::string dir = lib + "/" + directory;
    if (dir.size() > kPathMax + 1)
        return -1;
    if (!accessible(dir) && stream_mkdir(dir.c_str()) < 0 && !accessible(dir))
        return -1;
    return 0;
}

int dbadmDriverConfigFileUpdate(const char *mode, const char *directory, const char *file, const char *field1,
                                const char *field2, const char *field3)
{
    if (!dbadm_field_ok(field1) || !dbadm_field_ok(field2) || !dbadm_field_ok(field3))
        return -1;
    return dbadm_write_line(mode, directory, file, "%s:%s:%s\n", field1, field2, field3);
}

int dbadmDriverConfigFileCreate(const char *directory, const char *file, const char *field1, const char *field2,
                                const char *field3)
{
    return dbadmDriverConfigFileUpdate("wt+", directory, file, field1, field2, field3);
}

int dbadmDriverConfigFileAppend(const char *directory, const char *file, const char *field1, const char *field2,
                                const char *field3)
{
    return dbadmDriverConfigFileUpdate("at+", directory, file, field1, field2, field3);
}

int dbadmUsersFileUpdate(const char *mode, const char *directory, const char *file, const char *userName,
                         const char *account, const char *password, const char *group)
{
    for (const char *f : {userName, account, group})
        if (!dbadm_name_field_ok(f))
            return -1;
    if (!dbadm_field_ok(password))
        return -1;
    return dbadm_write_line(mode, directory, file, "%s:%s:%s:%s\n", userName, account, password, group);
}

int dbadmUsersFileCreate(const char *directory, const char *file, const char *userName, const char *account,
                         const char *password, const char *group)
{
    return dbadmUsersFileUpdate("wt+", directory, file, userName, account, password, group);
}

int dbadmUsersFileAppend(const char *directory, const char *file, const char *userName, const char *account,
                         const char *password, const char *group)
{
    return dbadmUsersFileUpdate("at+", directory, file, userName, account, password, group);
}

int dbadmGroupsFileUpdate(const char *mode, const char *directory, const char *file, const char *group,
                          const char *password)
{
    if (!dbadm_name_field_ok(group) || !dbadm_field_ok(password))
        return -1;
    return dbadm_write_line(mode, directory, file, "%s:%s\n", group, password);
}

int dbadmGroupsFileCreate(const char *directory, const char *file, const char *group, const char *password)
{
    return dbadmGroupsFileUpdate("wt+", directory, file, group, password);
}

int dbadmGroupsFileAppend(const char *directory, const char *file, const char *group, const char *password)
{
    return dbadmGroupsFileUpdate("at+", directory, file, group, password);
}

int dbadmStorageCreate(const char *path, const char *secondPath, const char *tablePart, const char *indexPart)
{
    if (!path || (secondPath && accessible(secondPath)) || accessible(path))
        return -1;
    if (!dbadm_field_ok(tablePart) || !dbadm_field_ok(indexPart))
        return -1;
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return -1;
    std::string dir(path, slash - path);
    if (dbadm_plan_write(path))
        return 0;
    if (!dir.empty() && !accessible(dir) && stream_mkdir(dir.c_str()) < 0)
        return -1;
    std::string root;
    if (dbadm_orv_root(root) && !root.empty() && dbadmMakeOrvLibDir(nullptr) == 0)
        dbadm_lock_root(root);
    std::string text = std::string("*:*:T:") + (tablePart ? tablePart : "") + "\n*:*:I:" + (indexPart ? indexPart : "") + "\n";
    return replace_in(dir.empty() ? "/" : dir, slash + 1, [&](std::string &content) {
        content = text;
        return true;
    });
}

int dbadmOrvVarsFileUpdate(const char *name, const char *value)
{
    // A name must be one that the reader of the file finds again, and neither may
    // carry a line break that would add variables of its own.
    if (!name || !*name || std::strpbrk(name, "=\r\n#") || name[0] == ' ' || name[0] == '\t' ||
        !dbadm_field_ok(value))
        return 1;
    if (std::string root; dbadm_planning() && dbadm_orv_root(root) && !root.empty())
        return dbadm_plan_write(root + "/lib/orv_vars") ? 0 : 1;
    int prepared = dbadmMakeOrvLibDir(nullptr);
    std::string root;
    if (!dbadm_orv_root(root) || prepared != 0)
        return 1;
    dbadm_lock_root(root);
    // The file is replaced whole: a failure leaves the old one as it was.
    return replace_in(root + "/lib", "orv_vars", [&](std::string &content) {
        std::string out;
        size_t at = 0;
        bool found = copy_lines(content, &at, out, name);
        out += name;
        out += '=';
        out += value ? value : "";
        out += '\n';
        if (found)
            copy_lines(content, &at, out, nullptr);
        content = std::move(out);
        return true;
    }) == 0 ? 0 : 1;
}
