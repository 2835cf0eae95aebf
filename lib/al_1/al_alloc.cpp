// Memory pools: what is carved from a pool. Non-freeable memory and packed strings
// are carved from the current chunk; freeable blocks carry a header and go back to
// their pool's free lists; ids are reserved, freed and reset here too, since pool
// records, names and colour tables are memory of the base pools.
//
// Design and invariants (the block header and the free lists are laid out in
// al_alloc_int.h, with the checks of their sizes and offsets):
// - Every allocation is rounded to a multiple of 8. A negative size is refused
//   (EINVAL), a freeable one larger than a header can describe too (ENOMEM); a
//   size that overflows the rounding stops the program ("allocate negative").
// - A freeable block in use is linked both ways into its pool's used list, with
//   its pool's id and its colour in the header word; a free is checked against
//   exactly that (alignment, the freed mark, a known id, both links), and a
//   failed check writes the memory log and stops the program.
// - Freed memory that ends where the current space begins goes back to that
//   space, and free blocks at the heads of the lists that then end there follow;
//   when nothing of the current chunk is carved any more, it goes to the
//   process-wide list of free chunks. Other freed memory is merged with a block
//   at a list head when adjacent, else put on the list of its size.
// - A freeable allocation takes the smallest free block that fits (at once one at
//   most 16 bytes too large); a remainder larger than a header and 16 bytes is
//   given back. When no block fits but the free lists hold more than the request
//   and a block size, garbage collection runs first: the free blocks sorted by
//   address, adjacent ones merged, whole chunks given back.
// - The colour statistics count bytes and blocks per colour; a peak is updated
//   before a count goes down and when it is read.
// - The hot paths (allocating by id in the pool used last, freeing a block of that
//   pool) are inline in this file and take few steps; everything else takes the
//   general path. What the next call is told (MAL_SET_COLOR, a source location)
//   is in the record below and holds for one call.
#include "al_alloc_int.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace mal {

constinit Calls calls;

}  // namespace mal

using namespace mal;

namespace {

constexpr const char *kOwnSource = __FILE__ "@" MAL_STR_(__LINE__);
constexpr size_t kMaxJoin = size_t{1} << 20;  // most a chunk grows by at a time when joining a free one
// Colours the library itself uses in the base pools.
constexpr int kColourPoolRecords = 3;  // "memory groups"
constexpr int kColourColourTables = 2; // "memory coloring"

[[noreturn]] MAL_COLD void allocate_negative()
{
    static constexpr char text[] = "allocate negative\r\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    stop_program();
}

MAL_HOT size_t round8(long size)
{
    long rounded;
    if (__builtin_add_overflow(size, 7L, &rounded))
        allocate_negative();
    return static_cast<size_t>(rounded & ~7L);
}

MAL_HOT int take_colour()
{
    int colour = calls.colour;
    if (colour) [[unlikely]] {
        calls.colour = 0;
        note_pending();
    }
    return colour;
}

MAL_HOT MalPool *choose_pool(int flags, int id, MalPool *record)
{
    if ((flags & (MAL_BASE_NOFREE | MAL_BASE_FREE | MAL_BY_ID)) == MAL_BY_ID) [[likely]] {
        MalPool *last = pools.last_pool;
        if (id >= kFirstId && last && last->id == id) [[likely]]
            return last;
        return api_pool(id);
    }
    if (flags & MAL_BASE_NOFREE)
        return &pools.base_nofree;
    if (flags & MAL_BASE_FREE)
        return &pools.base_free;
    if ((flags & MAL_BY_POOL) && record && record->id >= 0)
        return record;
    return nullptr;
}

inline MalColorStats &colour_stats(MalPool *pool, int colour) { return pool->stats[colour]; }

// ---- Free lists of a pool ---------------------------------------------------

inline void push_free(MalPool *pool, MalBlock *block, size_t size)
{
    block->word = kFreedMark;
    block->size = static_cast<uint32_t>(size);
    MalBlock *&head = pool->free_list[static_cast<size_t>(size_class(size))];
    block->prev = nullptr;
    block->next = head;
    if (head)
        head->prev = block;
    head = block;
    pool->free_list_bytes += static_cast<long>(size);
}

inline void unlink_free(MalPool *pool, MalBlock *block)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        pool->free_list[static_cast<size_t>(size_class(block->size))] = block->next;
    if (block->next)
        block->next->prev = block->prev;
    pool->free_list_bytes -= block->size;
}

