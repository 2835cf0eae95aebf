// Segment allocator of the XML library: numbers segments of 256 slots for the scopes
// of contexts, hands out and takes back slots per size class, and keeps the numbers of
// deleted contexts' segments in a queue until enough wait to be reused.
#include "sgm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Sgm {

namespace {

// Backs 32-bit handles with memory: the upper 24 bits of a handle pick a segment descriptor, the
// low 8 bits a slot in it. A scope's free list is threaded through the first four bytes of its
// free slots; createSegment refills an empty list, and releaseScope gives all the scope's segments
// back at once. The class mutex guards a free list; the allocator's mutex, taken second, guards
// the count, descriptor blocks and queue. Handle lookups take no lock and rely on the release
// stores made here.
constexpr const char *kSource = "lib/xml/sgm";

void check(int rc, const char *what)
{
    // The pthread calls return their error code directly, so errno is not consulted.
    if (rc != 0)
        internalError(what);
}

}  // namespace

void internalError(const char *what)
{
    std::fprintf(stderr, "Internal error in %s: %s\n", kSource, what);
    std::fflush(stderr);
    std::abort();
}

Mutex::Mutex()
{
    pthread_mutexattr_t attr;
    check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init() failed");
    check(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK), "pthread_mutexattr_settype() failed");
    check(pthread_mutex_init(&mutex_, &attr), "pthread_mutex_init() failed");
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex()
{
    check(pthread_mutex_destroy(&mutex_), "pthread_mutex_destroy() failed");
}

void Mutex::lock()
{
    check(pthread_mutex_lock(&mutex_), "pthread_mutex_lock() failed");
}

void Mutex::unlock()
{
    check(pthread_mutex_unlock(&mutex_), "pthread_mutex_unlock failed");
}

// ---- type registry ------------------------------------------------------------

namespace {

struct TypeEntry {
    uint16_t parent;
    const char *name;
};

// Entry 0 is the placeholder, which is why the count starts at 1. Only the name pointer is stored,
// so the string must live as long as the process.
TypeEntry sTypes[TypeId::kMaxTypes] = {{0, "** NONE **"}};
std::atomic<unsigned> sTypeCount{1};

// Allocated once and never destroyed, so types can still be registered during static construction
// and destruction.
Mutex &typeMutex()
{
    static Mutex *m = new Mutex;
    return *m;
}

}  // namespace

std::atomic<uint64_t> TypeId::ancestry_[TypeId::kMaxTypes];

uint16_t TypeId::tagOf(const char *name, uint16_t parent)
{
    Lock lock(typeMutex());
    unsigned n = sTypeCount.load(std::memory_order_relaxed);
    // A name already known keeps its first tag, and the parent passed this time is ignored.
    for (unsigned t = 1; t < n; ++t)
        if (std::strcmp(sTypes[t].name, name) == 0)
            return static_cast<uint16_t>(t);
    // The parent must be registered before its child. The limit of 64 types matches the 64 bits of
    // an ancestry mask.
    if (n >= kMaxTypes || parent >= n)
        internalError("type registry full");
    sTypes[n] = {parent, name};
    // For tag 3 with parent 1, whose mask is binary 10, this gives binary 1010, so isA(3, 1) is
    // one bit test.
    uint64_t bits = (uint64_t{1} << n) | (parent ? ancestry_[parent].load() : 0);
    ancestry_[n].store(bits, std::memory_order_release);
    // Stored last, so that a reader who sees the new count also sees the filled entry.
    sTypeCount.store(n + 1, std::memory_order_release);
    return static_cast<uint16_t>(n);
}

uint16_t TypeId::remember(std::atomic<uint16_t> &cache, const char *name, uint16_t (*parent)())
{
    // parent() runs before tagOf takes the type mutex, which is not recursive. Threads racing here
    // store the same tag.
    uint16_t t = tagOf(name, parent ? parent() : 0);
    cache.store(t, std::memory_order_relaxed);
    return t;
}

const char *TypeId::name(uint16_t tag)
{
    return tag < sTypeCount.load(std::memory_order_acquire) ? sTypes[tag].name : nullptr;
}

uint16_t TypeId::parent(uint16_t tag)
{
    return tag < sTypeCount.load(std::memory_order_acquire) ? sTypes[tag].parent : 0;
}

unsigned TypeId::count()
{
    return sTypeCount.load(std::memory_order_acquire);
}

// ---- scopes -------------------------------------------------------------------

Allocater::Scope::Scope(BasicAllocater *allocater) : allocater_(allocater) {}

// Gives no segments back: releaseScope has to run first, or descriptors would still point to this
// scope.
Allocater::Scope::~Scope() = default;

void Allocater::Scope::freeSlot(uint32_t handle)
{
    Allocater &a = instance();
    const Segment *s = a.segmentOf(handle);
    if (!s || s->scope != this)
        return;
    SizeClass &c = classes_[classOf(s->slotSize)];
    uint32_t zero = 0;
    ThreadLock lock(c.mutex);
    uint32_t slot = handle & 0xFF;
    // A slot already free is left alone; linking it twice would corrupt the list.
    if (s->tags[slot] == 0)
        return;
    s->tags[slot] = 0;
    std::memcpy(s->slots + static_cast<size_t>(slot) * s->slotSize, &zero, sizeof zero);
    // Appending at the tail makes a freed slot the last of its list to be reused, which delays the
    // moment an old handle names a new record.
    if (c.tail != 0) {
        const Segment *t = a.segmentOf(c.tail);
        std::memcpy(t->slots + static_cast<size_t>(c.tail & 0xFF) * t->slotSize, &handle, sizeof handle);
    } else {
        c.head = handle;
    }
    c.tail = handle;
}

