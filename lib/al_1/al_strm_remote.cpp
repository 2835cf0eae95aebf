// Remote files: connections to the file server of a host, and the request protocol
// spoken over their two streams (16-bit request code, arguments, 16-bit status that
// is an errno value, then the reply). The network layer that starts a file server
// registers itself with set_file_server_starter; without it, remote names fail
// with ENOTSUP.
#include "al_strm.h"

#include "al_gtenv.h"
#include "al_str.h"
#include "al_strm_int.h"

#include <cerrno>
#include <cstring>
#include <string>

// Head of the list of live connections, newest first. host_node searches it before starting
// another server.
ServerNode *server_node = nullptr;

namespace {

// Longest host and user text that host_node accepts; longer ones are refused with EINVAL rather
// than cut, since a cut name could match another connection.
constexpr size_t HOST_MAX = 1025;
constexpr size_t USER_MAX = 320;

// Null until set_file_server_starter is called. Connections that are already open are still found
// without it.
file_server_starter g_starter = nullptr;

// File numbers aside, lengths and lock ranges travel as unsigned 32-bit values: 4294967295 passes,
// 4294967296 and negative values do not.
bool fits_u32(int64_t v)
{
    return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX);
}

bool fits_s32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Gives up a connection that ended or fell out of step with its server: a later
// remote name starts a new one.
void drop_server(ServerNode *server)
{
    // Unlinked first, so that nothing can find the node while it is being taken apart.
    for (ServerNode **pp = &server_node; *pp; pp = &(*pp)->next)
        if (*pp == server) {
            *pp = server->next;
            break;
        }
    // Streams and listings keep their records but lose the pointer, so later calls on them fail
    // with EBADF instead of reaching freed memory.
    for (Stream *s = stream_node; s; s = s->next)
        if (s->server == server)
            s->server = nullptr;
    remote_dirs_forget(server);
    // Closing the two streams can change errno, and the caller's reason has to survive.
    int e = errno;
    sclose(server->reply);
    sclose(server->request);
    strm_free(server);
    errno = e;
}

// The server's answer stream ended or failed: the connection is unusable.
bool reply_broken(ServerNode *server)
{
    if (server->reply->flags & (SF_EOF | SF_ERROR)) {
        drop_server(server);
        errno = ECONNRESET;
        return true;
    }
    return false;
}

// The server answered something our protocol does not allow.
int protocol_error(ServerNode *server)
{
    // After an impossible value the start of the next reply can no longer be located, so the
    // connection cannot be kept.
    drop_server(server);
    errno = EPROTO;
    return -1;
}

Stream *stream_of(intptr_t handle)
{
    // Works because remote_open stores the stream's own address as its handle.
    return reinterpret_cast<Stream *>(handle);
}

} // namespace

bool remote_reply_broken(ServerNode *server)
{
    return reply_broken(server);
}

void set_file_server_starter(file_server_starter starter)
{
    g_starter = starter;
}

const char *remote_path(const char *name)
{
    // The first "!" separates host and path, so later ones belong to the path: "box!a!b" gives
    // "a!b".
    const char *bang = std::strchr(name, '!');
    return bang ? bang + 1 : name;
}

bool remote_begin(ServerNode *server, uint16_t code)
{
    return w_short(server->request, code) == 0;
}

bool remote_put_string(ServerNode *server, const char *text)
{
    // The terminating NUL is sent as well; there is no length field, so it is what ends the string
    // for the receiver.
    return swrite_blok(text, std::strlen(text) + 1, server->request) >= 0;
}

// A -1 has two meanings. If the server refused, the connection lives on and errno is its status;
// if flushing or reading failed, the server has been freed and errno is ECONNRESET. Callers
// therefore leave the server pointer alone after any -1.
int remote_status(ServerNode *server)
{
    if (sflush(server->request) != 0) {
        drop_server(server);
        errno = ECONNRESET;
        return -1;
    }
    uint16_t status = r_short(server->reply);
    if (reply_broken(server))
        return -1;
    if (status != 0) {
        errno = status;
        return -1;
    }
    return 0;
}

