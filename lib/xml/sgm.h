// Segment allocator behind the XML library's node handles: the process-wide table of
// segments of fixed-size slots, the per-context scopes that own them, the registry of
// record types with their parent chains, and the checked mutexes guarding all of it.
#pragma once

#include <pthread.h>
#include <sys/single_threaded.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace Sgm {

// Reports a failed thread-library call on standard error and aborts the process.
[[noreturn]] void internalError(const char *what);

// A plain, non-recursive mutex. It is of the error-checking kind, so that relocking
// or unlocking a mutex the thread does not hold fails (and ends the process) instead
// of hanging or passing unnoticed.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;
    void lock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};

class Lock {
public:
    explicit Lock(Mutex &m) : m_(m) { m_.lock(); }
    ~Lock() { m_.unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    Mutex &m_;
};

// Holds a mutex while the process runs more than one thread. A process that never
// started a thread cannot race with itself, and the C library tells when one has
// been started (the flag never turns back); the slot operations, the hottest path
// of the library, then skip the system calls' bookkeeping.
class ThreadLock {
public:
    explicit ThreadLock(Mutex &m) : m_(__libc_single_threaded ? nullptr : &m)
    {
        if (m_)
            m_->lock();
    }
    ~ThreadLock()
    {
        if (m_)
            m_->unlock();
    }
    ThreadLock(const ThreadLock &) = delete;
    ThreadLock &operator=(const ThreadLock &) = delete;

private:
    Mutex *m_;
};

// Registry of record types. A type gets its tag on first use, counting up from 1;
// tag 0 is the placeholder "** NONE **" that free slots carry.
class TypeId {
public:
    static constexpr unsigned kMaxTypes = 64;

    // The tag of the type of that name, assigned now when it has none yet. parent is
    // the tag of the parent type, 0 for none.
    static uint16_t tagOf(const char *name, uint16_t parent);
    // tagOf for a type whose tag is kept in cache once known (parent: the parent
    // type's tag, or none).
    [[gnu::cold, gnu::noinline]] static uint16_t remember(std::atomic<uint16_t> &cache, const char *name,
                                                          uint16_t (*parent)());
    // True when tag is wanted or one of its descendants.
    static bool isA(uint16_t tag, uint16_t wanted)
    {
        return tag < kMaxTypes && wanted < kMaxTypes &&
               ((ancestry_[tag].load(std::memory_order_relaxed) >> wanted) & 1u);
    }
    static const char *name(uint16_t tag);
    static uint16_t parent(uint16_t tag);
    static unsigned count();

private:
    // Bit t of ancestry_[tag] is set when t is tag itself or one of its ancestors.
    static std::atomic<uint64_t> ancestry_[kMaxTypes];
};

class Allocater {
public:
    static constexpr int kClasses = 13;              // slot sizes 8, 16, ... 104
    static constexpr uint32_t kSlotsPerSegment = 256;
    static constexpr uint32_t kMaxSegment = 0xFFFFFF;
    static constexpr uint32_t kShortSegment = 0x7FFFFF;  // its last slot would be 0x7FFFFFFF
    static constexpr uint32_t kDescriptorsPerBlock = 4096;
    static constexpr uint32_t kBlocks = 4096;
    static constexpr size_t kReuseAfter = 16;          // queued numbers before reuse

    static constexpr int classOf(size_t slotSize) { return static_cast<int>((slotSize - 1) / 8); }

    // Source of segment memory; a context allocates from its own pool.
    class BasicAllocater {
    public:
        virtual void *allocMemory(size_t size) = 0;
        virtual void freeMemory(void *memory) = 0;

    protected:
        ~BasicAllocater() = default;
    };

    // The slots of one context: the segments it owns and a free list per size class.
    class Scope {
    public:
        explicit Scope(BasicAllocater *allocater);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

        // A slot of the class of size bytes carrying tag; its handle, or 0 when no
        // segment could be had. With record given it receives the slot's address.
        uint32_t allocSlot(size_t size, uint16_t tag, void **record = nullptr);
        // Appends the slot at the tail of its class's free list and clears its tag.
        void freeSlot(uint32_t handle);

        BasicAllocater *allocater() const { return allocater_; }
        const std::vector<uint32_t> &segments() const { return segments_; }

    private:
        friend class Allocater;
        struct SizeClass {
            uint32_t head = 0;
            uint32_t tail = 0;
            Mutex mutex;
        };
        BasicAllocater *allocater_;
        std::vector<uint32_t> segments_;
        SizeClass classes_[kClasses];
    };

