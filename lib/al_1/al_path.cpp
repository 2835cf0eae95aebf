// Small path functions (see al_path.h).
#include "al_path.h"

#include "al_str.h"
#include "fileio.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// These functions take POSIX paths apart, tidy them and create directories; apart from make_dir
// and the getcwd call in make_absolute_path they work on the text alone. make_absolute_path
// prefixes the working directory and leaves the reduction to optimize_path. The functions that
// return int, except PathIsAbsolute, report failure as -1 with errno set. al_basename and the
// slash finders return pointers into the caller's text, so those results live only as long as that
// text.
constexpr size_t MAKE_DIR_MAX = 1022;
constexpr size_t MAX_COMPONENTS = 256;

} // namespace

// Returns 0 when the path already exists, whatever kind of file it is, and 1 when it had to be
// created.
int make_dir(const char *path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    if (access(path, F_OK) == 0)
        return 0;
    std::string work = path[0] == '/' ? std::string(path) : std::string("./") + path;
    if (work.size() > MAKE_DIR_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    while (work.size() > 1 && work.back() == '/')
        work.pop_back();

    // Walk up to the nearest ancestor that exists and that we may write into.
    std::vector<size_t> missing; // ends of the levels to create, deepest first
    size_t end = work.size();
    for (;;) {
        missing.push_back(end);
        size_t slash = work.rfind('/', end - 1);
        while (slash != std::string::npos && slash > 0 && work[slash - 1] == '/')
            --slash;
        if (slash == std::string::npos || slash == 0)
            break; // nothing left: start from the top
        std::string parent = work.substr(0, slash);
        if (HAL_access(parent.c_str(), HAL_READ | HAL_WRITE) == 0)
            break;
        // Only a missing parent continues the climb; any other error, such as a parent without
        // write permission, ends it before anything is created.
        if (errno != ENOENT)
            return -1;
        end = slash;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::string level = work.substr(0, *it);
        // An ancestor may have been created by another process since the walk, so EEXIST is
        // accepted there, but not for the final level.
        if (mkdir(level.c_str(), 0777) != 0 && !(errno == EEXIST && it + 1 != missing.rend()))
            return -1;
    }
    return 1;
}

char *al_dirname(const char *path, char *output, size_t size)
{
    // Shared by all calls without an output buffer: the next such call overwrites the earlier
    // result, and threads must not rely on it.
    static char own[1024];
    if (!output) {
        output = own;
        size = sizeof own;
    }
    if (size == 0)
        return output;
    std::string_view p(path ? path : "");
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    std::string result;
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        result = ".";
    } else {
        size_t end = slash;
        while (end > 0 && p[end - 1] == '/')
            --end;
        result = end == 0 ? std::string("/") : std::string(p.substr(0, end));
    }
    if (result.size() == 2 && std::isalpha(static_cast<unsigned char>(result[0])) && result[1] == ':')
        result += '\\';
    ncopystr(output, result.c_str(), size - 1, 1);
    return output;
}

const char *al_basename(const char *path)
{
    if (!path)
        return nullptr;
    // The search for the last slash starts after the first '!', so "n!file" gives "file". A path
    // ending in a slash gives an empty string.
    const char *bang = std::strchr(path, '!');
    const char *from = bang ? bang + 1 : path;
    const char *slash = std::strrchr(from, '/');
    return slash ? slash + 1 : from;
}

// Resolves "." and ".." by text only, so symbolic links are not followed. "/a/./b/../c/" becomes
// "/a/c/" and "a/../../b" becomes "../b".
int optimize_path(const char *source, char *destination, size_t size)
{
    std::string_view src(source ? source : "");
    bool absolute = !src.empty() && src[0] == '/';
    bool trailing = src.size() > 1 && src.back() == '/';
    std::vector<std::string_view> parts;
    size_t count = 0, i = 0;
    while (i < src.size()) {
        size_t j = src.find('/', i);
        if (j == std::string_view::npos)
            j = src.size();
        std::string_view c = src.substr(i, j - i);
        i = j + 1;
        if (c.empty())
            continue;
        if (++count > MAX_COMPONENTS) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (c == ".")
            continue;
        if (c == "..") {
            // A ".." that cannot cancel a name is kept in a relative path but dropped at the root.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(c);
            continue;
        }
        parts.push_back(c);
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += '/';
        out += parts[k];
    }
    if (out.empty())
        out = ".";
    else if (trailing && out != "/")
        out += '/';
    if (!destination || out.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The result was built separately, so destination may be the same buffer as source.
    std::memcpy(destination, out.c_str(), out.size() + 1);
    return 0;
}

int make_absolute_path(const char *path, char *buffer, size_t size)
{
    if (!path || !buffer) {
        errno = EINVAL;
        return -1;
    }
    if (path[0] == '/')
        return optimize_path(path, buffer, size);
    if (std::strlen(path) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return -1;
    std::string full = std::string(cwd) + "/" + path;
    return optimize_path(full.c_str(), buffer, size);
}

char *reduce_slashes(char *text)
{
    if (!text)
        return text;
    char *out = text;
    for (const char *in = text; *in; ++in)
        if (!(*in == '/' && out > text && out[-1] == '/'))
            *out++ = *in;
    *out = '\0';
    return text;
}

// Callers must use the return value: buffer is filled only when the name ends in a blank or holds
// a backslash. It must have room for 1024 bytes.
const char *normalize_f_name(const char *name, char *buffer)
{
    if (!name || !*name)
        return name;
    size_t n = std::strlen(name);
    if (name[n - 1] != ' ' && !std::strchr(name, '\\'))
        return name;
    char *end = ncopystr(buffer, name, 1023, 0);
    *end = '\0';
    while (end > buffer && end[-1] == ' ')
        *--end = '\0';
    for (char *p = buffer; *p; ++p)
        if (*p == '\\')
            *p = '/';
    return buffer;
}

const char *FindFirstSlash(const char *text)
{
    return text ? std::strchr(text, '/') : nullptr;
}

const char *FindLastSlash(const char *text, long limit)
{
    if (!text || !*text)
        return nullptr;
    size_t n = std::strlen(text);
    if (limit >= 0 && static_cast<size_t>(limit) < n)
        n = static_cast<size_t>(limit);
    // Index 0 is never examined, so a leading slash is not reported: "/a" gives null, "/a/b" the
    // slash at index 2. A negative limit searches the whole text.
    for (size_t i = n; i-- > 1;)
        if (text[i] == '/')
            return text + i;
    return nullptr;
}

int PathIsAbsolute(const char *text)
{
    return text && text[0] == '/';
}
