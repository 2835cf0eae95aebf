// Buffered byte streams through which every file is read and written: local files,
// byte arrays in memory, remote files held by a file server, and connections to
// other processes share one record and one set of operations. Also the operations
// on files by name (access, directories, stat, removal, move, copy, listings) for
// local and remote names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

struct Stream;
struct ServerNode;

using stream_read_fn = long (*)(intptr_t handle, void *buffer, size_t length);
using stream_write_fn = long (*)(intptr_t handle, const void *data, size_t length);
using stream_seek_fn = int64_t (*)(intptr_t handle, int64_t offset, int whence);
using stream_close_fn = int (*)(intptr_t handle);
// Asked before every write with the byte count (twice) and the stream; 0 refuses.
using stream_govern_fn = int (*)(long count, long count2, Stream *stream);

// Stream flags.
enum : uint32_t {
    SF_READ = 0x1,
    SF_WRITE = 0x2,
    SF_FLUSH_EACH = 0x4,   // flush after every sputc
    SF_READING = 0x8,      // the buffer holds read-ahead data
    SF_EOF = 0x10,
    SF_ERROR = 0x20,
    SF_LINEBUF = 0x40,     // sputc of a newline flushes
    SF_WRITING = 0x80,     // the buffer holds data not yet written
    SF_TEXT = 0x100,
    SF_PROCESS = 0x200,    // connection to another process: no seek, tell or lock
    SF_REMOTE = 0x400,
    SF_BYTEARRAY = 0x8000,
};

// Mode word bits (open bits; also sent to a file server).
enum : int {
    SMODE_WRONLY = 0x1,
    SMODE_RDWR = 0x2,
    SMODE_RDONLY = 0x4,
    SMODE_APPEND = 0x8,
    SMODE_EXCL = 0x10,
    SMODE_CREATE = 0x100,
    SMODE_TRUNC = 0x200,
    SMODE_BINARY = 0x400,
    SMODE_TEXT = 0x800,
};

constexpr long STREAM_DEFAULT_BUFSIZE = 4096;
constexpr long STREAM_REMOTE_BUFSIZE = 4088;

struct Stream {
    int64_t rcnt;              // bytes still unread in the buffer
    int64_t wroom;             // free bytes left in the write buffer
    uint64_t bufsize;          // 0: unbuffered
    unsigned char *ptr;        // next byte to read or write
    unsigned char *base;       // the buffer (taken on first use, may be lent)
    ServerNode *server;        // remote streams
    stream_read_fn read_fn;
    stream_write_fn write_fn;
    stream_seek_fn seek_fn;
    stream_close_fn close_fn;
    intptr_t handle;           // descriptor, ByteArray, the stream itself (remote) or connection
    stream_govern_fn govern_write;
    int64_t position;          // offset of the handle: set by seeks, advanced by reads
    Stream *next;              // list of open streams
    uint32_t flags;            // SF_*
    uint16_t rfileno;          // the file server's number of a remote file
    int16_t pushback;          // unbuffered streams: a byte pushed back, or -1
};

// The open streams, newest first.
extern Stream *stream_node;
// The physical name used by the last sopen, stream_stat_with_explode or
// get_explode_fname (at most 1023 characters).
extern char last_exploded_fname[1024];
// Width of time values in bytes (4, 5 or 8).
extern int UtcByteCount;

// ---- Modes -------------------------------------------------------------------------

// The mode word of a mode string, or -1 when the mode is not one of the 24 known.
int stream_mode_word(const char *mode);
// POSIX open flags of a mode word.
int sysflag(int mode_word);
int is_read_only_stream_mode(const char *mode);
// Whether the mode writes; *create (when given) tells whether it creates.
int is_writable_stream_mode(const char *mode, int *create);

// ---- Opening and closing -------------------------------------------------------------

Stream *sopen(const char *name, const char *mode);
// buffer_size -1: 4096, 0: unbuffered. options bit 0: record the symbolic name.
Stream *sopen_ext(const char *name, const char *mode, long buffer_size, int options);
Stream *sdopen(int fd, const char *mode);
Stream *screate_local(int fd, const char *mode, int kind_bits, long buffer_size, int *open_flags);
Stream *screate_remote(intptr_t handle, const char *mode, int kind_bits, long buffer_size, stream_read_fn read,
                       stream_write_fn write, stream_seek_fn seek, stream_close_fn close, int *mode_word);
