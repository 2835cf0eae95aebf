// Values and timing shared by both sides of the tree benchmark.
#include "tree_work.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace tree_bench {

namespace {

// The form of the value repeats every five elements and valid every two: i = 0 gives an empty
// value and FALSE, i = 1 gives 7 and TRUE. Each buffer must hold 128 bytes.
void format(long i, char *name, char *value, char *valid)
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

// All values one after the other, each with its terminator; three per element.
struct Values {
    std::string text;
    // Offsets rather than pointers, since text may move while it grows.
    std::vector<size_t> start;
};

const Values &values()
{
    static const Values v = [] {
        Values all;
        all.start.reserve(3 * static_cast<size_t>(kElements));
        char name[128], value[128], valid[128];
        for (long i = 0; i < kElements; ++i) {
            format(i, name, value, valid);
            for (const char *t : {name, value, valid}) {
                // Element 0 stores 0, 18 and 19: its name takes 17 characters and a terminator,
                // its empty value just a terminator.
                all.start.push_back(all.text.size());
                all.text.append(t);
                all.text.push_back('\0');
            }
        }
        return all;
    }();
    return v;
}

}  // namespace

// Without this call the first attributeValues would build the table, inside a timed phase.
void makeValues()
{
    (void)values();
}

// i must lie between 0 and kElements - 1; element 2 uses start[6] to start[8]. The pointers stay
// valid until the process ends its statics, as the table is constant once built.
AttributeValues attributeValues(long i)
{
    const Values &v = values();
    size_t k = 3 * static_cast<size_t>(i);
    return {v.text.data() + v.start[k], v.text.data() + v.start[k + 1], v.text.data() + v.start[k + 2]};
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
