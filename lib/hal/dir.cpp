// Directory listings of the platform layer (see dir.h).
#include "dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Reads a directory, or a tree of them, completely into memory when it is opened, then hands the
// entries out one per call. Opening builds a Listing, sorts it and stores it in g_listings, whose
// index is the handle that reading, rewinding and closing look up again. Later changes on disk
// therefore do not alter the names or kinds in an open listing; size and time are fetched at
// reading.
struct Listing {
    std::string root;
    std::vector<std::pair<std::string, int>> entries; // relative name, kind
    size_t next = 0;
};

// The index is the handle. A null element is the slot of a closed handle, free for the next
// opening.
std::vector<std::unique_ptr<Listing>> g_listings;

int kind_of(const struct dirent *d, const std::string &full)
{
    switch (d->d_type) {
    case DT_REG:
        return HAL_DT_FILE;
    case DT_DIR:
        return HAL_DT_DIR;
    case DT_LNK:
        return HAL_DT_LINK;
    // Some file systems leave the type out of the directory record. lstat settles it and, unlike
    // stat, reports a link as a link, so a tree is not followed through it.
    case DT_UNKNOWN: {
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            return HAL_DT_OTHER;
        if (S_ISREG(st.st_mode))
            return HAL_DT_FILE;
        if (S_ISDIR(st.st_mode))
            return HAL_DT_DIR;
        if (S_ISLNK(st.st_mode))
            return HAL_DT_LINK;
        return HAL_DT_OTHER;
    }
    default:
        return HAL_DT_OTHER;
    }
}

// Reads one directory level into the listing; subdirectories down to depth.
bool read_level(Listing &l, const std::string &relative, int depth)
{
    std::string dir = relative.empty() ? l.root : l.root + "/" + relative;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    std::vector<std::pair<std::string, int>> level;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string name = relative.empty() ? e->d_name : relative + "/" + e->d_name;
        if (name.size() >= sizeof(HalDirEntry::name))
            continue; // no path buffer of the system could hold it
        level.emplace_back(name, kind_of(e, l.root + "/" + name));
    }
    // Taken before closedir, which may overwrite it.
    int e = errno;
    closedir(d);
    if (e != 0) {
        errno = e;
        return false;
    }
    // Descending waits until this level is read and closed, so at most one directory stream is
    // open however deep the tree is. With depth 1 nothing is entered.
    for (auto &entry : level) {
        l.entries.push_back(entry);
        // A subdirectory that cannot be read is listed without its contents.
        if (entry.second == HAL_DT_DIR && depth > 1)
            read_level(l, entry.first, depth - 1);
    }
    return true;
}

int open_listing(const char *path, int depth)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    auto l = std::make_unique<Listing>();
    l->root = path;
    if (!read_level(*l, "", depth))
        return -1;
    // Byte order of the whole relative name: "a", "a-b", "a/x", since '-' sorts before '/'. A
    // directory's contents need not follow it directly.
    std::sort(l->entries.begin(), l->entries.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < g_listings.size(); ++i)
        if (!g_listings[i]) {
            g_listings[i] = std::move(l);
            return static_cast<int>(i);
        }
    g_listings.push_back(std::move(l));
    return static_cast<int>(g_listings.size() - 1);
}

Listing *listing(int handle)
{
    if (handle < 0 || static_cast<size_t>(handle) >= g_listings.size() || !g_listings[static_cast<size_t>(handle)]) {
        errno = EBADF;
        return nullptr;
    }
    return g_listings[static_cast<size_t>(handle)].get();
}

} // namespace

int HAL_opendir(const char *path)
{
    return open_listing(path, 1);
}

int HAL_opentree(const char *path, int depth)
{
    if (depth < 0 || depth > HAL_MAX_TREE_DEPTH) {
        errno = EINVAL;
        return -1;
    }
    return open_listing(path, depth == 0 ? HAL_MAX_TREE_DEPTH : depth);
}

int HAL_readdir(int handle, int flags, HalDirEntry *entry)
{
    Listing *l = listing(handle);
    if (!l)
        return -1;
    if (l->next >= l->entries.size())
        return 0;
    // The position moves on before the lstat, so a file deleted since the opening is still
    // returned, with size and time 0.
    const auto &e = l->entries[l->next++];
    std::snprintf(entry->name, sizeof entry->name, "%s", e.first.c_str());
    entry->type = e.second;
    entry->size = 0;
    entry->mtime = 0;
    if (flags & HAL_READDIR_STAT) {
        struct stat st;
        if (lstat((l->root + "/" + e.first).c_str(), &st) == 0) {
            entry->size = static_cast<uint32_t>(st.st_size);
            entry->mtime = static_cast<uint32_t>(st.st_mtime);
        }
    }
    return 1;
}

int HAL_rewinddir(int handle)
{
    Listing *l = listing(handle);
    if (!l)
        return -1;
    l->next = 0;
    return 0;
}

int HAL_closedir(int handle)
{
    if (!listing(handle))
        return -1;
    // The slot is emptied, not erased, since erasing would shift the handles of later listings.
    g_listings[static_cast<size_t>(handle)].reset();
    return 0;
}
