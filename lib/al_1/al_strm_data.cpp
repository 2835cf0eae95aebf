// Byte-array streams (fixed arrays over the caller's memory, growing arrays that own
// theirs), the big-endian typed readers and writers, and time values.
#include "al_strm.h"

#include "al_alloc.h"
#include "al_strm_int.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Presents memory as a stream and moves fixed-width big-endian values through any stream. The two
// open functions build an array record and pass it, as the stream's handle, with read, write, seek
// and close callbacks, so the general stream calls work on memory as they do on a file. The
// record's position and end are the only state those callbacks share. The typed readers and
// writers sit above this, using only sgetc and swrite_blok. UtcByteCount sets how many bytes r_utc
// and w_utc move for a time value.
int UtcByteCount = 4;

namespace {

enum : uint32_t { BA_READ = 0x1, BA_WRITE = 0x2, BA_GROWING = 0x4 };
constexpr size_t BA_DEFAULT_CAPACITY = 4096;

// base <= end <= cap holds throughout, while pos may lie beyond end, up to cap, after a seek. A
// growing array has a null base until its first write or its first seek to a nonzero offset.
struct ByteArray {
    unsigned char *base;
    unsigned char *pos;
    unsigned char *end;  // one past the last valid byte
    unsigned char *cap;  // end of the memory
    uint32_t flags;
    size_t initial;
    size_t step;         // 0: double
};

// The flag test comes before the cast because the handle of another kind of stream is not a
// ByteArray pointer.
ByteArray *array_of(Stream *s)
{
    return s && (s->flags & SF_BYTEARRAY) ? reinterpret_cast<ByteArray *>(s->handle) : nullptr;
}

// The result is strictly above needed: with step 50, both 100 and 120 give 150. With step 0 it is
// the next multiple of 4096, so 10000 gives 12288.
size_t round_up(size_t needed, size_t step)
{
    if (step)
        return needed + step - needed % step;
    return needed / BA_DEFAULT_CAPACITY * BA_DEFAULT_CAPACITY + BA_DEFAULT_CAPACITY;
}

// Makes room for needed bytes in a growing array.
bool enlarge(ByteArray *a, size_t needed)
{
    size_t capacity = static_cast<size_t>(a->cap - a->base);
    if (needed <= capacity && a->base)
        return true;
    size_t wanted;
    if (!a->base) {
        wanted = a->initial >= needed ? a->initial : round_up(needed, a->step);
    } else if (a->step) {
        wanted = round_up(needed, a->step);
    } else {
        // Doubling is enough for small excesses: from 4096, a need of 5000 gives 8192. A need of
        // 10000 exceeds the double and gives 12288.
        wanted = capacity * 2 >= needed ? capacity * 2 : round_up(needed, 0);
    }
    if (wanted > static_cast<size_t>(INT64_MAX / 2)) {
        errno = ENOMEM;
        return false;
    }
    // Kept as offsets because the reallocation may move the block, which would leave the old
    // pointers dangling.
    size_t pos = static_cast<size_t>(a->pos - a->base), end = static_cast<size_t>(a->end - a->base);
    auto *m = static_cast<unsigned char *>(a->base ? mal_realloc(a->base, static_cast<long>(wanted), MAL_SRC)
                                                   : strm_alloc(wanted, false));
    if (!m) {
        errno = ENOMEM;
        return false;
    }
    a->base = m;
    a->pos = m + pos;
    a->end = m + end;
    a->cap = m + wanted;
    return true;
}

long array_read(intptr_t handle, void *buffer, size_t length)
{
    auto *a = reinterpret_cast<ByteArray *>(handle);
    if (!(a->flags & BA_READ)) {
        errno = EBADF;
        return -1;
    }
    // pos can be past end after a seek, so the test is >= and the subtraction below cannot go
    // negative.
    if (!a->base || a->pos >= a->end)
        return 0;
    size_t n = std::min(length, static_cast<size_t>(a->end - a->pos));
    std::memcpy(buffer, a->pos, n);
    a->pos += n;
    return static_cast<long>(n);
}

long array_write(intptr_t handle, const void *data, size_t length)
{
    auto *a = reinterpret_cast<ByteArray *>(handle);
    if (!(a->flags & BA_WRITE)) {
        errno = EBADF;
        return -1;
    }
    // Returning here keeps an empty write from allocating the first block of a growing array.
    if (length == 0)
        return 0;
    if (a->flags & BA_GROWING) {
        size_t at = a->base ? static_cast<size_t>(a->pos - a->base) : 0;
        if (!enlarge(a, at + length))
            return -1;
    }
    // Only a fixed array can run short here. With 10 bytes left, a 16-byte write stores 10 and
    // returns 10; the next one fails with ENOSPC.
    size_t room = static_cast<size_t>(a->cap - a->pos);
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    size_t n = std::min(length, room);
    if (a->pos > a->end) // a gap left by a seek beyond the data reads as zero bytes
        std::memset(a->end, 0, static_cast<size_t>(a->pos - a->end));
    std::memcpy(a->pos, data, n);
    a->pos += n;
    if (a->pos > a->end)
        a->end = a->pos;
    return static_cast<long>(n);
}

int64_t array_seek(intptr_t handle, int64_t offset, int whence)
{
    auto *a = reinterpret_cast<ByteArray *>(handle);
    int64_t from;
    switch (whence) {
    case SEEK_SET:
        from = 0;
        break;
    case SEEK_CUR:
        from = a->base ? a->pos - a->base : 0;
        break;
    case SEEK_END:
        from = a->base ? a->end - a->base : 0;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    int64_t target = from + offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    int64_t capacity = a->base ? a->cap - a->base : 0;
    if (target > capacity || !a->base) {
        // Seeking to the start of an array without memory succeeds and allocates nothing.
        if (target == 0 && !a->base)
            return 0;
        if (!(a->flags & BA_WRITE) || !(a->flags & BA_GROWING)) {
            errno = EINVAL; // a fixed array cannot hold it
            return -1;
        }
        if (!enlarge(a, static_cast<size_t>(target)))
            return -1;
    }
    // end stays where it is, so a seek alone adds no data: reads beyond end return 0 until a write
    // fills the gap.
    a->pos = a->base + target;
    return target;
}

// Frees the data only for a growing array; the memory of a fixed one stays with the caller.
int array_close(intptr_t handle)
{
    auto *a = reinterpret_cast<ByteArray *>(handle);
    if ((a->flags & BA_GROWING) && a->base)
        strm_free(a->base);
    strm_free(a);
    return 0;
}

// Takes ownership of the record and frees it on failure, so callers must not touch it after a null
// result. No data block exists yet for a growing array, so the record is all there is to free.
Stream *open_array(ByteArray *a, const char *mode)
{
    int word = stream_mode_word(mode);
    if (word < 0) {
        strm_free(a);
        errno = EINVAL;
        return nullptr;
    }
    a->flags |= (word & SMODE_RDONLY) ? BA_READ : (word & SMODE_RDWR) ? BA_READ | BA_WRITE : BA_WRITE;
    // Buffer size 0 leaves the stream unbuffered, so pos and end in the record follow each
    // transfer directly.
    Stream *s = screate_remote(reinterpret_cast<intptr_t>(a), mode, SF_BYTEARRAY, 0, array_read, array_write,
                               array_seek, array_close, nullptr);
    if (!s)
        strm_free(a);
    return s;
}

} // namespace

Stream *sopenFixedByteArray(void *base, size_t length, const char *mode)
{
    if (!base && length > 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto *a = static_cast<ByteArray *>(strm_alloc(sizeof(ByteArray), true));
    if (!a) {
        errno = ENOMEM;
        return nullptr;
    }
    // flags is not set here and open_array only ORs bits into it, so the record has to start out
    // zeroed.
    a->base = a->pos = static_cast<unsigned char *>(base);
    // The whole memory counts as valid data from the start: SEEK_END lands at length, and the
    // reported length stays the same however little is written.
    a->end = a->cap = a->base + length;
    return open_array(a, mode);
}

Stream *sopenVariableByteArray(const char *mode, size_t initial_capacity, size_t growth_step)
{
    auto *a = static_cast<ByteArray *>(strm_alloc(sizeof(ByteArray), true));
    if (!a) {
        errno = ENOMEM;
        return nullptr;
    }
    a->flags = BA_GROWING;
    a->initial = initial_capacity ? initial_capacity : BA_DEFAULT_CAPACITY;
    a->step = growth_step;
    return open_array(a, mode);
}

// Steps the array's own position back by one. It fails at the start of the data, and a differing
// byte is stored over the old one only if the array is writable.
bool bytearray_unget(Stream *s, unsigned char byte)
{
    ByteArray *a = array_of(s);
    if (!a || !a->base || a->pos <= a->base)
        return false;
    if (a->pos[-1] != byte) {
        if (!(a->flags & BA_WRITE))
            return false; // the caller's memory may be read-only
        a->pos[-1] = byte;
    }
    --a->pos;
    s->flags &= ~SF_EOF;
    return true;
}

int isFixedByteArray(Stream *s)
{
    ByteArray *a = array_of(s);
    return a && !(a->flags & BA_GROWING) ? 1 : 0;
}

// Hands out the array's own memory, not a copy: the pointer is good only until the array grows or
// is closed. The length runs to the end of the data, whatever the current position.
int getByteArrayProperties(Stream *s, char **base, size_t *length)
{
    ByteArray *a = array_of(s);
    if (!a) {
        errno = EINVAL;
        return -1;
    }
    if (base)
        *base = reinterpret_cast<char *>(a->base);
    if (length)
        *length = a->base ? static_cast<size_t>(a->end - a->base) : 0;
    return 0;
}

// The new step applies from the next growth on; memory already held is not resized, and 0 selects
// doubling.
int setVariableByteArrayProperties(Stream *s, size_t growth_step)
{
    ByteArray *a = array_of(s);
    if (!a || !(a->flags & BA_GROWING)) {
        errno = EINVAL;
        return -1;
    }
    a->step = growth_step;
    return 0;
}

// ---- Typed values (big-endian) -------------------------------------------------

namespace {

// Bytes past the end of the file read as 0xFF.
uint64_t read_be(Stream *s, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<unsigned>(sgetc(s) & 0xFF);
    return v;
}

// The highest byte goes first: 0x1234 in two bytes is 0x12, 0x34. A short write returns -1
// although some bytes may already be out. bytes must not exceed 8.
int write_be(Stream *s, uint64_t v, int bytes)
{
    unsigned char b[8];
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
    return swrite_blok(b, static_cast<size_t>(bytes), s) == bytes ? 0 : -1;
}

} // namespace

// The result is 0 to 255, so the end of the file gives 255, the same as a real 0xFF byte.
int r_char(Stream *s)
{
    return static_cast<int>(read_be(s, 1));
}

uint16_t r_short(Stream *s)
{
    return static_cast<uint16_t>(read_be(s, 2));
}

uint32_t r_long(Stream *s)
{
    return static_cast<uint32_t>(read_be(s, 4));
}

uint64_t r_long64(Stream *s)
{
    return read_be(s, 8);
}

int r_string(Stream *s, char *buffer)
{
    for (;;) {
        int c = sgetc(s);
        if (c < 0) {
            *buffer = '\0';
            return 1;
        }
        *buffer++ = static_cast<char>(c);
        if (c == 0)
            return 0;
    }
}

int r_string_n(Stream *s, char *buffer, size_t size)
{
    size_t n = 0;
    for (;;) {
        int c = sgetc(s);
        if (c <= 0) {
            if (size > 0)
                buffer[n] = '\0';
            return c < 0 ? 1 : 0;
        }
        // One place is kept for the NUL: with size 4, "abcdef" is stored as "abc" and the rest is
        // read and dropped.
        if (n + 1 < size)
            buffer[n++] = static_cast<char>(c);
    }
}

int normalizeUtcByteCount(int width)
{
    return width == 4 || width == 5 || width == 8 ? width : 4;
}

int64_t utc_max(int width)
{
    // Widths 5 and 8 share one limit, which also fits a signed 5-byte value (at most
    // 549755813887).
    return normalizeUtcByteCount(width) == 4 ? 2147483647LL : 253402214400LL;
}

int64_t r_utc_n(Stream *s, int width)
{
    switch (normalizeUtcByteCount(width)) {
    case 5: {
        // The low four bytes come first, then a signed high byte: 00 00 00 05 01 is 4294967301,
        // and five FF bytes are -1.
        uint32_t low = r_long(s);
        auto high = static_cast<int8_t>(r_char(s));
        return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(high)) << 32 | low);
    }
    case 8: {
        // Separate statements fix the order of the two reads; operands of a single | could be
        // evaluated in either order.
        uint64_t low = r_long(s);
        uint64_t high = r_long(s);
        return static_cast<int64_t>(high << 32 | low);
    }
    default:
        return static_cast<int32_t>(r_long(s));
    }
}