// When nothing is carved from the current chunk any more, the whole chunk goes to
// the process-wide list of free chunks.
inline void release_current_if_empty(MalPool *pool)
{
    MalChunk *chunk = pool->current;
    if (!chunk || pool->chunk_pos != chunk_data(chunk))
        return;
    pool->chunks = chunk->next;
    pool->current = nullptr;
    pool->chunk_pos = pool->chunk_end = nullptr;
    pool->total_alloc -= static_cast<long>(chunk->size - kChunkHeader);
    add_free_chunk(chunk);
}

// Returns free blocks at the heads of the lists that end where the current space
// begins to that space.
inline void absorb_into_space(MalPool *pool)
{
    for (bool again = true; again;) {
        again = false;
        for (MalBlock *head : pool->free_list) {
            if (head && reinterpret_cast<char *>(head) + head->size == pool->chunk_pos) {
                unlink_free(pool, head);
                pool->chunk_pos = reinterpret_cast<char *>(head);
                again = true;
                break;
            }
        }
    }
}

// Gives a free piece of a pool back: to the current space when it ends where that
// begins, else merged with an adjacent block at one of the four list heads, else
// onto its free list.
MAL_COLD void give_back_to_list(MalPool *pool, char *start, size_t size)
{
    for (MalBlock *head : pool->free_list) {
        if (!head || head->size + size > kMaxBlock)
            continue;
        char *head_start = reinterpret_cast<char *>(head);
        if (head_start + head->size == start) {
            size_t merged = head->size + size;
            unlink_free(pool, head);
            push_free(pool, head, merged);
            return;
        }
        if (start + size == head_start) {
            size_t merged = head->size + size;
            unlink_free(pool, head);
            push_free(pool, reinterpret_cast<MalBlock *>(start), merged);
            return;
        }
    }
    push_free(pool, reinterpret_cast<MalBlock *>(start), size);
}

MAL_HOT void give_back(MalPool *pool, char *start, size_t size)
{
    if (start + size == pool->chunk_pos) [[likely]] {
        pool->chunk_pos = start;
        if (pool->free_list_bytes)
            absorb_into_space(pool);
        release_current_if_empty(pool);
        return;
    }
    give_back_to_list(pool, start, size);
}

// Gives back a piece of any length: split into blocks a header can describe;
// what is too small to hold a header stays unused until the pool goes.
void give_back_region(MalPool *pool, char *start, size_t size)
{
    while (size >= pools.header) {
        size_t piece = std::min(size, kMaxPiece);
        if (size - piece != 0 && size - piece < pools.header)
            piece -= pools.header;
        give_back(pool, start, piece);
        start += piece;
        size -= piece;
    }
}

// ---- Carving from chunks ----------------------------------------------------