void remote_read_stat(ServerNode *server, struct stat *info)
{
    // The order of the reads is the order on the wire. One value has no use here but must still be
    // read, or the later fields would shift. Nothing is checked on the way, so callers test the
    // reply stream afterwards.
    Stream *r = server->reply;
    std::memset(info, 0, sizeof *info);
    info->st_mode = r_short(r);
    info->st_ino = r_long(r);
    info->st_dev = r_long(r);
    (void)r_long(r);
    info->st_nlink = r_short(r);
    info->st_uid = r_long(r);
    info->st_gid = r_long(r);
    info->st_size = r_long(r);
    info->st_atime = r_long(r);
    info->st_mtime = r_long(r);
    info->st_ctime = r_long(r);
}

// ---- Connections -------------------------------------------------------------------

ServerNode *host_node(const char *name)
{
    if (!name || !std::strchr(name, '!')) {
        errno = EINVAL;
        return nullptr;
    }
    std::string user;
    const char *p = name;
    if (p[0] == ':') { // ":user:password@host!path"
        const char *colon = std::strchr(p + 1, ':');
        if (!colon || static_cast<size_t>(colon - p - 1) > USER_MAX) {
            errno = EINVAL;
            return nullptr;
        }
        user.assign(p + 1, colon);
        const char *bang = std::strchr(colon, '!');
        const char *at = nullptr;
        // The last "@" before the "!" counts, so a password may contain one: in
        // ":ann:p@q@box!/tmp" the host is "box".
        for (const char *q = colon; q < bang; ++q)
            if (*q == '@')
                at = q;
        if (!at) {
            errno = EINVAL;
            return nullptr;
        }
        p = at + 1;
    }
    // Several groups in a row are skipped. An unclosed brace ends the loop and stays part of the
    // host text.
    while (*p == '{') { // leading groups such as "{package=...}"
        const char *close = std::strchr(p, '}');
        if (!close)
            break;
        p = close + 1;
    }
    const char *bang = std::strchr(p, '!');
    if (!bang || bang == p || static_cast<size_t>(bang - p) > HOST_MAX) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host(p, bang);
    // One connection serves all files of a host and user; a name without credentials has an empty
    // user and matches only such nodes.
    for (ServerNode *n = server_node; n; n = n->next)
        if (host == n->host && user == n->user)
            return n;

    if (!g_starter) {
        errno = ENOTSUP; // no network layer in this installation
        return nullptr;
    }
    const char *program = getvar("FS_SERVER");
    if (!program || !*program)
        program = "fs";
    std::string process;
    // With credentials everything before the "!" is passed on, as the starter needs it to log in;
    // otherwise the bare host without its groups. With the default program, "{package=x}box!/a"
    // gives "box!fs".
    if (name[0] == ':')
        process.assign(name, std::strchr(name, '!'));
    else
        process = host;
    process += "!";
    process += program;
    std::string scm;
    const char *args[3] = {nullptr, nullptr, nullptr};
    if (const char *grp = getvar("MIREL_SCM_GRP")) {
        // args[1] points into this string, so it is declared outside the block and lives until the
        // starter has returned. The last element stays null and ends the list.
        scm = std::string("MIREL_SCM_GRP=") + grp;
        args[0] = "-set";
        args[1] = scm.c_str();
    }
    Stream *reply = nullptr, *request = nullptr;
    if (g_starter(process.c_str(), args, &reply, &request) != 0 || !reply || !request) {
        // The starter may fail without setting errno, or succeed without delivering both streams;
        // ECONNREFUSED then stands in. A stream that was delivered is closed here, since no node
        // owns it yet.
        int e = errno ? errno : ECONNREFUSED;
        if (reply)
            sclose(reply);
        if (request)
            sclose(request);
        errno = e;
        return nullptr;
    }
    auto *node = static_cast<ServerNode *>(strm_alloc(sizeof(ServerNode), true));
    if (!node) {
        sclose(reply);
        sclose(request);
        errno = ENOMEM;
        return nullptr;
    }
    ncopystr(node->host, host.c_str(), HOST_MAX, 1);
    ncopystr(node->user, user.c_str(), USER_MAX, 1);
    // From here the node owns both streams; drop_server and close_stream_servers close them.
    node->reply = reply;
    node->request = request;
    node->next = server_node;
    server_node = node;
    return node;
}

