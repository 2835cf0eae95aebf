// The stream layer: records, the open mode table, opening through the file name
// expansion, buffers and their lending, reading, writing, positioning, locking and
// closing. Byte arrays and typed values are in al_strm_data.cpp, name operations in
// al_strm_ops.cpp and the file server protocol in al_strm_remote.cpp.
#include "al_strm.h"

#include "al_alloc.h"
#include "al_records.h"
#include "al_log.h"
#include "al_str.h"
#include "al_strm_int.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

// Head of the linked list of open streams, newest first. take_buffer searches it for a buffer to
// borrow and sclose uses it to recognise a valid stream.
Stream *stream_node = nullptr;
// Rewritten by each sopen_ext call that gets past its argument check, whether or not the open
// succeeds.
char last_exploded_fname[1024];

namespace {

// The word is translated to open() flags by sysflag; the flags are copied into the new stream's
// record.
struct ModeRow {
    std::string_view mode;
    int word;
    uint32_t flags;
};

// The open modes: mode string, mode word, initial stream flags.
constexpr ModeRow o_types[] = {
    {"r", 0x404, 0x1},     {"w", 0x701, 0x2},     {"x", 0x711, 0x2},     {"a", 0x509, 0x2},
    {"r+", 0x402, 0x3},    {"w+", 0x702, 0x3},    {"x+", 0x712, 0x3},    {"a+", 0x50a, 0x3},
    {"rt", 0x804, 0x101},  {"wt", 0xb01, 0x102},  {"xt", 0xb11, 0x102},  {"at", 0x909, 0x102},
    {"rt+", 0x802, 0x103}, {"wt+", 0xb02, 0x103}, {"xt+", 0xb12, 0x103}, {"at+", 0x90a, 0x103},
    {"rb", 0x404, 0x1},    {"wb", 0x701, 0x2},    {"xb", 0x711, 0x2},    {"ab", 0x509, 0x2},
    {"rb+", 0x402, 0x3},   {"wb+", 0x702, 0x3},   {"xb+", 0x712, 0x3},   {"ab+", 0x50a, 0x3},
};

struct OpenBit {
    int word_bit;
    int open_flag;
};
// O_RDONLY needs no row, since sysflag starts from it.
constexpr OpenBit open_bits[] = {
    {SMODE_WRONLY, O_WRONLY}, {SMODE_RDWR, O_RDWR},   {SMODE_APPEND, O_APPEND},
    {SMODE_EXCL, O_EXCL},     {SMODE_CREATE, O_CREAT}, {SMODE_TRUNC, O_TRUNC},
};

// The match is exact, so the order of letters counts: "rb+" is known, "r+b" is not.
const ModeRow *find_mode(const char *mode)
{
    if (!mode)
        return nullptr;
    for (const auto &row : o_types)
        if (row.mode == mode)
            return &row;
    return nullptr;
}

file_trace_hook g_trace_hook = nullptr;

// A connection to another process: the descriptor of its socket or pipe.
struct Connection {
    int fd;
};

// A connection's handle is a pointer to its Connection record, not a descriptor, so the plain
// descriptor functions can't be used on it.
long connection_read(intptr_t handle, void *buffer, size_t length)
{
    return fileDescriptorRead(reinterpret_cast<Connection *>(handle)->fd, buffer, length);
}
long connection_write(intptr_t handle, const void *data, size_t length)
{
    return fileDescriptorWrite(reinterpret_cast<Connection *>(handle)->fd, data, length);
}
// The record is freed even when close() fails, so the handle must not be used again after either
// result.
int connection_close(intptr_t handle)
{
    auto *c = reinterpret_cast<Connection *>(handle);
    int rc = close(c->fd);
    strm_free(c);
    return rc;
}

// Takes a buffer for a stream: an idle stream of the same buffer size lends its
// own, else a new one.
bool take_buffer(Stream *s)
{
    for (Stream *o = stream_node; o; o = o->next) {
        // Only an equal size will do, because the buffer changes hands without either stream's
        // bufsize being adjusted.
        if (o == s || !o->base || o->bufsize != s->bufsize)
            continue;
        // Idle means that nothing would be lost: a reader has used up its read-ahead, a writer has
        // its whole buffer free, or the stream is in neither mode.
        bool idle = (o->flags & SF_READING)
                        ? o->rcnt <= 0
                        : (!(o->flags & SF_WRITING) || o->wroom == static_cast<int64_t>(o->bufsize));
        if (!idle)
            continue;
        s->base = o->base;
        o->base = o->ptr = nullptr;
        o->rcnt = o->wroom = 0;
        // With its modes and counts cleared, the lender gets a buffer again at its next buffered
        // read or write. Until then sungetc on it fails, because the bytes it had read are gone.
        o->flags &= ~(SF_READING | SF_WRITING);
        s->ptr = s->base;
        return true;
    }
    s->base = static_cast<unsigned char *>(strm_alloc(s->bufsize, false));
    s->ptr = s->base;
    if (!s->base) {
        errno = ENOMEM;
        s->flags |= SF_ERROR;
        return false;
    }
    return true;
}

// Writes the buffered bytes (sflush without the mode check). Keeps SF_WRITING.
int flush_buffer(Stream *s)
{
    s->rcnt = 0;
    if (!(s->flags & SF_WRITING)) {
        s->flags &= ~SF_READING;
        s->wroom = 0;
        return 0;
    }
    unsigned char *p = s->base;
    // The amount comes from ptr and not from wroom, which _sputc_checked may already have counted
    // below zero.
    size_t n = p ? static_cast<size_t>(s->ptr - p) : 0;
    while (n > 0) {
        long w = s->write_fn(s->handle, p, n);
        if (w < 0) {
            LOG_MESG("strm", 0, "sflush(): write error\n");
            // After a write error the buffered bytes are discarded, so a later flush does not send
            // them again.
            s->flags |= SF_ERROR;
            s->ptr = s->base;
            s->wroom = static_cast<int64_t>(s->bufsize);
            return -1;
        }
        // A handle that takes nothing ends the loop without an error. Callers that need everything
        // written must also check that ptr is back at base.
        if (w == 0)
            break;
        p += w;
        n -= static_cast<size_t>(w);
    }
    if (n > 0) { // the rest stays at the start of the buffer
        // The two ranges can overlap, hence memmove. With a 4096-byte buffer holding 100 bytes of
        // which 60 went out, 40 move to the front and wroom becomes 4056.
        std::memmove(s->base, p, n);
        s->ptr = s->base + n;
        s->wroom = static_cast<int64_t>(s->bufsize - n);
        return 0;
    }
    s->ptr = s->base;
    s->wroom = static_cast<int64_t>(s->bufsize);
    return 0;
}

// Gives up read-ahead data: the handle goes back to the logical position.
int leave_read_mode(Stream *s)
{
    // position is where the handle stands, which is after the read-ahead. If 4096 bytes were read
    // from the start and 4086 are unread, the caller is logically at 10.
    int64_t logical = s->position - std::max<int64_t>(s->rcnt, 0);
    s->flags &= ~SF_READING;
    s->rcnt = 0;
    s->ptr = s->base;
    // Without a way to seek, the unread bytes are simply dropped.
    if ((s->flags & SF_PROCESS) || !s->seek_fn)
        return 0;
    int64_t r = s->seek_fn(s->handle, logical, SEEK_SET);
    if (r < 0) {
        s->flags |= SF_ERROR;
        return -1;
    }
    s->position = r;
    return 0;
}

// An unbuffered stream with a byte pushed back: the handle is one byte further.
void drop_pushback(Stream *s)
{
    if (s->pushback >= 0) {
        s->pushback = -1;
        // Stepping back one byte makes the coming write start where the caller believes the stream
        // to be.
        if (s->seek_fn && !(s->flags & SF_PROCESS))
            s->position = s->seek_fn(s->handle, -1, SEEK_CUR);
    }
}

// Before the first refill after writing or seeking: where the handle stands.
void sync_position(Stream *s)
{
    // While SF_READING is set, position is kept up to date by the reads themselves and needs no
    // system call.
    if (!(s->flags & SF_READING) && s->seek_fn && !(s->flags & (SF_PROCESS | SF_BYTEARRAY))) {
        int64_t r = s->seek_fn(s->handle, 0, SEEK_CUR);
        if (r >= 0)
            s->position = r;
    }
}

// Writing begins: read-ahead is given back, the stream gets a buffer and an empty
// write state unless it is writing already. 0 or -1.
int begin_writing(Stream *s)
{
    // This has to come before the buffer is reused: the write state overwrites ptr, and the handle
    // must be back at the logical position before data is written.
    if ((s->flags & SF_READING) && leave_read_mode(s) != 0)
        return -1;
    if (!s->base) {
        if (!take_buffer(s))
            return -1;
        // A new buffer holds no pending data, so the flag is cleared to make the block below set
        // up ptr and wroom.
        s->flags &= ~SF_WRITING;
    }
    if (!(s->flags & SF_WRITING)) {
        s->ptr = s->base;
        s->wroom = static_cast<int64_t>(s->bufsize);
        s->flags |= SF_WRITING;
    }
    return 0;
}

// Writing ends: everything buffered must go out. 0 or -1.
int finish_writing(Stream *s)
{
    if (!(s->flags & SF_WRITING))
        return 0;
    int rc = flush_buffer(s);
    // flush_buffer can return 0 with bytes left over, so its result alone doesn't show that
    // everything went out.
    bool rest = s->base && s->ptr != s->base;
    // Write mode ends even on failure; bytes that could not be written are given up.
    s->flags &= ~SF_WRITING;
    s->wroom = 0;
    if (rc != 0 || rest) {
        s->flags |= SF_ERROR;
        return -1;
    }
    return 0;
}

// Reading begins: unwritten data goes out first.
int enter_read_mode(Stream *s)
{
    if (finish_writing(s) != 0)
        return -1;
    // No room means that the next _sputc_checked goes through _sflsbuf, which switches the stream
    // back to writing properly.
    s->wroom = 0;
    sync_position(s);
    return 0;
}

// Discards all buffer state on success, including SF_WRITING, so pending output must have been
// flushed before the call. On failure only SF_ERROR is added and the buffer state remains.
int64_t real_seek(Stream *s, int64_t offset, int whence)
{
    int64_t r = s->seek_fn ? s->seek_fn(s->handle, offset, whence) : -1;
    if (r < 0) {
        // Only a missing seek function needs an errno here; otherwise the one left by the failed
        // seek stands.
        if (!s->seek_fn)
            errno = ESPIPE;
        s->flags |= SF_ERROR;
        return -1;
    }
    s->flags &= ~(SF_READING | SF_EOF | SF_ERROR | SF_WRITING);
    s->rcnt = s->wroom = 0;
    s->position = r;
    s->ptr = s->base;
    s->pushback = -1;
    return r;
}

// Compares addresses without reading through s, so even a pointer to an already freed stream can
// be tested.
bool in_stream_list(Stream *s)
{
    for (Stream *o = stream_node; o; o = o->next)
        if (o == s)
            return true;
    return false;
}

} // namespace