MAL_COLD char *carve_slow(MalPool *pool, size_t size)
{
    size_t block_size = static_cast<size_t>(pool->block_size);
    if (pool->current) {
        // A free chunk right behind the current one lengthens it.
        size_t shortfall = size - space_left(pool);
        // It grows by at least the block size, and by as much as it holds already
        // (up to a limit), so that a pool that keeps growing joins seldom.
        size_t want = std::max({block_size, (shortfall + kKilo - 1) / kKilo * kKilo,
                                std::min(pool->current->size & ~size_t{1023}, kMaxJoin)});
        size_t got = take_free_chunk_at(chunk_end(pool->current), shortfall, want);
        if (got) {
            pool->current->size += got;
            pool->chunk_end += got;
            pool->total_alloc += static_cast<long>(got);
        }
    }
    if (space_left(pool) < size) {
        if (size > SIZE_MAX / 2)
            allocate_negative();
        size_t want = size + kChunkHeader <= block_size ? block_size : ((size + kChunkHeader) & ~size_t{1023}) + kKilo;
        MalChunk *chunk = take_free_chunk(want);
        if (!chunk)
            chunk = system_chunk(want);
        if (pool->current && reinterpret_cast<char *>(chunk) == chunk_end(pool->current)) {
            pool->current->size += chunk->size;
            pool->chunk_end += chunk->size;
            pool->total_alloc += static_cast<long>(chunk->size);
        } else {
            char *rest = pool->chunk_pos;
            size_t rest_size = space_left(pool);
            pool->chunk_pos = chunk_data(chunk);
            pool->chunk_end = chunk_end(chunk);
            pool->total_alloc += static_cast<long>(chunk->size - kChunkHeader);
            chunk->next = pool->chunks;
            pool->chunks = chunk;
            pool->current = chunk;
            if (rest)
                give_back_region(pool, rest, rest_size);
        }
    }
    char *memory = pool->chunk_pos;
    pool->chunk_pos += size;
    return memory;
}

MAL_HOT char *carve(MalPool *pool, size_t size)
{
    if (space_left(pool) >= size) [[likely]] {
        char *memory = pool->chunk_pos;
        pool->chunk_pos += size;
        return memory;
    }
    return carve_slow(pool, size);
}

// ---- Freeable blocks --------------------------------------------------------

MalBlock *search_free(MalPool *pool, size_t need)
{
    for (size_t c = static_cast<size_t>(size_class(need)); c < pool->free_list.size(); ++c) {
        MalBlock *best = nullptr;
        for (MalBlock *block = pool->free_list[c]; block; block = block->next) {
            if (block->size < need)
                continue;
            if (block->size - need <= kNearFit)
                return block;
            if (!best || block->size < best->size)
                best = block;
        }
        // Every block of a later class is larger than every block of this one.
        if (best)
            return best;
    }
    return nullptr;
}

MalBlock *take_free_block(MalPool *pool, size_t need)
{
    MalBlock *block = search_free(pool, need);
    if (!block && pool->free_list_bytes > static_cast<long>(need) + pool->block_size) {
        mal_collect_garbage(pool);
        block = search_free(pool, need);
    }
    if (!block)
        return nullptr;
    unlink_free(pool, block);
    size_t excess = block->size - need;
    if (excess > pools.header + kNearFit) {
        block->size = static_cast<uint32_t>(need);
        give_back(pool, reinterpret_cast<char *>(block) + need, excess);
    }
    return block;
}

MAL_COLD MalBlock *block_slow(MalPool *pool, size_t need)
{
    MalBlock *block = pool->free_list_bytes ? take_free_block(pool, need) : nullptr;
    if (!block) {
        block = reinterpret_cast<MalBlock *>(carve(pool, need));
        block->size = static_cast<uint32_t>(need);
    }
    return block;
}

// Puts a block at the head of the pool's used list and counts it.
MAL_HOT void start_block(MalPool *pool, MalBlock *block, int colour)
{
    block->word = pack_word(pool->id, colour);
    block->prev = nullptr;
    block->next = pool->used;
    if (pool->used)
        pool->used->prev = block;
    pool->used = block;
    MalColorStats &st = colour_stats(pool, colour);
    st.freeable_bytes += block->size;
    st.freeable_blocks++;
}

MAL_HOT void *alloc_freeable(MalPool *pool, size_t size, int colour, const char *source)
{
    if (size > kMaxBlock - pools.header) [[unlikely]] {
        errno = ENOMEM;
        return nullptr;
    }
    size_t need = size + pools.header;
    MalBlock *block;
    if (pool->free_list_bytes == 0 && space_left(pool) >= need) [[likely]] {
        block = reinterpret_cast<MalBlock *>(pool->chunk_pos);
        pool->chunk_pos += need;
        block->size = static_cast<uint32_t>(need);
    } else {
        block = block_slow(pool, need);
    }
    start_block(pool, block, colour);
    if (pools.with_loc) {
        block->alloc_loc = source;
        block->free_loc = nullptr;
    }
    return memory_of(block);
}