// The stream does not record the width, so UtcByteCount must match the one used when the value was
// written.
int64_t r_utc(Stream *s)
{
    return r_utc_n(s, UtcByteCount);
}

int w_char(Stream *s, int value)
{
    return write_be(s, static_cast<uint8_t>(value), 1);
}

int w_short(Stream *s, unsigned value)
{
    return write_be(s, static_cast<uint16_t>(value), 2);
}

int w_bu4(Stream *s, uint32_t value)
{
    return write_be(s, value, 4);
}

int w_bu8(Stream *s, uint64_t value)
{
    return write_be(s, value, 8);
}

// Mirrors r_utc_n: low word first, then the high part. The high part is skipped if the low word
// fails. Width 4 keeps only the low 32 bits, so 4294967301 is written as 5.
int w_utc_n(Stream *s, int64_t value, int width)
{
    auto v = static_cast<uint64_t>(value);
    switch (normalizeUtcByteCount(width)) {
    case 5:
        return w_bu4(s, static_cast<uint32_t>(v)) == 0 && w_char(s, static_cast<int>((v >> 32) & 0xFF)) == 0 ? 0 : -1;
    case 8:
        return w_bu4(s, static_cast<uint32_t>(v)) == 0 && w_bu4(s, static_cast<uint32_t>(v >> 32)) == 0 ? 0 : -1;
    default:
        return w_bu4(s, static_cast<uint32_t>(v));
    }
}

int w_utc(Stream *s, int64_t value)
{
    return w_utc_n(s, value, UtcByteCount);
}
