// Memory pools, top piece: the memory log "m_help.<pid>.mlog" and the report of all
// pools written to it, for misuse, for running out of memory and on request.
//
// Design and invariants:
// - The log is opened for appending per entry and closed after it, so that a
//   program that stops right after an entry leaves it complete; every opening
//   starts with the program name and the date.
// - It lies in the process-set log directory when there is one, else in the
//   current directory. Looking the directory up may read the variables file and
//   allocate; a memory error raised meanwhile does not look again (it would
//   recurse) and writes to the current directory.
// - A report takes no memory of the pools: lines are formatted into a buffer on
//   the stack and written straight to the descriptor, so it can be written in any
//   state of the pools, out of memory included. List walks stop after a bound, so
//   a damaged list cannot keep a report from ending.
// - errno is the caller's again after an entry.
#include "al_alloc_int.h"

#include "al_records.h"
#include "al_gtenv.h"
#include "al_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace mal;

namespace {

constexpr size_t kLoopLimit = 10000000;  // bound on list walks of the report
constexpr std::array<const char *, kFreeLists> kClassNames = {"under 48", "48 to 63", "64 to 79", "80 and more"};

struct MemoryLog {
    bool looking_up_dir = false;  // the log directory is being looked up
};
MemoryLog g;

// The process-set log directory when it is one.
bool memory_log_dir(char *dir, size_t size)
{
    if (g.looking_up_dir)
        return false;
    g.looking_up_dir = true;
    struct stat st {};
    dir[0] = '\0';
    const bool found = get_pset_log(dir, size) != nullptr && dir[0] != '\0' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
    g.looking_up_dir = false;
    return found;
}

// The registered program name, or the invocation's before one is registered.
const char *memory_log_progname()
{
    const char *name = log_get_progname();
    return name && *name ? name : program_invocation_short_name;
}

void fd_print(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));
void fd_print(int fd, const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t left = std::min(static_cast<size_t>(n), sizeof text - 1);
    const char *p = text;
    while (left > 0) {
        ssize_t written = write(fd, p, left);
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        p += written;
        left -= static_cast<size_t>(written);
    }
}

// Opens the memory log for appending and starts the opening with the program
// name and the date; -1 when it cannot be opened. name receives the file name.
int open_memory_log(char *name, size_t size)
{
    int saved = errno;
    char dir[PATH_MAX];
    int pid = static_cast<int>(getpid());
    if (!memory_log_dir(dir, sizeof dir) ||
        std::snprintf(name, size, "%.*s/%s.%d.%s", PATH_MAX - 64, dir, "m_help", pid, "mlog") >= static_cast<int>(size))
        std::snprintf(name, size, "%s.%d.%s", "m_help", pid, "mlog");
    int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        time_t now = std::time(nullptr);
        char date[64] = "";
        ctime_r(&now, date);
        fd_print(fd, "%s %.*s:\n", memory_log_progname(), 24, date);
    }
    errno = saved;
    return fd;
}