// ---- the allocator --------------------------------------------------------------

Allocater::Allocater() = default;

Allocater &Allocater::create()
{
    static Allocater *a = [] {
        auto *made = new Allocater;
        sInstance.store(made, std::memory_order_release);
        return made;
    }();
    return *a;
}

bool Allocater::createSegment(Scope &scope, int cls)
{
    Scope::SizeClass &c = scope.classes_[cls];
    Lock lock(mutex_);
    uint32_t count = count_.load(std::memory_order_relaxed);
    bool fromQueue;
    uint32_t number;
    // Once all 24-bit numbers have been issued, the queue is the only source, however few numbers
    // wait in it.
    if (count > kMaxSegment) {
        if (queue_.empty()) {
            c.head = c.tail = 0;
            return false;
        }
        fromQueue = true;
        // Only read here and popped at the end, so a failed allocation leaves the number queued.
        number = queue_.front();
    } else if (queue_.size() < kReuseAfter) {
        fromQueue = false;
        number = count;
    } else {
        fromQueue = true;
        number = queue_.front();
    }

    // A new number may need a new block of descriptors.
    if (!fromQueue && count >= capacity_) {
        auto *block = static_cast<Segment *>(std::calloc(kDescriptorsPerBlock, sizeof(Segment)));
        if (!block) {
            c.head = c.tail = 0;
            return false;
        }
        blocks_[capacity_ / kDescriptorsPerBlock].store(block, std::memory_order_release);
        capacity_ += kDescriptorsPerBlock;
    }

    uint32_t slotSize = static_cast<uint32_t>(cls + 1) * 8;
    uint32_t slotCount = number == kShortSegment ? kSlotsPerSegment - 1 : kSlotsPerSegment;
    // Slots come first, then one tag each: class 2 has 24-byte slots, so 256 of them take 6144
    // bytes plus 512 for tags.
    size_t bytes = static_cast<size_t>(slotSize) * slotCount + sizeof(uint16_t) * slotCount;
    auto *memory = static_cast<uint8_t *>(scope.allocater_->allocMemory(bytes));
    if (!memory) {
        c.head = c.tail = 0;
        return false;
    }
    try {
        scope.segments_.push_back(number);
    } catch (const std::bad_alloc &) {
        scope.allocater_->freeMemory(memory);
        c.head = c.tail = 0;
        return false;
    }

    auto *tags = reinterpret_cast<uint16_t *>(memory + static_cast<size_t>(slotSize) * slotCount);
    std::memset(tags, 0, sizeof(uint16_t) * slotCount);
    uint32_t base = number << 8;
    for (uint32_t k = 0; k < slotCount; ++k) {
        // In segment 5, slot 0 links to 0x501 and slot 255 holds 0, the end of the list.
        uint32_t next = k + 1 < slotCount ? base | (k + 1) : 0;
        std::memcpy(memory + static_cast<size_t>(k) * slotSize, &next, sizeof next);
    }

    Segment *block = blocks_[number / kDescriptorsPerBlock].load(std::memory_order_relaxed);
    Segment &d = block[number % kDescriptorsPerBlock];
    d.allocater = scope.allocater_;
    d.scope = &scope;
    d.slots = memory;
    d.tags = tags;
    d.slotSize = slotSize;
    d.slotCount = slotCount;
    d.inUse = 1;
    // The count rises only after the descriptor is complete, because segmentOf accepts a number as
    // soon as it is below the count.
    if (fromQueue)
        queue_.pop_front();
    else
        count_.store(count + 1, std::memory_order_release);

    // Slot 0 of segment 0 is never issued, so that handle 0 never names a record.
    c.head = number == 0 ? base | 1 : base;
    c.tail = base | (slotCount - 1);
    return true;
}

// Takes no class mutex, so no other thread may be using the scope meanwhile.
void Allocater::releaseScope(Scope &scope)
{
    Lock lock(mutex_);
    for (uint32_t number : scope.segments_) {
        Segment *block = blocks_[number / kDescriptorsPerBlock].load(std::memory_order_relaxed);
        Segment &d = block[number % kDescriptorsPerBlock];
        queue_.push_back(number);
        d.inUse = 0;
        // With no slots, segmentOf refuses old handles until the number is reused.
        d.slotCount = 0;
        d.allocater->freeMemory(d.slots);
        d.slots = nullptr;
        d.tags = nullptr;
        d.scope = nullptr;
    }
    scope.segments_.clear();
    for (auto &c : scope.classes_)
        c.head = c.tail = 0;
}

size_t Allocater::queuedSegments()
{
    Lock lock(mutex_);
    return queue_.size();
}

// 0 can also mean that segment 0 is at the front; queuedSegments tells the cases apart.
uint32_t Allocater::queueFront()
{
    Lock lock(mutex_);
    return queue_.empty() ? 0 : queue_.front();
}

}  // namespace Sgm