MAL_HOT void *alloc_nonfreeable(MalPool *pool, size_t size, int colour)
{
    char *memory = carve(pool, size);
    MalColorStats &st = colour_stats(pool, colour);
    st.nonfreeable_bytes += static_cast<long>(size);
    st.nonfreeable_count++;
    return memory;
}

MAL_HOT int clamp_colour(const MalPool *pool, int colour)
{
    return static_cast<unsigned>(colour) < static_cast<unsigned>(pool->ncolours) ? colour : 0;
}

MAL_HOT void *allocate(int colour, long size, const char *source, int flags, int id, MalPool *record)
{
    ensure_ready();
    MalPool *pool = choose_pool(flags, id, record);
    if (!pool || size < 0) [[unlikely]] {
        errno = EINVAL;
        return nullptr;
    }
    size_t rounded = round8(size);
    colour = clamp_colour(pool, colour);
    void *memory;
    if (flags & MAL_FREEABLE) {
        memory = alloc_freeable(pool, rounded, colour, source);
    } else {
        if (rounded == 0) {
            errno = EINVAL;
            return nullptr;
        }
        memory = alloc_nonfreeable(pool, rounded, colour);
    }
    if (memory && (flags & MAL_ZERO))
        std::memset(memory, 0, rounded);
    return memory;
}

[[noreturn]] MAL_COLD void bad_free(const char *source, const char *reason, void *memory, long id)
{
    mal_report_error(source, 1, "%s: bad memory %p id %ld in free.\n", reason, memory, id);
    stop_program();
}

// A block in use is linked both ways into its pool's used list.
MAL_HOT bool next_points_back(const MalBlock *block) { return !block->next || block->next->prev == block; }
MAL_HOT bool prev_points_back(const MalPool *pool, const MalBlock *block)
{
    return block->prev ? block->prev->next == block : pool->used == block;
}

// The checks of a free; returns the pool of the block.
MAL_HOT MalPool *check_free(void *memory, const char *source)
{
    if (addr(memory) & 7) [[unlikely]]
        bad_free(source, "mem addr not aligned", memory, 0);
    MalBlock *block = header_of(memory);
    uint32_t id = block->word & kIdMask;
    if (id == kFreedMark) [[unlikely]]
        bad_free(source, "entry_p freed twice", memory, id);
    MalPool *pool = find_pool(static_cast<int>(id));
    if (!pool) [[unlikely]]
        bad_free(source, "id not found", memory, id);
    if (!next_points_back(block)) [[unlikely]]
        bad_free(source, "entry_p->next->prev <> entry_p", memory, id);
    if (!prev_points_back(pool, block)) [[unlikely]]
        bad_free(source, "entry_p->prev->next != entry_p", memory, id);
    return pool;
}

MAL_HOT void free_block(MalPool *pool, MalBlock *block, const char *source)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        pool->used = block->next;
    if (block->next)
        block->next->prev = block->prev;
    int colour = clamp_colour(pool, word_colour(block->word));
    MalColorStats &st = colour_stats(pool, colour);
    note_peak(st);
    st.freeable_bytes -= block->size;
    st.freeable_blocks--;
    block->word = kFreedMark;
    if (pools.with_loc)
        block->free_loc = source;
    give_back(pool, reinterpret_cast<char *>(block), block->size);
}

// Frees a block the library allocated for itself in "base (with free)".
void free_own(void *memory)
{
    if (memory)
        free_block(check_free(memory, kOwnSource), header_of(memory), kOwnSource);
}

// ---- Garbage collection -----------------------------------------------------

template <class Node>
Node *merge_sorted(Node *a, Node *b)
{
    Node head{};
    Node *tail = &head;
    while (a && b) {
        Node *&take = addr(a) < addr(b) ? a : b;
        tail->next = take;
        tail = take;
        take = take->next;
    }
    tail->next = a ? a : b;
    return head.next;
}