void report_pool(int fd, MalPool *pool, int flags)
{
    long free = pool_free_bytes(pool);
    fd_print(fd, "pool %d \"%s\": block size %ld, reserved at %s\n", pool->id, pool->name ? pool->name : "",
             pool->block_size, pool->source ? pool->source : "");
    fd_print(fd, "  allocated %ld, free %ld, in use %ld; current space %p (%ld bytes), string area %p (%ld bytes)\n",
             pool->total_alloc, free, pool->total_alloc - free, static_cast<void *>(pool->chunk_pos),
             static_cast<long>(space_left(pool)),
             static_cast<void *>(pool->str_pos), pool->str_free);
    for (int c = 0; c < pool->ncolours; ++c) {
        MalColorStats &st = pool->stats[c];
        note_peak(st);
        if (c > 0 && st.peak == 0 && st.resizes == 0)
            continue;
        fd_print(fd,
                 "  colour %d \"%s\": freeable %ld bytes in %ld blocks, non-freeable %ld bytes in %ld "
                 "allocations, peak %ld, moved by resize %ld\n",
                 c, colour_name(pool, c), st.freeable_bytes, st.freeable_blocks, st.nonfreeable_bytes,
                 st.nonfreeable_count, st.peak, st.resizes);
    }
    size_t n = 0;
    for (MalChunk *chunk = pool->chunks; chunk && n < kLoopLimit; chunk = chunk->next, ++n)
        fd_print(fd, "  chunk %p size %zu%s\n", static_cast<void *>(chunk), chunk->size,
                 chunk == pool->current ? " (current)" : "");
    for (size_t c = 0; c < pool->free_list.size(); ++c) {
        long blocks = 0;
        long bytes = 0;
        n = 0;
        for (MalBlock *block = pool->free_list[c]; block && n < kLoopLimit; block = block->next, ++n) {
            blocks++;
            bytes += block->size;
        }
        if (blocks)
            fd_print(fd, "  free list %s: %ld blocks, %ld bytes\n", kClassNames[c], blocks, bytes);
    }
    if (flags & MAL_HELP_BLOCKS) {
        n = 0;
        for (MalBlock *block = pool->used; block && n < kLoopLimit; block = block->next, ++n) {
            fd_print(fd, "  block %p size %u colour %d", static_cast<void *>(memory_of(block)), block->size,
                     word_colour(block->word));
            if (pools.with_loc)
                fd_print(fd, " allocated at %s", block->alloc_loc ? block->alloc_loc : "?");
            fd_print(fd, "\n");
        }
    }
}

void write_report(int fd, int flags)
{
    report_pool(fd, &pools.base_nofree, flags);
    report_pool(fd, &pools.base_free, flags);
    for (MalPool *bucket : pools.hash) {
        size_t n = 0;
        for (MalPool *pool = bucket; pool && n < kLoopLimit; pool = pool->hash_next, ++n) {
            if (pool != &pools.base_nofree && pool != &pools.base_free)
                report_pool(fd, pool, flags);
        }
    }
    fd_print(fd, "free chunks:\n");
    size_t n = 0;
    for (MalChunk *chunk = pools.free_chunks; chunk && n < kLoopLimit; chunk = chunk->next, ++n)
        fd_print(fd, "  chunk %p size %zu\n", static_cast<void *>(chunk), chunk->size);
}

}  // namespace

namespace mal {

void out_of_memory(size_t size, int error, void *returned)
{
    std::fprintf(stderr, "sbrk errno: %d size %lu first_time %d brk_ret %p\r\n", error,
                 static_cast<unsigned long>(size), pools.first_time ? 1 : 0, returned);
    std::fputs("sbrk errno: most possible no more space\r\n", stderr);
    std::fflush(stderr);
    char name[PATH_MAX];
    int fd = open_memory_log(name, sizeof name);
    if (fd >= 0) {
        write_report(fd, 0);
        close(fd);
    }
    log_mesg(__FILE__, __LINE__, "memory", 0, "No more memory available! (last sbrk:%p, last_address: %p)",
             pools.last_sys, pools.last_address);
    stop_program();
}

void log_ids_exhausted() { log_mesg(__FILE__, __LINE__, "malloc", 0, "All memory ids are in use.\n"); }

void log_after_reset(int id)
{
    if (!(DEBUG_LEVEL & 0x80000000u))
        return;
    char name[PATH_MAX];
    int fd = open_memory_log(name, sizeof name);
    if (fd >= 0) {
        fd_print(fd, "mal_reset_id: After resetting id %d\n", id);
        write_report(fd, 0);
        close(fd);
    }
}

}  // namespace mal

void m_help_loc(const char *source, int flags)
{
    ensure_ready();
    source = take_source(source);
    char name[PATH_MAX];
    int fd = open_memory_log(name, sizeof name);
    if (fd < 0)
        return;
    fd_print(fd, "%s memory report:\n", source ? source : "");
    write_report(fd, flags);
    close(fd);
}

void mal_report_error(const char *source, int fatal, const char *format, ...)
{
    ensure_ready();
    char message[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (!source)
        source = "";
    char name[PATH_MAX];
    int fd = open_memory_log(name, sizeof name);
    if (fd >= 0) {
        fd_print(fd, "%s ERROR:%s", source, message);
        if (fatal)
            write_report(fd, 0);
        close(fd);
    }
    if (fatal) {
        std::fprintf(stderr, "%s Memory error - more information is in file \"%s\"\n", source, name);
        stop_program();
    }
}