ServerNode *host_explode_node(const char *name)
{
    ExplosionState state{};
    char candidate[1024];
    // Local candidates are passed over, and so are remote ones whose server cannot be reached; the
    // first working connection is returned.
    while (_explode_fname("host_explode_node", name, candidate, sizeof candidate, 0, &state)) {
        if (!std::strchr(candidate, '!'))
            continue;
        if (ServerNode *n = host_node(candidate))
            return n;
    }
    return nullptr;
}

void close_stream_servers(void)
{
    while (ServerNode *n = server_node) {
        // Taking the node off the list first is what moves the loop on to the next connection.
        server_node = n->next;
        // No status is read for this request, so a server that is already gone does not hold up
        // the shutdown.
        remote_begin(n, FS_END);
        sflush(n->request);
        sclose(n->reply);
        sclose(n->request);
        // Remote streams of this server lose their connection.
        for (Stream *s = stream_node; s; s = s->next)
            if (s->server == n)
                s->server = nullptr;
        remote_dirs_forget(n);
        strm_free(n);
    }
}

// ---- Remote streams ----------------------------------------------------------------

Stream *remote_open(const char *candidate, const char *connection_name, const char *mode, ExplosionState *state)
{
    int word = 0;
    // The stream is created before the connection is sought because this call turns the mode text
    // into the word sent to the server.
    Stream *s = screate_remote(0, mode, SF_REMOTE, STREAM_REMOTE_BUFSIZE, r_read, r_write, r_lseek, r_close, &word);
    if (!s)
        return nullptr;
    ServerNode *server = host_node(connection_name);
    if (!server) {
        int e = errno;
        sclose(s);
        errno = e;
        return nullptr;
    }
    remote_begin(server, FS_OPEN);
    remote_put_string(server, remote_path(candidate));
    w_short(server->request, static_cast<unsigned>(word));
    // The permission field exists only in requests that may create a file; the same bit of the
    // word sent before tells the server whether to expect it.
    if (word & SMODE_CREATE)
        w_short(server->request, 0666);
    char full[1024];
    int rc = -1;
    if (sflush(server->request) == 0) {
        // The reply to an open starts with the server's name for the file, before the status, so
        // remote_status does not fit. The name must be read even when the open was refused; the
        // file number follows only after status 0.
        r_string_n(server->reply, full, sizeof full);
        uint16_t status = r_short(server->reply);
        if (!reply_broken(server)) {
            if (status != 0) {
                errno = status;
            } else {
                s->rfileno = r_short(server->reply);
                rc = reply_broken(server) ? -1 : 0;
            }
        }
    } else {
        errno = ECONNRESET;
    }
    if (rc != 0) {
        int e = errno;
        sclose(s);
        errno = e;
        return nullptr;
    }
    s->handle = reinterpret_cast<intptr_t>(s);
    s->server = server;
    // The recorded name is built from the host and the server's answer, so user and password do
    // not get into it: ":ann:pw@box!x" answered with "/home/x" is recorded as "box!/home/x".
    std::string recorded = std::string(server->host) + "!" + full;
    ncopystr(state->recorded, recorded.c_str(), sizeof state->recorded - 1, 1);
    return s;
}

namespace {

// The connection of a remote stream for a transfer of length bytes; null with
// EBADF (no connection) or EINVAL (more than 32 bits can carry).
ServerNode *transfer_server(Stream *s, size_t length)
{
    if (!s->server) {
        errno = EBADF;
        return nullptr;
    }
    // A size above the signed 64-bit range turns negative in the cast and is refused as well.
    if (!fits_u32(static_cast<int64_t>(length))) {
        errno = EINVAL;
        return nullptr;
    }
    return s->server;
}

// Sends a read or write request (its data already written) and reads the count
// of the reply; -1 on failure.
long transfer_count(ServerNode *server, size_t length)
{
    if (remote_status(server) != 0)
        return -1;
    uint32_t count = r_long(server->reply);
    if (reply_broken(server))
        return -1;
    // r_read stores count bytes into a buffer of length bytes, so this check must come before that
    // read.
    if (count > length) // more than asked for: the peer does not speak our protocol
        return protocol_error(server);
    return static_cast<long>(count);
}

void begin_transfer(ServerNode *server, uint16_t code, const Stream *s, size_t length)
{
    remote_begin(server, code);
    w_short(server->request, s->rfileno);
    w_bu4(server->request, static_cast<uint32_t>(length));
}

} // namespace

