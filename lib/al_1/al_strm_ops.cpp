// Operations on files by name: a local name is expanded and handed to the platform
// layer, a remote name (host "!" path) becomes one request to its file server.
// Also stat through the full expansion, and directory listings.
#include "al_strm.h"

#include "al_path.h"
#include "al_str.h"
#include "al_strm_int.h"
#include "dir.h"
#include "fileio.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <utime.h>

namespace {

// A "!" anywhere marks the name as remote, even in a later path component. Callers with a possibly
// null name test it first, because strchr needs a real string.
bool is_remote(const char *name)
{
    return std::strchr(name, '!') != nullptr;
}

// The expanded local name; false (EINVAL) when it cannot be expanded.
bool expand_local(const char *name, char *path, size_t size, int flags = 0)
{
    // Null is refused here, so callers write "name && is_remote(name)" and let a null name fall
    // through to this EINVAL.
    if (!name || !_expand_fname(name, path, size, flags, nullptr)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// The server of a remote name. When it cannot be started, operations that name
// a file's state fail with ENOENT; the others keep the reason of the failure.
ServerNode *server_for(const char *name, bool enoent_on_failure)
{
    ServerNode *s = host_node(name);
    if (!s && enoent_on_failure)
        errno = ENOENT;
    return s;
}

// Starts a request about a remote name: the code and the path are written, the
// caller adds the rest. Null when there is no server.
ServerNode *begin_path_request(const char *name, uint16_t code, bool enoent_on_failure)
{
    // The caller must append exactly the arguments this code expects and then read the reply, or
    // the next request on the shared connection is read out of step.
    ServerNode *server = server_for(name, enoent_on_failure);
    if (server) {
        remote_begin(server, code);
        remote_put_string(server, remote_path(name));
    }
    return server;
}

// A request with a path and nothing else: status only.
int remote_path_request(const char *name, uint16_t code, bool enoent_on_failure)
{
    ServerNode *server = begin_path_request(name, code, enoent_on_failure);
    return server ? remote_status(server) : -1;
}

} // namespace

int stream_access(const char *name, int mode)
{
    if (name && is_remote(name)) {
        ServerNode *server = begin_path_request(name, FS_ACCESS, false);
        if (!server)
            return -1;
        // The mode follows the path on the wire. It must be written before remote_status, which
        // flushes the request and waits for the answer.
        w_short(server->request, static_cast<unsigned>(mode));
        return remote_status(server);
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return access(path, mode);
}

// For a remote name the result has three values: 1 when the server made the directory, 0 when it
// answered EEXIST, -1 for other failures. With 0, errno still holds EEXIST.
int stream_mkdir(const char *name)
{
    if (name && is_remote(name)) {
        if (remote_path_request(name, FS_MKDIR, false) == 0)
            return 1;
        return errno == EEXIST ? 0 : -1;
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return make_dir(path);
}

// Success is 1 here, not the 0 of stream_unlink, so a caller must not test the result against 0
// for success.
int stream_rmdir(const char *name)
{
    if (name && is_remote(name))
        return remote_path_request(name, FS_RMDIR, false) == 0 ? 1 : -1;
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return HAL_rmdir(path) == 0 ? 1 : -1;
}

int stream_unlink(const char *name)
{
    if (name && is_remote(name))
        return remote_path_request(name, FS_REMOVE, false);
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return HAL_rm(path);
}

int stream_rm(const char *name)
{
    return stream_unlink(name);
}

// A remote stat takes two checks: remote_status for a refusal by the server, then
// remote_reply_broken for a reply that ended partway. In the second case info has already been
// overwritten and must not be used.
int stream_stat_ext(const char *name, struct stat *info, int lstat_flag)
{
    if (name && is_remote(name)) {
        ServerNode *server = begin_path_request(name, lstat_flag ? FS_LSTAT : FS_STAT, true);
        if (!server)
            return -1;
        if (remote_status(server) != 0)
            return -1;
        remote_read_stat(server, info);
        return remote_reply_broken(server) ? -1 : 0;
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return lstat_flag ? lstat(path, info) : stat(path, info);
}

int stream_stat(const char *name, struct stat *info)
{
    return stream_stat_ext(name, info, 0);
}

// Byte arrays are refused before the other branches because they have no file behind them to ask
// about. Remote streams go by file number over their connection, the rest by descriptor.
int stream_fstat(Stream *stream, struct stat *info)
{
    if (!stream || (stream->flags & SF_BYTEARRAY)) {
        errno = EBADF;
        return -1;
    }
    if (stream->flags & SF_REMOTE)
        return remote_fstat(stream, info);
    return fstat(sfileno(stream), info);
}

int stream_chmod(const char *name, mode_t mode)
{
    if (name && is_remote(name)) {
        ServerNode *server = begin_path_request(name, FS_CHMOD, true);
        if (!server)
            return -1;
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type,
        // so an st_mode can be passed as it is: 0100644 becomes 0644.
        w_short(server->request, mode & 0xFFF);
        return remote_status(server);
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return HAL_chmod(path, mode & 0xFFF);
}

int stream_chown(const char *name, uid_t uid, gid_t gid)
{
    if (name && is_remote(name)) {
        ServerNode *server = begin_path_request(name, FS_CHOWN_ID, true);
        if (!server)
            return -1;
        // Both ids travel as unsigned 32-bit values, user before group; an id of -1 is sent as
        // 4294967295.
        w_bu4(server->request, uid);
        w_bu4(server->request, gid);
        return remote_status(server);
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return HAL_chown(path, uid, gid);
}

int stream_change_owner(const char *name, const char *user_name, const char *group_name)
{
    if (name && is_remote(name)) {
        ServerNode *server = begin_path_request(name, FS_CHOWN_NAME, true);
        if (!server)
            return -1;
        // Both strings are sent even when the caller passed null, because remote_put_string takes
        // the length of its argument and the request has a fixed number of fields. The local
        // branch hands null on unchanged.
        remote_put_string(server, user_name ? user_name : "");
        remote_put_string(server, group_name ? group_name : "");
        return remote_status(server);
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return HAL_change_owner(path, user_name, group_name);
}

int stream_utime(const char *name, const time_t times[2])
{
    // The clock is read once, so with null times both stamps are equal. A remote file then gets
    // the time of this machine, not that of its server.
    time_t now = std::time(nullptr);
    time_t access_time = times ? times[0] : now, modification_time = times ? times[1] : now;
    if (name && is_remote(name)) {
        ServerNode *server = begin_path_request(name, FS_UTIME, true);
        if (!server)
            return -1;
        w_bu8(server->request, static_cast<uint64_t>(access_time));
        w_bu8(server->request, static_cast<uint64_t>(modification_time));
        return remote_status(server);
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    struct utimbuf t = {access_time, modification_time};
    return utime(path, &t);
}

int stream_diskinfo(const char *name, char *device, size_t size, int *kind, long *free_kb)
{
    if (name && is_remote(name)) {
        ServerNode *server = begin_path_request(name, FS_DISKINFO, true);
        if (!server)
            return -1;
        if (remote_status(server) != 0)
            return -1;
        char text[1024];
        // All three reply fields are read before the check and before the caller's variables are
        // touched. A broken reply therefore leaves device, kind and free_kb unchanged, and a good
        // one is consumed whole even when some pointers are null.
        r_string_n(server->reply, text, sizeof text);
        int k = r_short(server->reply);
        long kb = static_cast<long>(r_long(server->reply));
        if (remote_reply_broken(server))
            return -1;
        if (device && size > 0)
            ncopystr(device, text, size - 1, 1);
        if (kind)
            *kind = k;
        if (free_kb)
            *free_kb = kb;
        return 0;
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path))
        return -1;
    return HAL_diskinfo(path, device, static_cast<int>(size), free_kb);
}

// ---- Move and copy -----------------------------------------------------------------

namespace {

// Returns 0, or a negative code for the stage that failed: -1 for bad arguments, expansion or
// opening, -2 for reading, -3 for writing, closing the destination or a refusal by a common
// server, -4 when a copied source could not be removed. Two local names return the platform
// layer's own result.
int transfer(const char *from, const char *to, bool move)
{
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    bool remote_from = is_remote(from), remote_to = is_remote(to);
    if (!remote_from && !remote_to) {
        char a[1024], b[1024];
        if (!expand_local(from, a, sizeof a) || !expand_local(to, b, sizeof b))
            return -1;
        return move ? HAL_mv(a, b) : HAL_cp(a, b);
    }
    if (remote_from && remote_to) {
        // The destination's server is looked up only once the source's is there. Whatever the
        // reason of a failure, it is reported as ENOENT.
        ServerNode *sa = host_node(from);
        ServerNode *sb = sa ? host_node(to) : nullptr;
        if (!sa || !sb) {
            errno = ENOENT;
            return -1;
        }
        // Comparing pointers is enough, because host_node returns the existing node for the same
        // host and user. The server then does the work itself and no file data crosses the
        // network. The same host under two users gives two nodes and takes the stream copy below.
        if (sa == sb) {
            remote_begin(sa, move ? FS_MOVE : FS_COPY);
            remote_put_string(sa, remote_path(from));
            remote_put_string(sa, remote_path(to));
            return remote_status(sa) == 0 ? 0 : -3;
        }
    }
    // Mixed, or two servers: copy through streams.
    Stream *in = sopen(from, "r");
    if (!in)
        return -1;
    // The source is opened first, so a missing source does not cause the destination to be created
    // or truncated.
    Stream *out = sopen(to, "w");
    if (!out) {
        int e = errno;
        sclose(in);
        errno = e;
        return -1;
    }
    char block[4096];
    int rc = 0;
    for (;;) {
        // A short block ends the copy. A file of 10000 bytes is read as 4096, 4096 and 1808; one
        // of 8192 bytes needs a third read that returns 0 and writes nothing.
        long n = sread_blok(block, sizeof block, in);
        if (n < 0 || (in->flags & SF_ERROR)) {
            rc = -2;
            break;
        }
        if (n > 0 && swrite_blok(block, static_cast<size_t>(n), out) != n) {
            rc = -3;
            break;
        }
        if (static_cast<size_t>(n) < sizeof block)
            break;
    }
    // The errno of a failed read or write is saved before the closes, which can change it.
    int e = errno;
    sclose(in);
    // Closing writes out what is still buffered, so a full disk may show up only here. An earlier
    // error keeps its own code and errno.
    if (sclose(out) != 0 && rc == 0) {
        rc = -3;
        e = errno;
    }
    // A partial destination is removed. A file that stood under that name before is lost too,
    // since opening with "w" had already emptied it.
    if (rc != 0) {
        stream_rm(to);
        errno = e;
        return rc;
    }
    // The source goes only after the destination was closed without error. If it cannot be
    // removed, the copy is deleted instead, so that a failed move does not leave two files.
    if (move && stream_rm(from) != 0) {
        e = errno;
        stream_rm(to);
        errno = e;
        return -4;
    }
    return 0;
}

} // namespace

int stream_mv(const char *from, const char *to)
{
    return transfer(from, to, true);
}

int stream_cp(const char *from, const char *to)
{
    return transfer(from, to, false);
}

// ---- Through the full expansion ----------------------------------------------------

int stream_stat_with_explode(const char *name, struct stat *info, int lstat_flag)
{
    if (!name || !info) {
        errno = EINVAL;
        return -1;
    }
    // The state starts zeroed and must be the same object for the whole loop, as it carries the
    // expansion from one candidate to the next.
    ExplosionState state{};
    char candidate[1024];
    int found = 0, rc = -1;
    while (_explode_fname("stream_stat_with_explode", name, candidate, sizeof candidate, found, &state)) {
        if (stream_stat_ext(candidate, info, lstat_flag) == 0) {
            rc = 0;
            // The next call of _explode_fname receives this flag and so learns that a candidate
            // was accepted.
            found = 1;
            ncopystr(last_exploded_fname, state.recorded, sizeof last_exploded_fname - 1, 1);
        }
    }
    // On failure the shared name is set to the unexpanded input, so it does not keep the result of
    // an earlier lookup.
    if (rc != 0)
        ncopystr(last_exploded_fname, name, sizeof last_exploded_fname - 1, 1);
    else
        file_trace(FILE_TRACE_OPEN, "stat %s\n", last_exploded_fname);
    return rc;
}

// Returns the candidate that exists, or the first candidate when none does, so a result is no
// proof that the file is there. Null means a null name or an expansion without candidates. The
// result points to the shared last_exploded_fname and holds until that is written again.
const char *get_explode_fname(const char *name)
{
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    ExplosionState state{};
    char candidate[1024];
    char first[1024] = "";
    int found = 0;
    bool any = false, exists = false;
    while (_explode_fname("get_explode_fname", name, candidate, sizeof candidate, found, &state)) {
        // The first candidate is copied because the next round overwrites the buffer.
        if (!any) {
            ncopystr(first, candidate, sizeof first - 1, 1);
            any = true;
        }
        struct stat st;
        if (stream_stat_ext(candidate, &st, 0) == 0) {
            ncopystr(last_exploded_fname, candidate, sizeof last_exploded_fname - 1, 1);
            exists = true;
            found = 1;
        }
    }
    if (!any) {
        ncopystr(last_exploded_fname, name, sizeof last_exploded_fname - 1, 1);
        return nullptr;
    }
    if (!exists)
        ncopystr(last_exploded_fname, first, sizeof last_exploded_fname - 1, 1);
    return last_exploded_fname;
}

// ---- Directory listings --------------------------------------------------------------

struct StreamDir {
    int number;            // listing of the platform layer or of the file server
    // Stays true after the connection is gone. That is how orphaned tells a lost remote listing
    // from a local one, since both have a null server.
    bool remote;
    ServerNode *server;    // the file server; none when local or when it went away
    // stream_readdir returns a pointer to this member, so an entry lasts until the next read or
    // the close of the listing.
    StreamDirEntry entry;
    StreamDir *next;       // open listings
};

namespace {

// Head of the list of open listings, local ones included. remote_dirs_forget walks it to find
// those that use a vanishing connection.
StreamDir *g_open_dirs = nullptr;

// A null server makes the listing local. When there is no memory, the number has not been taken
// over and still belongs to the caller.
StreamDir *new_dir(int number, ServerNode *server)
{
    auto *d = static_cast<StreamDir *>(strm_alloc(sizeof(StreamDir), true));
    if (!d) {
        errno = ENOMEM;
        return nullptr;
    }
    d->number = number;
    d->remote = server != nullptr;
    d->server = server;
    d->next = g_open_dirs;
    g_open_dirs = d;
    return d;
}

void free_dir(StreamDir *dir)
{
    // Walking the links rather than the records lets the head be unlinked like any other element.
    for (StreamDir **pp = &g_open_dirs; *pp; pp = &(*pp)->next)
        if (*pp == dir) {
            *pp = dir->next;
            break;
        }
    strm_free(dir);
}

// A remote listing whose server went away.
bool orphaned(StreamDir *dir)
{
    if (dir->remote && !dir->server) {
        errno = EBADF;
        return true;
    }
    return false;
}

// Shared by plain and tree listings. The flags matter only for expanding a local name; a remote
// path is sent as written, and depth is sent only for a tree.
StreamDir *open_listing(const char *name, int depth, int flags, bool tree)
{
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    if (is_remote(name)) {
        ServerNode *server = server_for(name, false);
        if (!server)
            return nullptr;
        remote_begin(server, tree ? FS_OPENTREE : FS_OPENDIR);
        remote_put_string(server, remote_path(name));
        if (tree)
            w_bu4(server->request, static_cast<uint32_t>(depth));
        if (remote_status(server) != 0)
            return nullptr;
        // The server's number for the listing follows the status and is present only on success.
        // Later requests identify the listing by it.
        uint16_t number = r_short(server->reply);
        if (remote_reply_broken(server))
            return nullptr;
        return new_dir(number, server);
    }
    char path[1024];
    if (!expand_local(name, path, sizeof path, flags))
        return nullptr;
    int number = tree ? HAL_opentree(path, depth) : HAL_opendir(path);
    if (number < 0)
        return nullptr;
    StreamDir *d = new_dir(number, nullptr);
    // Without a record nobody could close the platform's listing later, so it is closed here.
    if (!d)
        HAL_closedir(number);
    return d;
}

} // namespace

// Must run before the server's memory is released. The records themselves stay, because callers
// still hold pointers to them; they are freed by stream_closedir. The walk does not stop at a
// match, as one connection can serve several listings.
void remote_dirs_forget(ServerNode *server)
{
    for (StreamDir *d = g_open_dirs; d; d = d->next)
        if (d->server == server)
            d->server = nullptr;
}

namespace {

// If the connection breaks during the request, dropping it clears dir->server through
// remote_dirs_forget, so the caller must not use dir->server after a failure without checking it.
int dir_request(StreamDir *dir, uint16_t code)
{
    remote_begin(dir->server, code);
    w_short(dir->server->request, static_cast<unsigned>(dir->number));
    return remote_status(dir->server);
}

} // namespace

StreamDir *stream_opendir(const char *name, int flags)
{
    return open_listing(name, 1, flags, false);
}

StreamDir *stream_opentree(const char *name, int depth, int flags, int keep_symbolic)
{
    return open_listing(name, depth, flags | (keep_symbolic ? EXPAND_KEEP_SYMBOLIC : 0), true);
}

// Null means both the end and a failure; errno tells them apart, being 0 at the end of the
// listing.
const StreamDirEntry *stream_readdir(StreamDir *dir, int flags)
{
    if (!dir) {
        errno = EBADF;
        return nullptr;
    }
    if (orphaned(dir))
        return nullptr;
    if (dir->remote) {
        ServerNode *server = dir->server;
        remote_begin(server, FS_READDIR);
        w_short(server->request, static_cast<unsigned>(dir->number));
        w_short(server->request, static_cast<unsigned>(flags));
        // The reply to this request has no status in front, so remote_status cannot be used: it
        // would take the first bytes of the name for one. The flush is done here instead.
        if (sflush(server->request) != 0) {
            errno = ECONNRESET;
            return nullptr;
        }
        r_string_n(server->reply, dir->entry.name, sizeof dir->entry.name);
        dir->entry.type = r_short(server->reply);
        dir->entry.size = r_long(server->reply);
        dir->entry.mtime = r_long(server->reply);
        if (remote_reply_broken(server))
            return nullptr;
        // An empty name marks the end. The test comes after the type, size and time were read,
        // because they follow in this case too and would otherwise be left for the next request.
        if (!dir->entry.name[0]) {
            errno = 0;
            return nullptr;
        }
        return &dir->entry;
    }
    HalDirEntry e;
    int rc = HAL_readdir(dir->number, flags, &e);
    if (rc <= 0) {
        // 0 is the end of the listing; a negative result leaves errno as the platform layer set
        // it.
        if (rc == 0)
            errno = 0;
        return nullptr;
    }
    // The copy below uses the size of the source, so both name arrays must stay equally long; a
    // change to one of them stops the build here.
    static_assert(sizeof e.name == sizeof dir->entry.name);
    std::memcpy(dir->entry.name, e.name, sizeof e.name);
    dir->entry.type = e.type;
    dir->entry.size = e.size;
    dir->entry.mtime = e.mtime;
    return &dir->entry;
}

int stream_rewinddir(StreamDir *dir)
{
    if (!dir) {
        errno = EBADF;
        return -1;
    }
    if (orphaned(dir))
        return -1;
    return dir->remote ? dir_request(dir, FS_REWINDDIR) : HAL_rewinddir(dir->number);
}

// The record is freed whatever the result, so the pointer is dead even after -1 and the call must
// not be repeated. The request comes first because it needs the number and server from the record.
int stream_closedir(StreamDir *dir)
{
    if (!dir) {
        errno = EBADF;
        return -1;
    }
    int rc = orphaned(dir) ? -1 : dir->remote ? dir_request(dir, FS_CLOSEDIR) : HAL_closedir(dir->number);
    free_dir(dir);
    return rc;
}