    struct Segment {
        BasicAllocater *allocater;
        Scope *scope;
        uint8_t *slots;
        uint16_t *tags;
        uint32_t slotSize;
        uint32_t slotCount;
        uint8_t inUse;
    };

    static Allocater &instance()
    {
        Allocater *a = sInstance.load(std::memory_order_acquire);
        return a ? *a : create();
    }

    // The descriptor of a segment number below the count (no checks).
    const Segment &descriptor(uint32_t seg) const
    {
        return blocks_[seg / kDescriptorsPerBlock].load(std::memory_order_acquire)[seg % kDescriptorsPerBlock];
    }

    // The segment of a live handle value, or null. (0x7FFFFFFF would be slot 255 of
    // segment 0x7FFFFF, which has 255 slots: the slot check refuses it.)
    const Segment *segmentOf(uint64_t handle) const
    {
        if (handle == 0 || handle > 0xFFFFFFFFu)
            return nullptr;
        uint32_t seg = static_cast<uint32_t>(handle >> 8);
        if (seg >= count_.load(std::memory_order_acquire))
            return nullptr;
        const Segment *block = blocks_[seg / kDescriptorsPerBlock].load(std::memory_order_acquire);
        const Segment *s = &block[seg % kDescriptorsPerBlock];
        // A segment not in use has no slots (releaseScope clears the count with the flag).
        if ((handle & 0xFF) >= s->slotCount)
            return nullptr;
        return s;
    }

    // The record a handle names when its slot is in use with the type wanted or a
    // descendant of it; null otherwise. With owner given it receives the scope.
    void *lookup(uint64_t handle, uint16_t wanted, Scope **owner = nullptr) const
    {
        const Segment *s = segmentOf(handle);
        if (!s)
            return nullptr;
        uint32_t slot = static_cast<uint32_t>(handle & 0xFF);
        uint16_t tag = s->tags[slot];
        if (tag == 0 || !TypeId::isA(tag, wanted))
            return nullptr;
        if (owner)
            *owner = s->scope;
        return s->slots + static_cast<size_t>(slot) * s->slotSize;
    }

    // Tag of a live slot, 0 when the handle names none.
    uint16_t tagOf(uint64_t handle) const
    {
        const Segment *s = segmentOf(handle);
        return s ? s->tags[handle & 0xFF] : 0;
    }

    // Gives every segment of the scope back: numbers to the queue, memory to the
    // scope's allocater.
    void releaseScope(Scope &scope);

    // Figures for diagnostics and tests.
    uint32_t segmentCount() const { return count_.load(std::memory_order_acquire); }
    size_t queuedSegments();
    uint32_t queueFront();

private:
    friend class Scope;
    Allocater();
    // Makes the one instance, once. It is never destroyed: contexts may outlive
    // static destruction.
    [[gnu::cold, gnu::noinline]] static Allocater &create();
    static inline constinit std::atomic<Allocater *> sInstance{nullptr};
    // Gives the class of the scope a new segment; called under the class mutex.
    bool createSegment(Scope &scope, int cls);

    Mutex mutex_;
    std::atomic<uint32_t> count_{0};
    uint32_t capacity_ = 0;
    std::atomic<Segment *> blocks_[kBlocks] = {};
    std::deque<uint32_t> queue_;
};

// The head slot of the class's free list; a new segment when the list is empty.
// Inline everywhere: with the size known at the call the class is known too.
[[gnu::always_inline]] inline uint32_t Allocater::Scope::allocSlot(size_t size, uint16_t tag, void **record)
{
    int cls = classOf(size);
    if (size == 0 || cls >= kClasses)
        return 0;
    SizeClass &c = classes_[cls];
    Allocater &a = instance();
    ThreadLock lock(c.mutex);
    if (c.head == 0 && !a.createSegment(*this, cls))
        return 0;
    uint32_t handle = c.head;
    const Segment &s = a.descriptor(handle >> 8);
    uint32_t slot = handle & 0xFF;
    uint8_t *memory = s.slots + static_cast<size_t>(slot) * s.slotSize;
    s.tags[slot] = tag;
    uint32_t next;
    std::memcpy(&next, memory, sizeof next);
    if (record)
        *record = memory;
    c.head = next;
    if (next == 0)
        c.tail = 0;
    return handle;
}

}  // namespace Sgm
