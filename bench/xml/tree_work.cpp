// Values and timing shared by both sides of the tree benchmark.
#include "tree_work.h"

#include <cstdio>
#include <ctime>

namespace tree_bench {

void attributeValues(long i, char *name, char *value, char *valid)
{
    std::snprintf(name, 128, "zadaz.edb.param.%ld", i);
    switch (i % 5) {
    case 0: value[0] = '\0'; break;
    case 1: std::snprintf(value, 128, "%ld", i * 7); break;
    case 2: std::snprintf(value, 128, "TRUE"); break;
    case 3: std::snprintf(value, 128, "a value of medium length, number %ld", i); break;
    default:
        std::snprintf(value, 128, "a long value as a path or a description holds it, /opt/orv/lib/edb/%ld/data/files",
                      i);
        break;
    }
    std::snprintf(valid, 128, "%s", i % 2 ? "TRUE" : "FALSE");
}

double seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Phases phases(double start, double built, double walked, double released, uint64_t checksum)
{
    return {built - start, walked - built, released - walked, checksum};
}

}  // namespace tree_bench
