// log_mesg to the log file with rotation on, in one process and in four at once,
// against a reference that writes the same block bytes with plain write(2) under
// the same discipline: the rotation lock file locked and read, the numbered log
// file opened for appending, locked, checked for rotation, written, both unlocked
// and closed per block, competing processes retrying with the same back-off.
#include "al_records.h"
#include "al_log.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kBlocksPerProcess = 400;  // per iteration of the four-process cases

std::string g_dir;    // log directory of the run
std::string g_block;  // the bytes of one block as log_mesg writes it

void log_one(int i) { log_mesg("bench/log_bench.cpp", 42, "benchmark", LOG_DEST_FILE, "block %d of the benchmark", i); }

// --- the reference ----------------------------------------------------------

unsigned g_seed;

// Tries a non-blocking lock up to 200 times, sleeping between tries. Returns -1 after the last
// try, or at once on an error other than a held lock. Unlocking with F_UNLCK takes the same path.
int lock_fd(int fd, short type)
{
    // Zeroed l_start and l_len, with SEEK_SET, cover the whole file however far it grows.
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    for (int n = 1;; ++n) {
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return 0;
        // POSIX lets fcntl report a lock held elsewhere as either EACCES or EAGAIN.
        if ((errno != EACCES && errno != EAGAIN) || n >= 200)
            return -1;
        // The wait grows with the try and has a random part: 2 to 103 ms after the first try, 200
        // to 499 ms after the 199th.
        unsigned ms = static_cast<unsigned>(n) + 1 + static_cast<unsigned>(rand_r(&g_seed)) % (static_cast<unsigned>(n) + 101);
        struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

std::string numbered(int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "/ref-%03d.log", n);
    return g_dir + buf;
}

// The lock file is locked first and released last, so reading the number, checking the size,
// rotating and writing all fall between the two.
void reference_block()
{
    // log_size counts units of 1024 bytes: 2048 gives 2097152. The size is checked before the
    // write, so a file can end up to one block past the limit.
    const off_t limit = static_cast<off_t>(al_bootstrap_info.log_size) * 1024;
    const int count = al_bootstrap_info.log_rotation_count;
    int lfd = open((g_dir + "/ref.log.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    lock_fd(lfd, F_WRLCK);
    char buf[32] = "";
    // One byte is left unread so that the zeroed buffer stays terminated for atoi. A newly
    // created, empty lock file gives 0, which becomes file 1.
    ssize_t got = pread(lfd, buf, sizeof buf - 1, 0);
    int number = got > 0 ? std::atoi(buf) : 0;
    if (number <= 0)
        number = 1;
    int fd = open(numbered(number).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    lock_fd(fd, F_WRLCK);
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= limit) {
        // Numbers run from 1 to count and wrap: with count 5, 4 gives 5 and 5 gives 1.
        number = number % count + 1;
        // The zero-padded width lets the new number overwrite the old one completely at offset 0,
        // without truncating the file.
        int n = std::snprintf(buf, sizeof buf, "%03d\n", number);
        (void)!pwrite(lfd, buf, static_cast<size_t>(n), 0);
        lock_fd(fd, F_UNLCK);
        close(fd);
        // O_TRUNC drops what an earlier round of the rotation left under this number.
        fd = open(numbered(number).c_str(), O_RDWR | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0666);
        lock_fd(fd, F_WRLCK);
    }
    (void)!write(fd, g_block.data(), g_block.size());
    lock_fd(fd, F_UNLCK);
    close(fd);
    lock_fd(lfd, F_UNLCK);
    close(lfd);
}

// --- set-up -----------------------------------------------------------------

void setup_once()
{
    // The library may call a case function several times, and four cases share this set-up; a
    // second run would replace g_dir and append to g_block again.
    static bool done = false;
    if (done)
        return;
    done = true;
    char templ[] = "/tmp/dbadm-bench-log-XXXXXX";
    g_dir = mkdtemp(templ);
    setenv("ORV_LOG", g_dir.c_str(), 1);
    log_set_progname_no_orv("dbadm", LOG_DEST_FILE);
    // reference_block reads these same two fields, so both sides rotate at the same size and
    // count.
    al_bootstrap_info.log_rotation_count = 5;
    al_bootstrap_info.log_size = 2048;
    g_seed = static_cast<unsigned>(getpid());
    // One block written the product's way gives the reference its bytes.
    log_one(0);
    std::FILE *f = std::fopen((g_dir + "/dbadm-001.log").c_str(), "rb");
    char chunk[4096];
    size_t n;
    while (f != nullptr && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        g_block.append(chunk, n);
    if (f != nullptr)
        std::fclose(f);
}

void run_processes(int processes, void (*one)(int))
{
    for (int p = 0; p < processes; ++p) {
        if (fork() == 0) {
            // Without its own seed each child would inherit the same g_seed and draw the same
            // back-off sequence as its siblings.
            g_seed = static_cast<unsigned>(getpid());
            for (int i = 0; i < kBlocksPerProcess; ++i)
                one(i);
            // _exit skips the exit handlers and the flushing of stdio buffers copied from the
            // parent, which could print benchmark output twice.
            _exit(0);
        }
    }
    for (int p = 0; p < processes; ++p)
        wait(nullptr);
}

void BM_one_process_dbadm(benchmark::State &state)
{
    setup_once();
    int i = 0;
    for (auto _ : state)
        log_one(++i);
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_one_process_reference(benchmark::State &state)
{
    setup_once();
    for (auto _ : state)
        reference_block();
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["block_bytes"] = static_cast<double>(g_block.size());
}

void BM_four_processes_dbadm(benchmark::State &state)
{
    setup_once();
    for (auto _ : state)
        run_processes(4, log_one);
    // One iteration writes 4 * 400 = 1600 blocks; the 4 must match the argument of run_processes.
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 4 * kBlocksPerProcess), benchmark::Counter::kIsRate);
}

void BM_four_processes_reference(benchmark::State &state)
{
    setup_once();
    for (auto _ : state)
        run_processes(4, [](int) { reference_block(); });
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 4 * kBlocksPerProcess), benchmark::Counter::kIsRate);
}

} // namespace

// Wall time is needed because back-off sleeps and the work of forked children do not count in this
// process's CPU time.
BENCHMARK(BM_one_process_dbadm)->Name("log_mesg_1proc/dbadm")->UseRealTime();
BENCHMARK(BM_one_process_reference)->Name("log_mesg_1proc/reference")->UseRealTime();
BENCHMARK(BM_four_processes_dbadm)->Name("log_mesg_4proc/dbadm")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_four_processes_reference)->Name("log_mesg_4proc/reference")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // g_dir is still empty when a filter or a listing option kept every case from running.
    if (!g_dir.empty())
        fs::remove_all(g_dir, ec);
    return 0;
}