long r_read(intptr_t handle, void *buffer, size_t length)
{
    Stream *s = stream_of(handle);
    ServerNode *server = transfer_server(s, length);
    if (!server)
        return -1;
    begin_transfer(server, FS_READ, s, length);
    long count = transfer_count(server, length);
    if (count < 0)
        return -1;
    // The data follows the count directly. If fewer bytes arrive, the connection is given up,
    // because the rest could not be told from the next reply. A count of 0 is passed on as the end
    // of the file.
    if (sread_blok(buffer, static_cast<size_t>(count), server->reply) != count) {
        drop_server(server);
        errno = ECONNRESET;
        return -1;
    }
    return count;
}

long r_write(intptr_t handle, const void *data, size_t length)
{
    Stream *s = stream_of(handle);
    ServerNode *server = transfer_server(s, length);
    if (!server)
        return -1;
    begin_transfer(server, FS_WRITE, s, length);
    // The data goes out behind the header and before the flush in transfer_count. The returned
    // count may be smaller than length.
    swrite_blok(data, length, server->request);
    return transfer_count(server, length);
}

int64_t r_lseek(intptr_t handle, int64_t offset, int whence)
{
    Stream *s = stream_of(handle);
    ServerNode *server = s->server;
    if (!server) {
        errno = EBADF;
        return -1;
    }
    // The offset is sent as a signed 32-bit value but the new position comes back unsigned. One
    // step back, -1, goes out as 4294967295; an absolute seek beyond 2147483647 is refused, though
    // positions above it can be reported.
    if (!fits_s32(offset)) {
        errno = EINVAL;
        return -1;
    }
    remote_begin(server, FS_SEEK);
    w_short(server->request, s->rfileno);
    w_bu4(server->request, static_cast<uint32_t>(static_cast<int32_t>(offset)));
    w_short(server->request, static_cast<unsigned>(whence));
    if (remote_status(server) != 0)
        return -1;
    uint32_t at = r_long(server->reply);
    if (reply_broken(server))
        return -1;
    return at;
}

int r_close(intptr_t handle)
{
    Stream *s = stream_of(handle);
    ServerNode *server = s->server;
    if (!server) {
        errno = EBADF;
        return -1;
    }
    remote_begin(server, FS_CLOSE);
    w_short(server->request, s->rfileno);
    if (remote_status(server) != 0)
        return -1;
    // Later operations on the stream then fail with EBADF instead of using a file number the
    // server has released.
    s->server = nullptr;
    return 0;
}

int remote_lock(Stream *s, uint16_t code, int type, int64_t start, int64_t length)
{
    ServerNode *server = s->server;
    if (!server) {
        errno = EBADF;
        return -1;
    }
    // Start and length are checked before anything is written, so a refused call leaves no half
    // request in the stream.
    if (!fits_u32(start) || !fits_u32(length)) {
        errno = EINVAL;
        return -1;
    }
    remote_begin(server, code);
    w_short(server->request, s->rfileno);
    w_short(server->request, static_cast<unsigned>(type));
    w_bu4(server->request, static_cast<uint32_t>(start));
    w_bu4(server->request, static_cast<uint32_t>(length));
    if (remote_status(server) != 0)
        return -1;
    // Only the query has a further value in its reply. Reading one for the other codes would wait
    // for bytes that do not come.
    if (code != FS_ISLOCKED)
        return 0;
    uint16_t locked = r_short(server->reply);
    return reply_broken(server) ? -1 : (locked ? 1 : 0);
}

int remote_fstat(Stream *s, struct stat *info)
{
    ServerNode *server = s->server;
    if (!server) {
        errno = EBADF;
        return -1;
    }
    remote_begin(server, FS_FSTAT);
    w_short(server->request, s->rfileno);
    if (remote_status(server) != 0)
        return -1;
    remote_read_stat(server, info);
    return reply_broken(server) ? -1 : 0;
}

// Unlike its neighbours this returns 0 on failure, so 0 covers both an error and a flag the server
// reported as unset.
int remote_binmode(Stream *s)
{
    ServerNode *server = s->server;
    if (!server) {
        errno = EBADF;
        return 0;
    }
    remote_begin(server, FS_BINMODE);
    w_short(server->request, s->rfileno);
    if (remote_status(server) != 0)
        return 0;
    uint16_t flag = r_short(server->reply);
    return !reply_broken(server) && flag ? 1 : 0;
}