// Sorts a singly linked list by address.
template <class Node>
Node *sort_by_address(Node *list)
{
    if (!list || !list->next)
        return list;
    Node *slow = list;
    for (Node *fast = list->next; fast && fast->next; fast = fast->next->next)
        slow = slow->next;
    Node *second = slow->next;
    slow->next = nullptr;
    return merge_sorted(sort_by_address(list), sort_by_address(second));
}

char *copy_name(const char *text)
{
    size_t length = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(alloc_freeable(&pools.base_free, round8(static_cast<long>(length)), 0, kOwnSource));
    std::memcpy(copy, text, length);
    return copy;
}

}  // namespace

// ---- Interface --------------------------------------------------------------

int mal_reserve_id(int id, long block_size, mal_color_callback colours, const char *name_format, ...)
{
    ensure_ready();
    const char *source = take_source(kOwnSource);
    long rounded;
    if (!round_block_size(block_size, &rounded)) {
        errno = EINVAL;
        return 0;
    }
    int ncolours = 1;
    if (colours) {
        int count = 0;
        colours(0, &count);
        ncolours = std::clamp(count, 1, kMaxColours);
    }
    if (id == 0) {
        id = next_free_id();
        if (id == 0) {
            log_ids_exhausted();
            errno = EAGAIN;
            return 0;
        }
    } else if (id < kFirstId || id > kLastId || find_pool(id)) {
        errno = EINVAL;
        return 0;
    }

    MalPool *pool = pools.free_records;
    if (pool)
        pools.free_records = pool->hash_next;
    else
        pool = static_cast<MalPool *>(alloc_nonfreeable(&pools.base_nofree, round8(sizeof(MalPool)), kColourPoolRecords));
    *pool = MalPool{};
    size_t table = round8(static_cast<long>(sizeof(MalColorStats)) * ncolours);
    pool->stats = static_cast<MalColorStats *>(alloc_freeable(&pools.base_free, table, kColourColourTables, kOwnSource));
    std::memset(static_cast<void *>(pool->stats), 0, table);
    pool->id = id;
    pool->block_size = rounded;
    pool->colours = colours;
    pool->ncolours = ncolours;
    pool->source = source;

    char name[1024];
    if (!name_format || !*name_format) {
        std::snprintf(name, sizeof name, "<none>");
    } else if (std::strncmp(name_format, "xml:", 4) == 0 && pools.help_id_cb && pools.help_loc_cb) {
        const char *where = pools.help_loc_cb();
        std::snprintf(name, sizeof name, "xml:proc %d:loc %s", pools.help_id_cb(), where ? where : "");
    } else if (!std::strchr(name_format, '%')) {
        size_t length = strnlen(name_format, sizeof name - 1);
        std::memcpy(name, name_format, length);
        name[length] = '\0';
    } else {
        va_list ap;
        va_start(ap, name_format);
        std::vsnprintf(name, sizeof name, name_format, ap);
        va_end(ap);
        if (!*name)
            std::snprintf(name, sizeof name, "<none>");
    }
    pool->name = copy_name(name);
    hash_insert(pool);
    return id;
}