// A stream over one end of a connection to another process (kind SF_PROCESS).
Stream *sopen_connection(int fd, const char *mode);
Stream *sopenFixedByteArray(void *base, size_t length, const char *mode);
Stream *sopenVariableByteArray(const char *mode, size_t initial_capacity, size_t growth_step);
int sclose(Stream *stream);

long fileDescriptorRead(intptr_t handle, void *buffer, size_t length);
long fileDescriptorWrite(intptr_t handle, const void *data, size_t length);
int64_t fileDescriptorLseek(intptr_t handle, int64_t offset, int whence);
int fileDescriptorClose(intptr_t handle);
int set_close_on_exec(int fd);
int reset_close_on_exec(int fd);

// ---- Reading -------------------------------------------------------------------------

int _sfilbuf(Stream *stream);
inline int sgetc(Stream *s)
{
    return --s->rcnt >= 0 ? *s->ptr++ : _sfilbuf(s);
}
int sungetc(int c, Stream *stream);
char *sgets(char *buffer, int size, Stream *stream);
// As sgets; *complete is 1 when a line end or the end of the file stopped the line,
// 0 when the buffer was full.
char *sgets_ex(char *buffer, int size, Stream *stream, int *complete);
long sread_blok(void *buffer, size_t length, Stream *stream);

int r_char(Stream *stream);
uint16_t r_short(Stream *stream);
uint32_t r_long(Stream *stream);
uint64_t r_long64(Stream *stream);
// Copies up to and including a NUL byte: 0, or 1 at the end of the file. The buffer
// must hold whatever the stream carries; prefer r_string_n.
int r_string(Stream *stream, char *buffer);
// Stores at most size - 1 bytes and a NUL, but consumes the stream up to the NUL.
int r_string_n(Stream *stream, char *buffer, size_t size);
int64_t r_utc(Stream *stream);
int64_t r_utc_n(Stream *stream, int width);

// ---- Writing -------------------------------------------------------------------------

