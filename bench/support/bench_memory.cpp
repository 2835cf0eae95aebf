// Memory figures of the benchmarks (see bench_memory.h).
#include "bench_memory.h"

#include <malloc.h>
#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench_memory {

namespace {

// The field name includes its colon, so the number comes next; strtol skips the blanks and stops
// before the unit, and "VmRSS:   1234 kB" gives 1234. A field that is not found gives -1.
long statusKb(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0) {
            kb = std::strtol(line + n, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

}  // namespace

long residentKb()
{
    return statusKb("VmRSS:");
}

long peakKb()
{
    return statusKb("VmHWM:");
}

PeakMeter::PeakMeter()
{
    // 5: reset the peak resident set to the present one.
    if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    // Read after the reset, so that base and peak start level. Where clear_refs cannot be opened,
    // the peak still includes earlier work.
    base_ = residentKb();
}

long PeakMeter::grownKb() const
{
    long peak = peakKb();
    return peak < 0 || base_ < 0 ? -1 : peak - base_;
}

long pageFaults()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

void keepFreedMemory()
{
    // 32 << 20 is 33554432 bytes (32 MiB); larger requests may still get a mapping of their own,
    // which goes back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

}  // namespace bench_memory