namespace {

// The common case in few steps, the one fast path of both entries: by id, in the
// pool used last, memory from the current space, no location to record (none told
// for the call, none kept in headers). Returns none for everything else, which
// takes the general path. nothing_pending: the caller has seen calls.pending clear,
// which implies the location checks, so they are left out.
constexpr long kFastLimit = 1L << 30;

template <bool nothing_pending>
MAL_HOT void *fast_allocate(int colour, long size, int flags, int id)
{
    MalPool *pool = pools.last_pool;
    if ((flags & 0xF) != MAL_BY_ID || !pool || pool->id != id || id < kFirstId || (!nothing_pending && calls.source) ||
        static_cast<unsigned long>(size - 1) >= static_cast<unsigned long>(kFastLimit)) [[unlikely]]
        return nullptr;
    size_t rounded = static_cast<size_t>(size + 7) & ~size_t{7};
    colour = clamp_colour(pool, colour);
    char *memory = pool->chunk_pos;
    if (!(flags & MAL_FREEABLE)) {
        if (space_left(pool) < rounded) [[unlikely]]
            return nullptr;
        pool->chunk_pos = memory + rounded;
        MalColorStats &st = colour_stats(pool, colour);
        st.nonfreeable_bytes += static_cast<long>(rounded);
        st.nonfreeable_count++;
    } else {
        size_t need = rounded + kPlainHeader;
        if ((!nothing_pending && pools.with_loc) || pool->free_list_bytes || space_left(pool) < need) [[unlikely]]
            return nullptr;
        pool->chunk_pos = memory + need;
        auto *block = reinterpret_cast<MalBlock *>(memory);
        block->size = static_cast<uint32_t>(need);
        start_block(pool, block, colour);
        memory += kPlainHeader;
    }
    return flags & MAL_ZERO ? std::memset(memory, 0, rounded) : memory;
}

// Everything else.
[[gnu::noinline]] void *allocate_general(int colour, long size, const char *source, int flags, int id,
                                         MalPool *record)
{
    return allocate(colour, size, take_source(source), flags, id, record);
}

// With flag 0x8 alone the pool record follows id.
#define MAL_RECORD_ARG(flags, id, record)                                                                    \
    do {                                                                                                     \
        if (((flags) & 0xF) == MAL_BY_POOL) {                                                                \
            va_list ap;                                                                                      \
            va_start(ap, id);                                                                                \
            (record) = va_arg(ap, MalPool *);                                                                \
            va_end(ap);                                                                                      \
        }                                                                                                    \
    } while (0)

}  // namespace

namespace {

// mal_allocater past its first try: the fast path with the colour told before,
// else everything else. A function of its own, so that the entry keeps no registers.
[[gnu::noinline]] void *allocate_other(long size, const char *source, int flags, int id, MalPool *record)
{
    int colour = take_colour();
    if (void *memory = fast_allocate<false>(colour, size, flags, id)) [[likely]]
        return memory;
    return allocate_general(colour, size, source, flags, id, record);
}

}  // namespace

MAL_ENTRY void *mal_allocater(long size, const char *source, int flags, int id, ...)
{
    // The most common calls of all: nothing told for the call (so colour 0), and
    // the fast path's case.
    if (!calls.pending) [[likely]] {
        if (void *memory = fast_allocate<true>(0, size, flags, id)) [[likely]]
            return memory;
    }
    MalPool *record = nullptr;
    MAL_RECORD_ARG(flags, id, record);
    return allocate_other(size, source, flags, id, record);
}

MAL_ENTRY void *mal_allocater_c(int colour, long size, const char *source, int flags, int id, ...)
{
    (void)take_colour();
    if (void *memory = fast_allocate<false>(colour, size, flags, id)) [[likely]]
        return memory;
    MalPool *record = nullptr;
    MAL_RECORD_ARG(flags, id, record);
    return allocate_general(colour, size, source, flags, id, record);
}

void *mal_memsave_c(int colour, const void *data, long length, int flags, int id, const char *source)
{
    source = take_source(source);
    (void)take_colour();
    if (length <= 0 || !data) {
        errno = EINVAL;
        return nullptr;
    }
    void *copy = allocate(colour, length, source, flags & ~MAL_BY_POOL, id, nullptr);
    if (copy)
        std::memcpy(copy, data, static_cast<size_t>(length));
    return copy;
}

void *mal_memsave(const void *data, long length, int flags, int id, const char *source)
{
    return mal_memsave_c(take_colour(), data, length, flags, id, source);
}