// Memory from here goes back through strm_free. Without zero the contents are not to be relied on;
// stream records are requested zeroed, I/O buffers are not.
void *strm_alloc(size_t size, bool zero)
{
    int flags = MAL_BASE_FREE | MAL_FREEABLE | (zero ? MAL_ZERO : 0);
    return mal_allocater(static_cast<long>(size), MAL_SRC, flags, MAL_ID_BASE_FREE);
}

void strm_free(void *memory)
{
    mal_free(memory);
}

// ---- Tracing -------------------------------------------------------------------------

void file_set_trace_fun_hook(file_trace_hook hook)
{
    g_trace_hook = hook;
}

// Output longer than 2047 characters is cut off. The text goes to the hook when one is set,
// otherwise to stderr.
void file_trace(unsigned mask, const char *format, ...)
{
    // Every bit of the mask must be enabled, not just one of them.
    if ((DEBUG_LEVEL & mask) != mask)
        return;
    // errno is preserved so that a caller can trace between a failed call and its look at errno,
    // as sopen_ext does after open().
    int saved = errno;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (g_trace_hook) {
        g_trace_hook(text);
    } else {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
    errno = saved;
}

// ---- Modes ---------------------------------------------------------------------------

int stream_mode_word(const char *mode)
{
    const ModeRow *row = find_mode(mode);
    return row ? row->word : -1;
}

// Expects a valid mode word. The -1 that stream_mode_word returns for an unknown mode has all bits
// set and would turn on every flag in the table.
int sysflag(int mode_word)
{
    int flags = O_RDONLY;
    for (const auto &b : open_bits)
        if (mode_word & b.word_bit)
            flags |= b.open_flag;
    return flags;
}

// An unknown or null mode gives 0 here and in is_writable_stream_mode, so 0 from one does not
// imply 1 from the other.
int is_read_only_stream_mode(const char *mode)
{
    const ModeRow *row = find_mode(mode);
    return row && (row->word & SMODE_RDONLY) ? 1 : 0;
}

int is_writable_stream_mode(const char *mode, int *create)
{
    const ModeRow *row = find_mode(mode);
    if (create)
        *create = row && (row->word & SMODE_CREATE) ? 1 : 0;
    return row && !(row->word & SMODE_RDONLY) ? 1 : 0;
}

// ---- Records -------------------------------------------------------------------------

long fileDescriptorRead(intptr_t handle, void *buffer, size_t length)
{
    ssize_t n;
    // An interrupted read is repeated; a short count is passed on as it is.
    do
        n = read(static_cast<int>(handle), buffer, length);
    while (n < 0 && errno == EINTR);
    return n;
}

long fileDescriptorWrite(intptr_t handle, const void *data, size_t length)
{
    // All of it unless the system refuses: a short count only after an error.
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(static_cast<int>(handle), p + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already written are reported in place of the error, so callers detect failure
            // by comparing the count with the length they asked for.
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

int64_t fileDescriptorLseek(intptr_t handle, int64_t offset, int whence)
{
    return lseek(static_cast<int>(handle), offset, whence);
}

int fileDescriptorClose(intptr_t handle)
{
    return close(static_cast<int>(handle));
}

// The current flags are read first so that other descriptor flags survive the change.
int set_close_on_exec(int fd)
{
    int f = fcntl(fd, F_GETFD);
    return f < 0 ? -1 : fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

int reset_close_on_exec(int fd)
{
    int f = fcntl(fd, F_GETFD);
    return f < 0 ? -1 : fcntl(fd, F_SETFD, f & ~FD_CLOEXEC);
}

// Builds the stream record and puts it on the list without touching the handle. On null the handle
// still belongs to the caller; on success sclose closes it through close_fn.
Stream *screate_remote(intptr_t handle, const char *mode, int kind_bits, long buffer_size, stream_read_fn read,
                       stream_write_fn write, stream_seek_fn seek, stream_close_fn close, int *mode_word)
{
    const ModeRow *row = find_mode(mode);
    if (!row) {
        file_trace(FILE_TRACE_DETAIL, "Map failed of unrecognized stream open type (%s)\n", mode ? mode : "(null)");
        errno = EINVAL;
        return nullptr;
    }
    auto *s = static_cast<Stream *>(strm_alloc(sizeof(Stream), true));
    if (!s) {
        errno = ENOMEM;
        return nullptr;
    }
    // A negative size selects the default, while 0 makes the stream unbuffered, which most
    // functions here treat as a separate case.
    s->bufsize = buffer_size < 0 ? STREAM_DEFAULT_BUFSIZE : static_cast<uint64_t>(buffer_size);
    s->handle = handle;
    s->read_fn = read;
    s->write_fn = write;
    s->seek_fn = seek;
    s->close_fn = close;
    s->govern_write = nullptr;
    s->flags = static_cast<uint32_t>(kind_bits) | row->flags;
    // -1 means no byte is pushed back. The zero from the allocation would stand for a pushed-back
    // NUL.
    s->pushback = -1;
    s->next = stream_node;
    stream_node = s;
    if (mode_word)
        *mode_word = row->word;
    return s;
}

// Hands back the open() flags for the mode, so that sopen_ext can create the record first and open
// the file afterwards.
Stream *screate_local(int fd, const char *mode, int kind_bits, long buffer_size, int *open_flags)
{
    int word = 0;
    Stream *s = screate_remote(fd, mode, kind_bits, buffer_size, fileDescriptorRead, fileDescriptorWrite,
                               fileDescriptorLseek, fileDescriptorClose, &word);
    if (s && open_flags)
        *open_flags = sysflag(word);
    return s;
}

// The stream starts at the descriptor's present offset. A pipe, where lseek fails, starts at 0.
// The mode is not compared with how the descriptor was opened.
Stream *sdopen(int fd, const char *mode)
{
    Stream *s = screate_local(fd, mode, 0, STREAM_DEFAULT_BUFSIZE, nullptr);
    if (s) {
        int64_t at = lseek(fd, 0, SEEK_CUR);
        s->position = at > 0 ? at : 0;
    }
    return s;
}

// On success the stream owns fd and closes it. On failure only the small record is freed and fd
// stays open for the caller.
Stream *sopen_connection(int fd, const char *mode)
{
    auto *c = static_cast<Connection *>(strm_alloc(sizeof(Connection), true));
    if (!c) {
        errno = ENOMEM;
        return nullptr;
    }
    c->fd = fd;
    // With no seek function and SF_PROCESS set, sseek and stream_stell refuse the stream with
    // ESPIPE.
    Stream *s = screate_remote(reinterpret_cast<intptr_t>(c), mode, SF_PROCESS, STREAM_DEFAULT_BUFSIZE,
                               connection_read, connection_write, nullptr, connection_close, nullptr);
    if (!s)
        strm_free(c);
    return s;
}

void sset_govern_write(Stream *stream, stream_govern_fn hook)
{
    if (stream)
        stream->govern_write = hook;
}

// ---- Opening -------------------------------------------------------------------------

Stream *sopen(const char *name, const char *mode)
{
    return sopen_ext(name, mode, -1, 0);
}

// Tries the names that _explode_fname produces, in turn, until one opens. The shared state carries
// the progress of the expansion from one round to the next, and found tells it whether an earlier
// round succeeded.
Stream *sopen_ext(const char *name, const char *mode, long buffer_size, int options)
{
    if (!name || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    ExplosionState state{};
    const char *lookup = name;
    const char *connection_name = nullptr;
    if (name[0] == ':' && std::strchr(name, '@')) { // ":user:password@host!path"
        // For ":user:password@host!path" the expansion sees only "host!path", while the complete
        // text is kept for remote_open, which needs the login part.
        lookup = std::strrchr(name, '@') + 1;
        connection_name = name;
    }
    char candidate[1024];
    char refused[1024] = "";
    Stream *s = nullptr;
    int found = 0;
    int last_errno = 0;
    while (_explode_fname("sopen", lookup, candidate, sizeof candidate, found, &state)) {
        file_trace(FILE_TRACE_DETAIL, "explode: %s, %s, %s\n", lookup, candidate, state.recorded);
        // A '!' anywhere in the expanded name marks it as a file on another host.
        bool remote = std::strchr(candidate, '!') != nullptr;
        Stream *opened = nullptr;
        if (remote) {
            opened = remote_open(candidate, connection_name ? connection_name : candidate, mode, &state);
        } else {
            int open_flags = 0;
            // The record comes before open() so that an unknown mode or lack of memory is noticed
            // before a file is created or truncated. Its handle of -1 tells sclose that there is
            // nothing to close.
            Stream *rec = screate_local(-1, mode, 0, buffer_size, &open_flags);
            if (rec) {
                int fd = open(candidate, open_flags | O_CLOEXEC, 0666);
                file_trace(FILE_TRACE_DETAIL, "open(%s,\"%-3.3s\"), fd %d errno %d\n", candidate, mode, fd,
                           fd < 0 ? errno : 0);
                if (fd >= 0) {
                    rec->handle = fd;
                    opened = rec;
                } else {
                    // sclose may change errno while it cleans up, and the reason for the failed
                    // open is needed further down.
                    int e = errno;
                    sclose(rec);
                    errno = e;
                }
            }
        }
        if (opened) {
            file_trace(FILE_TRACE_OPEN, remote ? "r_open (\"%-3.3s\") %s\n" : "open (\"%-3.3s\")  %s\n", mode,
                       remote ? state.recorded : candidate);
            s = opened;
            if ((options & 1) && (state.expansion_result & EXPAND_TENANT)) {
                // Record the symbolic form: the same alternative once more, kept symbolic.
                state.options |= EXPLODE_KEEP_SYMBOLIC;
                state.done = 0;
                if (state.candidate_number > 0)
                    --state.candidate_number;
            } else {
                found = 1;
            }
            continue;
        }
        last_errno = errno;
        // A file that may not be written ends the search, so that a "w" open does not end up
        // creating or truncating a different file at a later alternative.
        if (errno == EACCES && std::strchr(mode, 'w')) {
            ncopystr(refused, candidate, sizeof refused - 1, 1);
            break;
        }
    }
    // A refused name is recorded first of all, then the name that was opened, and failing both the
    // name looked up, which has no login part.
    if (refused[0])
        ncopystr(last_exploded_fname, refused, sizeof last_exploded_fname - 1, 1);
    else if (s)
        ncopystr(last_exploded_fname, state.recorded, sizeof last_exploded_fname - 1, 1);
    else
        ncopystr(last_exploded_fname, lookup, sizeof last_exploded_fname - 1, 1);
    // The error of the last failed candidate is restored because tracing and expansion ran after
    // it. ENOENT stands in when no error was recorded at all.
    if (!s && last_errno)
        errno = last_errno;
    else if (!s && errno == 0)
        errno = ENOENT;
    file_trace(FILE_TRACE_DETAIL, "sopen(%s, \"%-3.3s\") 0x%p\n", name, mode, static_cast<void *>(s));
    return s;
}

// Takes the stream off the list, flushes, frees the buffer, closes the handle and frees the
// record. The later steps run even if the flush fails, so the stream is gone after either result,
// except when it was not on the list.
int sclose(Stream *s)
{
    // This turns down null and, unless the address is in use by a newer stream, a second close of
    // the same pointer.
    if (!s || !in_stream_list(s)) {
        errno = EBADF;
        return -1;
    }
    for (Stream **pp = &stream_node; *pp; pp = &(*pp)->next)
        if (*pp == s) {
            *pp = s->next;
            break;
        }
    int rc = 0;
    int saved = 0;
    if (s->flags & SF_WRITING) {
        if (flush_buffer(s) != 0 || (s->base && s->ptr != s->base)) {
            rc = -1;
            // A handle that took nothing may leave errno at 0, so EIO stands in for it.
            saved = errno ? errno : EIO;
        }
    }
    if (s->base)
        strm_free(s->base);
    bool local = !(s->flags & (SF_PROCESS | SF_REMOTE | SF_BYTEARRAY));
    // Descriptor 0 is valid for a local file, so -1 marks an empty handle there. The other kinds
    // use 0.
    if (local ? s->handle != -1 : s->handle != 0) {
        // The close function is called before rc is looked at, so the handle is closed after a
        // failed flush too, but the earlier error is the one reported.
        if (s->close_fn && s->close_fn(s->handle) != 0 && rc == 0) {
            rc = -1;
            saved = errno;
        }
    }
    strm_free(s);
    // Freeing the record can disturb errno, so it is set last.
    if (rc != 0)
        errno = saved;
    return rc;
}

// ---- Reading -------------------------------------------------------------------------

int _sfilbuf(Stream *s)
{
    // Reached when the read-ahead is used up. Returns the next byte itself, or -1 at the end or on
    // error, and leaves the rest of the refill for later reads.
    s->rcnt = 0;
    if (!(s->flags & SF_READ)) {
        errno = EBADF;
        s->flags |= SF_ERROR;
        return -1;
    }
    if (enter_read_mode(s) != 0)
        return -1;
    if (s->bufsize == 0) {
        if (s->pushback >= 0) {
            // position was not reduced when the byte was pushed back, so it is not advanced here.
            int c = s->pushback;
            s->pushback = -1;
            return c;
        }
        unsigned char c;
        long n = s->read_fn(s->handle, &c, 1);
        if (n > 0) {
            s->position += 1;
            return c;
        }
        s->flags |= n == 0 ? SF_EOF : (SF_EOF | SF_ERROR);
        return -1;
    }
    if (!s->base && !take_buffer(s))
        return -1;
    long n = s->read_fn(s->handle, s->base, s->bufsize);
    if (n > 0) {
        s->position += n;
        s->ptr = s->base;
        s->flags |= SF_READING;
        // One byte is returned right away. Ten bytes read from the start of a file give position
        // 10, rcnt 9 and ptr at the second byte.
        s->rcnt = n - 1;
        return *s->ptr++;
    }
    s->flags |= n == 0 ? SF_EOF : (SF_EOF | SF_ERROR);
    return -1;
}

// Gives c back, or -1 when the byte can't be returned. A negative c is refused, so the result of a
// failed sgetc can be passed in unchecked, as sgets_ex does.
int sungetc(int c, Stream *s)
{
    if (c < 0 || !s)
        return -1;
    unsigned char b = static_cast<unsigned char>(c);
    if (s->flags & SF_BYTEARRAY)
        return bytearray_unget(s, b) ? c : -1;
    if (s->bufsize == 0) {
        // An unbuffered stream has room for a single pushed-back byte.
        if (s->pushback >= 0)
            return -1;
        s->pushback = b;
        s->flags &= ~SF_EOF;
        return c;
    }
    // There must be a consumed byte in front of ptr to overwrite. This holds right after a refill
    // too, as _sfilbuf has already moved past the first byte.
    if ((s->flags & SF_READING) && s->rcnt >= 0 && s->rcnt < static_cast<int64_t>(s->bufsize) && s->ptr > s->base) {
        *--s->ptr = b;
        ++s->rcnt;
        return c;
    }
    return -1;
}

// Reads one line without its "\n" or "\r\n"; a '\r' followed by anything else is kept as text.
// With size 3 and "ab\n" the first call gives "ab" with complete 0, the next an empty line with
// complete 1.
char *sgets_ex(char *buffer, int size, Stream *s, int *complete)
{
    if (!s || !buffer || size <= 0 || (s->flags & (SF_EOF | SF_ERROR)))
        return nullptr;
    size_t limit = static_cast<size_t>(size) - 1, n = 0;
    bool ended = false;
    while (n < limit) {
        if (s->rcnt > 0) {
            // Scan the read-ahead for the line end at once.
            size_t avail = std::min(static_cast<size_t>(s->rcnt), limit - n);
            const unsigned char *p = s->ptr;
            const auto *nl = static_cast<const unsigned char *>(std::memchr(p, '\n', avail));
            size_t seg = nl ? static_cast<size_t>(nl - p) : avail;
            // Only the part before the newline is searched. For "ab\r\n", "ab" is copied here and
            // the '\r' is left to the single-byte code below, which can look at the next byte even
            // across a refill.
            const auto *cr = static_cast<const unsigned char *>(std::memchr(p, '\r', seg));
            if (cr)
                seg = static_cast<size_t>(cr - p);
            std::memcpy(buffer + n, p, seg);
            n += seg;
            s->ptr += seg;
            s->rcnt -= static_cast<int64_t>(seg);
            if (nl && !cr) {
                ++s->ptr;
                --s->rcnt;
                ended = true;
                break;
            }
            // The run held no line end and was copied whole, so the loop looks for more data or
            // stops at the limit.
            if (!cr)
                continue;
        }
        int c = sgetc(s);
        if (c < 0 || c == '\n') {
            // The end of the data also completes a line, so a last line without a newline is
            // reported as complete.
            ended = true;
            break;
        }
        if (c == '\r') {
            int d = sgetc(s);
            if (d == '\n') {
                ended = true;
                break;
            }
            sungetc(d, s);
        }
        buffer[n++] = static_cast<char>(c);
    }
    // Nothing was read before the end or an error. A real empty line leaves both flags clear and
    // returns an empty string.
    if (n == 0 && (s->flags & (SF_EOF | SF_ERROR)))
        return nullptr;
    buffer[n] = '\0';
    if (complete)
        *complete = ended ? 1 : 0;
    return buffer;
}

char *sgets(char *buffer, int size, Stream *s)
{
    return sgets_ex(buffer, size, s, nullptr);
}

// Takes what is read ahead, then reads whole buffer lengths straight into the caller's memory, and
// the remainder through the buffer. An end or error on the way returns the count so far, possibly
// 0, so callers must look at the stream's flags to tell them apart; -1 means the stream is not
// readable.
long sread_blok(void *buffer, size_t length, Stream *s)
{
    if (!s || !(s->flags & SF_READ)) {
        errno = EBADF;
        if (s)
            s->flags |= SF_ERROR;
        return -1;
    }
    auto *out = static_cast<unsigned char *>(buffer);
    size_t got = 0;
    // Keeps the flags and position right for every direct use of read_fn in this function.
    auto read_into = [s](unsigned char *to, size_t want) -> long {
        long n = s->read_fn(s->handle, to, want);
        if (n == 0)
            s->flags |= SF_EOF;
        else if (n < 0)
            s->flags |= SF_ERROR;
        else
            s->position += n;
        return n;
    };
    if (s->bufsize == 0) {
        if (s->pushback >= 0 && length > 0) {
            out[got++] = static_cast<unsigned char>(s->pushback);
            s->pushback = -1;
        }
        // Short reads, usual with pipes and sockets, do not end the loop; only the end or an error
        // does.
        while (got < length) {
            long n = read_into(out + got, length - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // Zero counts send the next single-byte operation through _sfilbuf or _sflsbuf.
        s->rcnt = s->wroom = 0;
        return static_cast<long>(got);
    }
    if (enter_read_mode(s) != 0)
        return 0;
    if ((s->flags & SF_READING) && s->rcnt > 0) {
        size_t take = std::min(static_cast<size_t>(s->rcnt), length);
        std::memcpy(out, s->ptr, take);
        s->ptr += take;
        s->rcnt -= static_cast<int64_t>(take);
        got = take;
    }
    s->rcnt = std::max<int64_t>(s->rcnt, 0);
    size_t want = length - got;
    // For 10000 bytes with 1000 read ahead and a 4096-byte buffer, 9000 remain: 8192 are read
    // directly and 808 come through the buffer.
    size_t direct = want - want % s->bufsize;
    if (direct > 0) {
        // The buffer no longer follows the handle's position.
        s->flags &= ~SF_READING;
        s->rcnt = 0;
        s->ptr = s->base;
        while (direct > 0) {
            long n = read_into(out + got, direct);
            if (n <= 0)
                return static_cast<long>(got);
            got += static_cast<size_t>(n);
            direct -= static_cast<size_t>(n);
        }
    }
    want = length - got;
    if (want > 0) {
        if (!s->base && !take_buffer(s))
            return static_cast<long>(got);
        size_t fill = 0;
        // Stops as soon as the request is met, but each read asks for all the free space, so extra
        // data becomes read-ahead.
        while (fill < want) {
            long n = read_into(s->base + fill, s->bufsize - fill);
            if (n <= 0)
                break;
            fill += static_cast<size_t>(n);
        }
        size_t take = std::min(fill, want);
        std::memcpy(out + got, s->base, take);
        got += take;
        s->ptr = s->base + take;
        s->rcnt = static_cast<int64_t>(fill - take);
        if (fill > 0)
            s->flags |= SF_READING;
    }
    s->wroom = 0;
    return static_cast<long>(got);
}

// ---- Writing -------------------------------------------------------------------------

int _sflsbuf(int c, Stream *s)
{
    unsigned char b = static_cast<unsigned char>(c);
    if (!(s->flags & SF_WRITE)) {
        errno = EBADF;
        s->flags |= SF_ERROR;
        // _sputc_checked lowered wroom before calling here. Resetting it keeps failed calls from
        // driving it ever further below zero.
        s->wroom = 0;
        return -1;
    }
    if (s->bufsize == 0) {
        drop_pushback(s);
        s->wroom = 0;
        if (s->write_fn(s->handle, &b, 1) != 1) {
            s->flags |= SF_ERROR;
            return -1;
        }
        return b;
    }
    // A full buffer is emptied first, then begin_writing handles the cases of no buffer yet or a
    // stream that was reading.
    if ((s->flags & SF_WRITING) && s->base && flush_buffer(s) != 0)
        return -1;
    if (begin_writing(s) != 0) {
        s->wroom = 0;
        return -1;
    }
    if (s->wroom <= 0) { // the handle took nothing of a full buffer
        s->wroom = 0;
        s->flags |= SF_ERROR;
        errno = EIO;
        return -1;
    }
    --s->wroom;
    *s->ptr++ = b;
    return b;
}

int _sputc_checked(int c, Stream *s)
{
    if (s->govern_write && !s->govern_write(1, 1, s)) {
        errno = EBADF;
        s->flags |= SF_ERROR;
        return -1;
    }
    // With room left the byte goes straight into the buffer. A full buffer, an unbuffered stream
    // and one not yet writing have no room, and all go to _sflsbuf.
    int r = --s->wroom >= 0 ? (*s->ptr++ = static_cast<unsigned char>(c)) : _sflsbuf(c, s);
    if (r >= 0 && ((s->flags & SF_FLUSH_EACH) || ((s->flags & SF_LINEBUF) && c == '\n'))) {
        // Bytes left in the buffer count as failure here, since these streams promise that the
        // data has gone out.
        if (s->bufsize > 0 && (flush_buffer(s) != 0 || s->ptr != s->base))
            return -1;
    }
    return r;
}

// Returns length or -1, never a partial count. On -1 some of the data may already have been
// written.
long swrite_blok(const void *data, size_t length, Stream *s)
{
    if (!s || !(s->flags & SF_WRITE) ||
        (s->govern_write && !s->govern_write(static_cast<long>(length), static_cast<long>(length), s))) {
        errno = EBADF;
        if (s)
            s->flags |= SF_ERROR;
        return -1;
    }
    const auto *p = static_cast<const unsigned char *>(data);
    if (s->bufsize == 0) {
        if (length == 0)
            return 0;
        drop_pushback(s);
        if (s->write_fn(s->handle, p, length) != static_cast<long>(length)) {
            s->flags |= SF_ERROR;
            return -1;
        }
        return static_cast<long>(length);
    }
    if (begin_writing(s) != 0)
        return -1;
    // An exact fit is accepted and leaves wroom at 0; the next write then passes the full buffer
    // on.
    if (static_cast<int64_t>(length) <= s->wroom) {
        std::memcpy(s->ptr, p, length);
        s->ptr += length;
        s->wroom -= static_cast<int64_t>(length);
        return static_cast<long>(length);
    }
    size_t first = 0;
    // Buffered bytes must leave before the direct write below, or the output would change order.
    if (s->ptr != s->base) { // fill the buffer and pass it on
        first = static_cast<size_t>(s->wroom);
        std::memcpy(s->ptr, p, first);
        s->ptr += first;
        s->wroom = 0;
        if (flush_buffer(s) != 0)
            return -1;
        if (s->ptr != s->base) {
            s->flags |= SF_ERROR;
            errno = EIO;
            return -1;
        }
    }
    size_t rest = length - first;
    // With a 4096-byte buffer holding 1000 bytes and length 10000, 3096 fill it, 4096 are written
    // directly and 2808 stay buffered, leaving room for 1288.
    size_t direct = rest - rest % s->bufsize;
    if (direct > 0 && s->write_fn(s->handle, p + first, direct) != static_cast<long>(direct)) {
        s->flags |= SF_ERROR;
        return -1;
    }
    size_t tail = rest - direct;
    std::memcpy(s->base, p + first + direct, tail);
    s->ptr = s->base + tail;
    s->wroom = static_cast<int64_t>(s->bufsize - tail);
    return static_cast<long>(length);
}

long sputs(const char *text, Stream *s)
{
    if (!text) {
        errno = EINVAL;
        return -1;
    }
    return swrite_blok(text, std::strlen(text), s);
}

// The text is formatted completely before anything is written. A result of 4096 or more characters
// returns -1 and writes nothing.
int stream_printf(Stream *s, const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n <= 0)
        return n;
    if (static_cast<size_t>(n) >= sizeof text)
        return -1;
    return static_cast<int>(swrite_blok(text, static_cast<size_t>(n), s));
}

int sflush(Stream *s)
{
    if (!s || !(s->flags & SF_WRITE)) {
        errno = EBADF;
        if (s)
            s->flags |= SF_ERROR;
        return -1;
    }
    // Read-ahead is dropped where it stands: the handle stays after it.
    return flush_buffer(s);
}

// ---- Positioning ---------------------------------------------------------------------

int64_t sseek(Stream *s, int64_t offset, int whence)
{
    if (!s || (s->flags & SF_PROCESS)) {
        errno = ESPIPE;
        return -1;
    }
    if (s->bufsize == 0) {
        s->pushback = -1;
        return real_seek(s, offset, whence);
    }
    // Pending output belongs at the old position, so it must leave before the handle moves.
    if (finish_writing(s) != 0)
        return -1;
    if (!(s->flags & SF_READING)) {
        // Made absolute from the logical position, which is what the caller means by "current".
        if (whence == SEEK_CUR) {
            int64_t here = stream_stell(s, 0);
            if (here < 0)
                return -1;
            offset += here;
            whence = SEEK_SET;
        }
        return real_seek(s, offset, whence);
    }
    int64_t rcnt = std::max<int64_t>(s->rcnt, 0);
    int64_t logical = s->position - rcnt;
    // The number of file bytes in the buffer, used and unused, so the buffer covers the offsets
    // from position - filled to position.
    int64_t filled = (s->ptr - s->base) + rcnt;
    int64_t target;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = offset + logical;
        break;
    case SEEK_END:
        if (offset == 0 && filled < static_cast<int64_t>(s->bufsize)) {
            target = s->position; // the last refill reached the end
            break;
        }
        return real_seek(s, offset, whence);
    default:
        errno = EINVAL;
        s->flags |= SF_ERROR;
        return -1;
    }
    // A target inside the buffer needs no system call. With position 4096, a full 4096-byte buffer
    // and target 50, ptr becomes base + 50 and rcnt 4046.
    if (target >= s->position - filled && target <= s->position) {
        s->ptr = s->base + (target - (s->position - filled));
        s->rcnt = s->position - target;
        s->flags &= ~(SF_EOF | SF_ERROR);
        return target;
    }
    return real_seek(s, target, SEEK_SET);
}

// With raw set, gives the handle's own offset and leaves buffered data out of account. Otherwise
// it gives the position as the caller sees it.
int64_t stream_stell(Stream *s, int raw)
{
    if (!s || (s->flags & SF_PROCESS)) {
        errno = ESPIPE;
        return -1;
    }
    if (s->bufsize == 0 || raw) {
        int64_t r = s->seek_fn ? s->seek_fn(s->handle, 0, SEEK_CUR) : -1;
        // The handle has already passed the pushed-back byte.
        if (r > 0 && s->bufsize == 0 && s->pushback >= 0)
            --r;
        return r;
    }
    if ((s->flags & SF_READING) || (s->flags & (SF_READ | SF_WRITE)) == SF_READ)
        return s->position - std::max<int64_t>(s->rcnt, 0);
    int64_t r = s->seek_fn ? s->seek_fn(s->handle, 0, SEEK_CUR) : -1;
    if (r < 0)
        return -1;
    // The used part of the buffer is not in the file yet. A handle at 8192 with 4000 of 4096 bytes
    // free gives 8192 + 96 = 8288.
    if (s->flags & SF_WRITING)
        r += static_cast<int64_t>(s->bufsize) - s->wroom;
    return r;
}

// ---- Locking -------------------------------------------------------------------------

namespace {

// The fcntl record of a lock request; false for a bad type (EINVAL) or range.
bool lock_record(int type, int64_t start, int64_t length, short lock_type, struct flock *fl, bool *bad_range)
{
    *bad_range = false;
    // The zeroed start and length are what the whole-file types rely on: to fcntl, length 0 means
    // up to the end of the file, however far it grows.
    std::memset(fl, 0, sizeof *fl);
    fl->l_whence = SEEK_SET;
    switch (type) {
    case STREAM_LOCK_SHARED:
    case STREAM_LOCK_EXCLUSIVE:
        if (start < 0 || length < 1) {
            *bad_range = true;
            return false;
        }
        fl->l_start = start;
        fl->l_len = length;
        break;
    case STREAM_LOCK_FILE_SHARED:
    case STREAM_LOCK_FILE_EXCLUSIVE:
        break;
    default:
        errno = EINVAL;
        return false;
    }
    // Of lock_type only F_UNLCK matters; whether a lock is shared or exclusive follows from type.
    if (lock_type == F_UNLCK)
        fl->l_type = F_UNLCK;
    else
        fl->l_type = (type == STREAM_LOCK_SHARED || type == STREAM_LOCK_FILE_SHARED) ? F_RDLCK : F_WRLCK;
    return true;
}

int local_lock(Stream *s, int type, int64_t start, int64_t length, bool unlock)
{
    if (!s || (s->flags & (SF_PROCESS | SF_BYTEARRAY))) {
        errno = EBADF;
        return -1;
    }
    if (s->flags & SF_REMOTE)
        return remote_lock(s, unlock ? FS_UNLOCK : FS_LOCK, type, start, length);
    struct flock fl;
    bool bad_range;
    if (!lock_record(type, start, length, unlock ? F_UNLCK : F_WRLCK, &fl, &bad_range))
        return -1;
    // F_SETLK does not wait, so a conflicting lock gives -1 at once. These locks belong to the
    // process, and closing any descriptor of the same file releases them.
    return fcntl(static_cast<int>(s->handle), F_SETLK, &fl) == 0 ? 0 : -1;
}

} // namespace

int stream_lock(Stream *s, int type, int64_t start, int64_t length)
{
    return local_lock(s, type, start, length, false);
}

int stream_unlock(Stream *s, int type, int64_t start, int64_t length)
{
    return local_lock(s, type, start, length, true);
}

int stream_islocked(Stream *s, int type, int64_t start, int64_t length)
{
    if (!s || (s->flags & (SF_PROCESS | SF_BYTEARRAY))) {
        errno = EBADF;
        return -1;
    }
    if (s->flags & SF_REMOTE)
        return remote_lock(s, FS_ISLOCKED, type, start, length);
    struct flock fl;
    bool bad_range;
    if (!lock_record(type, start, length, F_WRLCK, &fl, &bad_range))
        return -1;
    if (fcntl(static_cast<int>(s->handle), F_GETLK, &fl) != 0)
        return -1;
    // F_GETLK sets the type to F_UNLCK when the lock could be had. Locks of the calling process do
    // not count, so 1 means that another process is in the way.
    return fl.l_type == F_UNLCK ? 0 : 1;
}

// ---- Other ---------------------------------------------------------------------------

int sfileno(Stream *s)
{
    if (!s || (s->flags & (SF_REMOTE | SF_BYTEARRAY)))
        return -1;
    // The handle is read as a Connection pointer here, so a stream created with SF_PROCESS must
    // have one as its handle.
    if (s->flags & SF_PROCESS)
        return reinterpret_cast<Connection *>(s->handle)->fd;
    return static_cast<int>(s->handle);
}

int stream_isBinModeCompatible(Stream *s)
{
    if (!s)
        return 0;
    if (s->flags & SF_PROCESS)
        return 0;
    if (s->flags & SF_REMOTE)
        return remote_binmode(s);
    return 1;
}

char *get_last_exploded_fname(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    // ncopystr may write one byte more than its limit, hence size - 1.
    ncopystr(buffer, last_exploded_fname, size - 1, 1);
    return buffer;
}

// Points at the shared buffer itself, so the text changes with the next open.
// get_last_exploded_fname makes a lasting copy.
const char *get_last_exploded_fname_ptr(void)
{
    return last_exploded_fname;
}
