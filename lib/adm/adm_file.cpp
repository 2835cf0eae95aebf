// Line writers of the driver configuration, users, groups and storage files, and the
// in-place update of the installation variables file. The root is the installation
// document's ORV attribute: the files land in the installation being set up.
#include "adm_file.h"
#include "adm_file_int.h"

#include "dbadm.h"

#include "al_strm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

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

// Copies the lines of in to out, each followed by a newline, up to (stop_at) the first
// line naming `name` or to the end. Lines are taken in pieces of at most 1024
// characters. Returns false on a write error; *found tells whether the line was met.
bool copy_lines(Stream *in, Stream *out, const char *stop_at, bool *found)
{
    char line[1025];
    int complete = 1;
    while (sgets_ex(line, sizeof line, in, &complete)) {
        size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r')
            line[--n] = '\0';
        if (stop_at && line_names(line, stop_at)) {
            *found = true;
            return true;
        }
        if (stream_printf(out, "%s\n", line) < 0)
            return false;
    }
    return true;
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
    std::string path;
    if (dbadmMakeOrvLibDir(directory) != 0 || dbadm_lib_path(directory, file, path) != 0)
        return -1;
    Stream *s = sopen(path.c_str(), mode);
    if (!s)
        return -1;
    char line[4 * 1025 + 8];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    sputs(line, s);
    return sclose(s) == 0 ? 0 : -1;
}

int dbadmMakeOrvLibDir(const char *directory)
{
    std::string root;
    if (!dbadm_orv_root(root) || root.empty() || !accessible(root))
        return -1;
    std::string lib = root + "/lib";
    if (!accessible(lib) && stream_mkdir(lib.c_str()) < 0)
        return -1;
    if (!directory || !*directory)
        return 0;
    std::string dir = lib + "/" + directory;
    if (dir.size() > kPathMax + 1)
        return -1;
    if (!accessible(dir) && stream_mkdir(dir.c_str()) < 0)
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
    for (const char *f : {userName, account, password, group})
        if (!dbadm_field_ok(f))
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
    if (!dbadm_field_ok(group) || !dbadm_field_ok(password))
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
    if (!dir.empty() && !accessible(dir) && stream_mkdir(dir.c_str()) < 0)
        return -1;
    Stream *s = sopen(path, "wt");
    if (!s)
        return -1;
    stream_printf(s, "*:*:T:%s\n", tablePart ? tablePart : "");
    stream_printf(s, "*:*:I:%s\n", indexPart ? indexPart : "");
    return sclose(s) == 0 ? 0 : -1;
}

int dbadmOrvVarsFileUpdate(const char *name, const char *value)
{
    // A name must be one that the reader of the file finds again, and neither may
    // carry a line break that would add variables of its own.
    if (!name || !*name || std::strpbrk(name, "=\r\n#") || name[0] == ' ' || name[0] == '\t' ||
        !dbadm_field_ok(value))
        return 1;
    int prepared = dbadmMakeOrvLibDir(nullptr);
    std::string root;
    if (!dbadm_orv_root(root) || prepared != 0)
        return 1;
    std::string vars = root + "/lib/orv_vars";
    std::string fresh = vars + ".new";

    Stream *old = sopen(vars.c_str(), "rt");
    Stream *out = sopen((old ? fresh : vars).c_str(), "wt");
    if (!out) {
        if (old)
            sclose(old);
        return 1;
    }
    bool ok = true;
    bool found = false;
    if (old)
        ok = copy_lines(old, out, name, &found);
    ok = ok && stream_printf(out, "%s=%s\n", name, value ? value : "") >= 0;
    if (old && ok && found)
        ok = copy_lines(old, out, nullptr, &found);
    if (old && (old->flags & SF_ERROR))
        ok = false;
    ok = sclose(out) == 0 && ok;
    if (old)
        ok = sclose(old) == 0 && ok;
    if (!ok)
        return 1;
    if (old && stream_mv(fresh.c_str(), vars.c_str()) != 0)
        return 1;
    return 0;
}