char *mal_strsave_c(int colour, const char *text, int flags, int id, const char *source)
{
    ensure_ready();
    source = take_source(source);
    (void)take_colour();
    MalPool *pool = nullptr;
    if (flags & MAL_BASE_NOFREE)
        pool = &pools.base_nofree;
    else if (flags & MAL_BASE_FREE)
        pool = &pools.base_free;
    else if (flags & MAL_BY_ID)
        pool = api_pool(id);
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    if (!pool) {
        // A text without a pool cannot be copied; only the empty text is at hand.
        if (length == 0)
            return calls.empty;
        errno = EINVAL;
        return nullptr;
    }
    colour = clamp_colour(pool, colour);
    if (length == 0 && !((flags & MAL_FREEABLE) && pool != &pools.base_nofree))
        return calls.empty;
    if (flags & MAL_FREEABLE) {
        auto *copy = static_cast<char *>(alloc_freeable(pool, round8(static_cast<long>(length) + 1), colour, source));
        if (copy)
            std::memcpy(copy, text, length + 1);
        return copy;
    }
    // Packed into the pool's string area, without header or alignment.
    size_t need = length + 1;
    if (need > SIZE_MAX / 2)
        allocate_negative();
    if (static_cast<size_t>(pool->str_free) < need) {
        size_t area = (length / 256 + 1) * 256;
        char *fresh = carve(pool, area);
        if (pool->str_pos && fresh == pool->str_pos + pool->str_free) {
            pool->str_free += static_cast<long>(area);
        } else {
            if (pool->str_pos) {
                char *rest = reinterpret_cast<char *>((addr(pool->str_pos) + 7) & ~uintptr_t{7});
                char *end = pool->str_pos + pool->str_free;
                if (rest < end)
                    give_back_region(pool, rest, static_cast<size_t>(end - rest));
            }
            pool->str_pos = fresh;
            pool->str_free = static_cast<long>(area);
        }
    }
    char *copy = pool->str_pos;
    std::memcpy(copy, text, need);
    pool->str_pos += need;
    pool->str_free -= static_cast<long>(need);
    MalColorStats &st = colour_stats(pool, colour);
    st.nonfreeable_bytes += static_cast<long>(need);
    st.nonfreeable_count++;
    return copy;
}

char *mal_strsave(const char *text, int flags, int id, const char *source)
{
    return mal_strsave_c(take_colour(), text, flags, id, source);
}

