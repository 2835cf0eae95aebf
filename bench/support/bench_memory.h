// Memory figures of the benchmarks: the peak of a stretch of work as the growth of
// the process's resident set, and the C library's allocator told to keep what is
// freed, so that a reference in a loop reuses its memory as our pools do.
#pragma once

namespace bench_memory {

// The resident set and its peak, in kB, from /proc/self/status (-1 when unknown).
long residentKb();
long peakKb();

// Measures from its construction: the peak is reset to the present resident set,
// which becomes the base. grownKb() is the highest growth above the base since.
class PeakMeter {
public:
    PeakMeter();
    long grownKb() const;

private:
    long base_;
};

// Minor and major page faults of the process so far.
long pageFaults();

// glibc: no trimming of the heap and no separate mappings for large blocks (up to
// the largest threshold it allows), so that freed memory stays with the process.
void keepFreedMemory();

}  // namespace bench_memory