int _sflsbuf(int c, Stream *stream);
int _sputc_checked(int c, Stream *stream);
inline int sputc(int c, Stream *s)
{
    if (s->govern_write || (s->flags & (SF_FLUSH_EACH | SF_LINEBUF)))
        return _sputc_checked(c, s);
    return --s->wroom >= 0 ? (*s->ptr++ = static_cast<unsigned char>(c)) : _sflsbuf(c, s);
}
long swrite_blok(const void *data, size_t length, Stream *stream);
long sputs(const char *text, Stream *stream);
int stream_printf(Stream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int sflush(Stream *stream);
void sset_govern_write(Stream *stream, stream_govern_fn hook);

int w_char(Stream *stream, int value);
int w_short(Stream *stream, unsigned value);
int w_bu4(Stream *stream, uint32_t value);
int w_bu8(Stream *stream, uint64_t value);
int w_utc(Stream *stream, int64_t value);
int w_utc_n(Stream *stream, int64_t value, int width);
// 4, 5 or 8; anything else is 4.
int normalizeUtcByteCount(int width);
// The largest time value of a width.
int64_t utc_max(int width);

// ---- Positioning and locking ---------------------------------------------------------

int64_t sseek(Stream *stream, int64_t offset, int whence);
int64_t stream_stell(Stream *stream, int raw);

// Lock types.
enum : int {
    STREAM_LOCK_SHARED = 1,
    STREAM_LOCK_EXCLUSIVE = 2,
    STREAM_LOCK_FILE_SHARED = 3,
    STREAM_LOCK_FILE_EXCLUSIVE = 4,
};
int stream_lock(Stream *stream, int type, int64_t start, int64_t length);
int stream_unlock(Stream *stream, int type, int64_t start, int64_t length);
int stream_islocked(Stream *stream, int type, int64_t start, int64_t length);

// ---- Other ---------------------------------------------------------------------------

int sfileno(Stream *stream);
int stream_isBinModeCompatible(Stream *stream);
char *get_last_exploded_fname(char *buffer, size_t size);
const char *get_last_exploded_fname_ptr(void);
// stat (lstat with the flag) of the first candidate of a name that exists.
int stream_stat_with_explode(const char *name, struct stat *info, int lstat_flag);
// The first candidate of a name that exists, else its first candidate; recorded in
// last_exploded_fname. Null when the name has no candidate.
const char *get_explode_fname(const char *name);

int isFixedByteArray(Stream *stream);
int getByteArrayProperties(Stream *stream, char **base, size_t *length);
int setVariableByteArrayProperties(Stream *stream, size_t growth_step);

// Trace masks.
enum : unsigned { FILE_TRACE_DETAIL = 0x400, FILE_TRACE_OPEN = 0x80000 };
// Writes the formatted text when every bit of mask is set in DEBUG_LEVEL. errno is
// kept.
void file_trace(unsigned mask, const char *format, ...) __attribute__((format(printf, 2, 3)));
using file_trace_hook = void (*)(const char *text);
void file_set_trace_fun_hook(file_trace_hook hook);

// ---- Operations by name ----------------------------------------------------------------

int stream_access(const char *name, int mode);
// 1 created (with missing parents), 0 already present, -1 failure.
int stream_mkdir(const char *name);
int stream_rmdir(const char *name);
int stream_unlink(const char *name);
int stream_rm(const char *name);
int stream_stat(const char *name, struct stat *info);
int stream_stat_ext(const char *name, struct stat *info, int lstat_flag);
int stream_fstat(Stream *stream, struct stat *info);
int stream_chmod(const char *name, mode_t mode);
int stream_chown(const char *name, uid_t uid, gid_t gid);
int stream_change_owner(const char *name, const char *user_name, const char *group_name);
// times: access and modification time; null means now.
int stream_utime(const char *name, const time_t times[2]);
// 0, or -1 (names, opening), -2 (read error), -3 (write error or refused remote
// move or copy), -4 (the source of a move could not be removed).
int stream_mv(const char *from, const char *to);
int stream_cp(const char *from, const char *to);
// Disk details of a remote name: device text, kind and free kilobytes. Local
// names have none on this platform (-1, ENOSYS).
int stream_diskinfo(const char *name, char *device, size_t size, int *kind, long *free_kb);

// Directory listings (sorted by name).
struct StreamDirEntry {
    char name[1024];
    int type;        // HAL_DT_* of dir.h
    uint32_t size;   // with STREAM_READDIR_STAT
    uint32_t mtime;  // with STREAM_READDIR_STAT
};
constexpr int STREAM_READDIR_STAT = 0x1;
struct StreamDir;
StreamDir *stream_opendir(const char *name, int flags);
StreamDir *stream_opentree(const char *name, int depth, int flags, int keep_symbolic);
// The next entry, or null at the end (errno 0) or on error.
const StreamDirEntry *stream_readdir(StreamDir *dir, int flags);
int stream_rewinddir(StreamDir *dir);
int stream_closedir(StreamDir *dir);

// ---- Remote files ------------------------------------------------------------------------

// A connection to the file server of one host and logon user.
struct ServerNode {
    char host[1026];
    char user[321];
    Stream *reply;    // read side of the connection
    Stream *request;  // write side of the connection
    ServerNode *next;
};
extern ServerNode *server_node;

// Starts the file server of a host through the network layer: process is
// "host!program" (credential form: the caller's name up to its "!", "!", program),
// args the extra arguments (null-ended). On success it returns 0 with the two
// streams of the connection; otherwise -1 with errno.
using file_server_starter = int (*)(const char *process, const char *const *args, Stream **reply,
                                    Stream **request);
// The network layer registers its starter here. Without one, remote names fail
// with ENOTSUP.
void set_file_server_starter(file_server_starter starter);

// The connection for a remote name (started when needed), or null with errno.
ServerNode *host_node(const char *name);
ServerNode *host_explode_node(const char *name);
void close_stream_servers(void);

long r_read(intptr_t handle, void *buffer, size_t length);
long r_write(intptr_t handle, const void *data, size_t length);
int64_t r_lseek(intptr_t handle, int64_t offset, int whence);
int r_close(intptr_t handle);

// Request codes of the file server protocol.
enum : uint16_t {
    FS_OPEN = 100,
    FS_CLOSE = 101,
    FS_READ = 102,
    FS_WRITE = 103,
    FS_SEEK = 104,
    FS_ACCESS = 105,
    FS_MKDIR = 106,
    FS_STAT = 107,
    FS_FSTAT = 108,
    FS_REMOVE = 109,
    FS_LOCK = 111,
    FS_UNLOCK = 112,
    FS_ISLOCKED = 113,
    FS_CHMOD = 115,
    FS_MOVE = 116,
    FS_RMDIR = 117,
    FS_CHOWN_NAME = 119,
    FS_OPENDIR = 120,
    FS_OPENTREE = 121,
    FS_READDIR = 122,
    FS_REWINDDIR = 123,
    FS_CLOSEDIR = 124,
    FS_DISKINFO = 125,
    FS_COPY = 126,
    FS_END = 127,
    FS_BINMODE = 128,
    FS_LSTAT = 130,
    FS_UTIME = 131,
    FS_CHOWN_ID = 132,
};