void *mal_realloc(void *memory, long size, const char *source)
{
    ensure_ready();
    source = take_source(source);
    if (!memory)
        return allocate(take_colour(), size, source, MAL_BASE_FREE | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
    if (size < 0) {
        errno = EINVAL;
        return nullptr;
    }
    MalBlock *block = (addr(memory) & 7) ? nullptr : header_of(memory);
    uint32_t id = block ? block->word & kIdMask : kFreedMark;
    MalPool *pool = id == kFreedMark ? nullptr : find_pool(static_cast<int>(id));
    if (!pool) {
        mal_report_error(source, 1, "realloc: id not found\n");
        stop_program();
    }
    size_t rounded = round8(size);
    size_t need = rounded + pools.header;
    if (block->size < need) {
        int colour = clamp_colour(pool, word_colour(block->word));
        auto *moved = static_cast<char *>(alloc_freeable(pool, rounded, colour, source));
        if (!moved)
            return nullptr;
        size_t old = block->size - pools.header;
        std::memcpy(moved, memory, old);
        std::memset(moved + old, 0, rounded - old);
        free_block(check_free(memory, source), block, source);
        colour_stats(pool, colour).resizes++;
        return moved;
    }
    size_t excess = block->size - need;
    if (excess > pools.header + kNearFit) {
        int colour = clamp_colour(pool, word_colour(block->word));
        MalColorStats &st = colour_stats(pool, colour);
        note_peak(st);
        st.freeable_bytes -= static_cast<long>(excess);
        block->size = static_cast<uint32_t>(need);
        give_back(pool, reinterpret_cast<char *>(block) + need, excess);
    }
    return memory;
}

namespace {

[[gnu::noinline]] void free_general(void *memory, const char *source)
{
    source = take_source(source);
    if (!memory)
        return;
    ensure_ready();
    MalPool *pool = check_free(memory, source);
    free_block(pool, header_of(memory), source);
}

}  // namespace

MAL_ENTRY void mal_free_loc(void *memory, const char *source)
{
    // The common case: a block of the pool used last, without locations.
    MalPool *last = pools.last_pool;
    if (last && !calls.pending && !(addr(memory) & 7) && memory) [[likely]] {
        auto *block = reinterpret_cast<MalBlock *>(static_cast<char *>(memory) - kPlainHeader);
        if (static_cast<int>(block->word & kIdMask) == last->id && next_points_back(block) &&
            prev_points_back(last, block)) [[likely]] {
            free_block(last, block, source);
            return;
        }
    }
    free_general(memory, source);
}

int mal_free_id_loc(int id, const char *source)
{
    ensure_ready();
    (void)take_source(source);
    MalPool *pool = id < kFirstId || id > kLastId ? nullptr : find_pool(id);
    if (!pool) {
        errno = EINVAL;
        return -1;
    }
    hash_remove(pool);
    free_own(const_cast<char *>(pool->name));
    free_own(pool->stats);
    release_chunks(pool);
    *pool = MalPool{};
    pool->id = -1;
    pool->hash_next = pools.free_records;
    pools.free_records = pool;
    return 0;
}

int mal_reset_id_loc(int id, const char *source)
{
    ensure_ready();
    (void)take_source(source);
    // The base pools hold the records, names and colour tables of every other
    // pool; emptying them would leave those dangling.
    MalPool *pool = id < kFirstId || id > kLastId ? nullptr : find_pool(id);
    if (!pool) {
        errno = EINVAL;
        return -1;
    }
    release_chunks(pool);
    std::memset(static_cast<void *>(pool->stats), 0, sizeof(MalColorStats) * static_cast<size_t>(pool->ncolours));
    log_after_reset(id);
    return 0;
}

void mal_collect_garbage(MalPool *pool)
{
    if (!pool || pool->id < 0)
        return;
    // All free blocks in address order, adjacent ones merged.
    MalBlock *all = nullptr;
    for (MalBlock *&head : pool->free_list) {
        for (MalBlock *block = head; block;) {
            MalBlock *next = block->next;
            block->next = all;
            all = block;
            block = next;
        }
        head = nullptr;
    }
    pool->free_list_bytes = 0;
    all = sort_by_address(all);
    for (MalBlock *block = all; block; block = block->next) {
        while (block->next && reinterpret_cast<char *>(block) + block->size == reinterpret_cast<char *>(block->next) &&
               block->size + block->next->size <= kMaxBlock) {
            block->size += block->next->size;
            block->next = block->next->next;
        }
    }
    // Walk the other chunks in the same order: a block that fills one gives it back.
    MalChunk *others = sort_by_address(pool->current ? pool->current->next : pool->chunks);
    MalChunk **link = &others;
    for (MalBlock *block = all; block;) {
        MalBlock *next = block->next;
        char *start = reinterpret_cast<char *>(block);
        char *end = start + block->size;
        if (end == pool->chunk_pos) {
            pool->chunk_pos = start;
        } else {
            while (*link && addr(chunk_end(*link)) <= addr(start))
                link = &(*link)->next;
            if (*link && chunk_data(*link) == start && chunk_end(*link) == end) {
                MalChunk *chunk = *link;
                *link = chunk->next;
                pool->total_alloc -= static_cast<long>(chunk->size - kChunkHeader);
                add_free_chunk(chunk);
            } else {
                push_free(pool, block, block->size);
            }
        }
        block = next;
    }
    if (pool->current) {
        pool->current->next = others;
        pool->chunks = pool->current;
    } else {
        pool->chunks = others;
    }
    release_current_if_empty(pool);
}

void MAL_SET_COLOR(int colour)
{
    calls.colour = colour;
    note_pending();
}

void g_al_alloc_setmalsrc(const char *source)
{
    calls.source = source;
    note_pending();
}
