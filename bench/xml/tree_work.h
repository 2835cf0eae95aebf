// The benchmark's tree: 1000 groups of 999 items under one root (one million
// elements), each with three attributes whose names repeat and whose values have
// mixed lengths. Both sides build, walk and free the same tree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tree_bench {

constexpr int kGroups = 1000;
constexpr int kItemsPerGroup = 999;
constexpr long kElements = 1 + kGroups * (1L + kItemsPerGroup);

// The three attribute values of element i. They are made once, before any side is
// timed (makeValues), so that the sides' times are their libraries' alone.
struct AttributeValues {
    const char *name;
    const char *value;
    const char *valid;
};
void makeValues();
AttributeValues attributeValues(long i);

// Times of the phases in seconds and a checksum of what the walk read.
struct Phases {
    double build = 0;
    double walk = 0;
    double release = 0;
    uint64_t checksum = 0;
};

double seconds();
// The phases between the four points in time of a run.
Phases phases(double start, double built, double walked, double released, uint64_t checksum);

// Our library and the reference, each doing the whole work once, and what each sets
// up once per process before (libxml2's globals).
Phases runDbadm();
Phases runReference();
void prepareReference();

}  // namespace tree_bench
