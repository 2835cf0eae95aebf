// Streams against stdio and the system: reading a 200 MB text file line by line
// (sgets, fgets), writing 200 MB in 80-byte lines (sputs, fputs) and in 64 KB blocks
// (swrite_blok against write(2) of each block; also against fwrite, which splits
// each block into two system calls). The data is made in a temporary directory (in
// memory where there is /dev/shm) when the program starts and removed when it ends.
// Every case opens, writes or reads, and closes its file.
#include "al_strm.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t TOTAL = 200u * 1024 * 1024;
constexpr size_t LINE = 80;
constexpr size_t BLOCK = 64 * 1024;

std::filesystem::path g_dir;
std::string g_text_file;
std::string g_out_file;
std::string g_line;          // 79 characters and a newline
std::vector<char> g_block;

void make_data()
{
    // A memory file system keeps the disk out of the measurement.
    const char *base = std::getenv("TMPDIR");
    if (std::filesystem::is_directory("/dev/shm"))
        base = "/dev/shm";
    std::string templ = std::string(base && *base ? base : "/tmp") + "/dbadm-bench-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_dir = templ;
    g_text_file = (g_dir / "text").string();
    g_out_file = (g_dir / "out").string();
    // Lines of 10 to 150 characters, as in resource and configuration files.
    FILE *f = std::fopen(g_text_file.c_str(), "w");
    std::string line;
    size_t written = 0;
    for (unsigned i = 0; written < TOTAL; ++i) {
        line.assign(10 + (i * 37) % 141, static_cast<char>('a' + i % 26));
        line += '\n';
        std::fputs(line.c_str(), f);
        written += line.size();
    }
    std::fclose(f);
    g_line.assign(LINE - 1, 'x');
    g_line += '\n';
    g_block.assign(BLOCK, 'b');
}

void remove_data()
{
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

void ReadLines_dbadm(benchmark::State &state)
{
    char buf[4096];
    for (auto _ : state) {
        Stream *s = sopen(g_text_file.c_str(), "rt");
        size_t lines = 0;
        while (sgets(buf, sizeof buf, s))
            ++lines;
        sclose(s);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void ReadLines_reference(benchmark::State &state)
{
    char buf[4096];
    for (auto _ : state) {
        FILE *f = std::fopen(g_text_file.c_str(), "r");
        size_t lines = 0;
        while (std::fgets(buf, sizeof buf, f))
            ++lines;
        std::fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void WriteLines_dbadm(benchmark::State &state)
{
    for (auto _ : state) {
        Stream *s = sopen(g_out_file.c_str(), "wt");
        for (size_t n = 0; n < TOTAL; n += LINE)
            sputs(g_line.c_str(), s);
        sclose(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void WriteLines_reference(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = std::fopen(g_out_file.c_str(), "w");
        for (size_t n = 0; n < TOTAL; n += LINE)
            std::fputs(g_line.c_str(), f);
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void WriteBlocks_dbadm(benchmark::State &state)
{
    for (auto _ : state) {
        Stream *s = sopen(g_out_file.c_str(), "wb");
        for (size_t n = 0; n < TOTAL; n += BLOCK)
            swrite_blok(g_block.data(), BLOCK, s);
        sclose(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void WriteBlocks_system(benchmark::State &state)
{
    for (auto _ : state) {
        int fd = open(g_out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        for (size_t n = 0; n < TOTAL; n += BLOCK) {
            if (write(fd, g_block.data(), BLOCK) != static_cast<ssize_t>(BLOCK)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void WriteBlocks_reference(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = std::fopen(g_out_file.c_str(), "wb");
        for (size_t n = 0; n < TOTAL; n += BLOCK)
            std::fwrite(g_block.data(), 1, BLOCK, f);
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

} // namespace

// Pairs run one after the other, so that both see the same machine.
BENCHMARK(ReadLines_dbadm)->Name("ReadLines/dbadm")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLines_reference)->Name("ReadLines/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteLines_dbadm)->Name("WriteLines/dbadm")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteLines_reference)->Name("WriteLines/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBlocks_dbadm)->Name("WriteBlocks_vs_write/dbadm")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBlocks_system)->Name("WriteBlocks_vs_write/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBlocks_dbadm)->Name("WriteBlocks_vs_fwrite/dbadm")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBlocks_reference)->Name("WriteBlocks_vs_fwrite/reference")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    make_data();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_data();
    return 0;
}
