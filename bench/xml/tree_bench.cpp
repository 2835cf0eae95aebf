// Tree benchmark: one million elements with three attributes each, built, walked and
// freed with our XML object library and with libxml2's tree API (names from a
// dictionary). Two forms:
// - fresh_tree1M: the work once in a child process of a new process, so that each
//   side pays for its first touch of memory and its peak memory (growth of the
//   resident set) is its own; the counters give the phases and the peak in MB;
// - tree1M_warm: the work repeated in one process after one untimed round, every
//   side reusing the memory it touched (our pools keep their chunks, the C library
//   is told to keep freed memory).
// The time is build, walk and free together. The attribute values are made before,
// once, outside every measurement (and before the children are forked).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "al_alloc.h"
#include "bench_memory.h"
#include "tree_work.h"
#include "xmlobj.h"

namespace tree_bench {

Phases runDbadm()
{
    long i = 0;
    double t0 = seconds();
    int pool = mal_reserve_id(0, 16384, xmlColorStrings, "bench");
    _XmlContext *ctx = xmlCreateContext(pool);
    auto element = [&](const char *tag, _XmlNode *parent) {
        _XmlNode *n = xmlNewElement(tag, parent, ctx);
        auto [name, value, valid] = attributeValues(i++);
        xmlSetAttribute(n, "NAME", name, ctx);
        xmlSetAttribute(n, "VALUE", value, ctx);
        xmlSetAttribute(n, "VALID", valid, ctx);
        return n;
    };
    _XmlNode *root = element("RDBMS_INSTALLATION", nullptr);
    for (int g = 0; g < kGroups; ++g) {
        _XmlNode *group = element("OPTION_SET", root);
        for (int k = 0; k < kItemsPerGroup; ++k)
            element("CONFIGURATION_PARAMETER", group);
    }
    double t1 = seconds();

    // Pre-order walk through the public interface.
    uint64_t sum = 0;
    long seen = 0;
    _XmlNode *n = root;
    while (n) {
        ++seen;
        sum += std::strlen(xmlGetNameValue(n));
        for (const char *a : {"NAME", "VALUE", "VALID"})
            sum += std::strlen(xmlGetAttributeValue(n, a));
        if (_XmlNode *c = xmlGetFChild(n)) {
            n = c;
            continue;
        }
        while (n && !xmlGetRSib(n))
            n = xmlGetParent(n);
        if (n)
            n = xmlGetRSib(n);
    }
    double t2 = seconds();

    xmlDeleteContext(ctx);
    mal_free_id(pool);
    double t3 = seconds();
    return phases(t0, t1, t2, t3, sum + static_cast<uint64_t>(seen));
}

namespace {

struct ChildResult {
    Phases phases;
    long peakKb = -1;
    long faults = 0;
    bool ok = false;
};

ChildResult inChild(Phases (*run)())
{
    ChildResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        bench_memory::PeakMeter meter;
        long faults = bench_memory::pageFaults();
        ChildResult c;
        c.phases = run();
        c.peakKb = meter.grownKb();
        c.faults = bench_memory::pageFaults() - faults;
        c.ok = true;
        ssize_t w = write(fds[1], &c, sizeof c);
        _exit(w == sizeof c ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        ssize_t got = read(fds[0], &r, sizeof r);
        int status = 0;
        waitpid(pid, &status, 0);
        r.ok = r.ok && got == sizeof r && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(fds[0]);
    return r;
}

void report(benchmark::State &state, double build, double walk, double release, uint64_t checksum)
{
    double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["elements_per_s"] = benchmark::Counter(static_cast<double>(kElements), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["build_ms"] = build / n * 1e3;
    state.counters["walk_ms"] = walk / n * 1e3;
    state.counters["free_ms"] = release / n * 1e3;
    state.counters["checksum"] = static_cast<double>(checksum);
}

void freshCase(benchmark::State &state, Phases (*run)())
{
    double build = 0, walk = 0, release = 0;
    long peak = 0;
    long faults = 0;
    uint64_t checksum = 0;
    for (auto _ : state) {
        ChildResult r = inChild(run);
        if (!r.ok) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime(r.phases.build + r.phases.walk + r.phases.release);
        build += r.phases.build;
        walk += r.phases.walk;
        release += r.phases.release;
        peak = std::max(peak, r.peakKb);
        faults = std::max(faults, r.faults);
        checksum = r.phases.checksum;
    }
    report(state, build, walk, release, checksum);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["page_faults"] = static_cast<double>(faults);
}

void warmCase(benchmark::State &state, Phases (*run)())
{
    // One untimed round per side and process touches the memory the next ones reuse.
    static bool warmedDbadm = false;
    static bool warmedReference = false;
    bool &warmed = run == &runDbadm ? warmedDbadm : warmedReference;
    if (!warmed) {
        (void)run();
        warmed = true;
    }
    double build = 0, walk = 0, release = 0;
    uint64_t checksum = 0;
    for (auto _ : state) {
        Phases p = run();
        state.SetIterationTime(p.build + p.walk + p.release);
        build += p.build;
        walk += p.walk;
        release += p.release;
        checksum = p.checksum;
    }
    report(state, build, walk, release, checksum);
}

void registerCases()
{
    for (auto [who, run] : {std::pair{"/dbadm", &runDbadm}, std::pair{"/reference", &runReference}}) {
        benchmark::RegisterBenchmark((std::string("fresh_tree1M") + who).c_str(), freshCase, run)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string("tree1M_warm") + who).c_str(), warmCase, run)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    }
}

}  // namespace
}  // namespace tree_bench

int main(int argc, char **argv)
{
    bench_memory::keepFreedMemory();
    tree_bench::prepareReference();
    tree_bench::makeValues();
    tree_bench::registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
