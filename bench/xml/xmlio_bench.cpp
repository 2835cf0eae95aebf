// Reading and writing a generated 20 MB document, each pair measured in the same run:
// - read: xmlReadBuffer against expat with empty handlers (one call over the text)
//   and against libxml2's xmlReadMemory;
// - stream_read: xmlRead on a file stream, as dbadm reads its document, against
//   expat fed from the file in the same pieces and against libxml2's xmlReadFile;
// - write: xmlWrite to a file stream against libxml2's indented writer.
// Warm cases repeat the work in one process: every side reuses the memory it touched
// before (our pools keep their chunks; the C library is told to keep freed memory,
// see bench_memory.h). Cases named fresh_* do the work once in a new process, so that
// every side pays for its first touch of memory; they also report the peak memory of
// the read (growth of the resident set, MB, and per byte of the document).
// What no case times: making the context's pool and binding the KEL library (ours),
// libxml2's global set-up, deleting the context or freeing the document afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "al_alloc.h"
#include "al_strm.h"
#include "bench_memory.h"
#include "kelmode.h"
#include "xmlio_reference.h"
#include "xmlkel.h"
#include "xmlobj.h"
#include "xmlread.h"
#include "xmlwrite.h"

namespace {

constexpr size_t kDocumentSize = 20u << 20;
constexpr long kStreamPiece = 32768;  // what the stream reader hands to expat at a time

const char *const kNames[] = {"section", "group", "entry", "field", "value", "detail", "part", "item"};
const char *const kTexts[] = {
    "plain text of a field",
    "caf\xC3\xA9 cr\xC3\xA8me & co.",
    "12345",
    "a somewhat longer text that does not fit into the inline field of a node",
    "x < y > z",
};

// Deep and wide: the root holds branches; each branch is a tree ten levels deep with
// two children on each level and three texts under each element of the last level.
void element(std::string &out, int depth, int maxDepth, unsigned &serial)
{
    ++serial;
    const char *name = kNames[static_cast<size_t>(depth) % (sizeof kNames / sizeof kNames[0])];
    out += '\n';
    out.append(static_cast<size_t>(depth), '\t');
    out += '<';
    out += name;
    out += " id=\"" + std::to_string(serial) + "\" type=\"t" + std::to_string(serial % 7) + "\"";
    if (serial % 3 == 0)
        out += " description=\"value with &quot;quotes&quot; and caf\xC3\xA9\"";
    out += '>';
    if (depth == maxDepth) {
        for (int i = 0; i < 3; ++i) {
            out += '\n';
            out.append(static_cast<size_t>(depth + 1), '\t');
            out += "<text n=\"" + std::to_string(i) + "\">";
            const char *t = kTexts[(serial + static_cast<unsigned>(i)) % (sizeof kTexts / sizeof kTexts[0])];
            for (const char *p = t; *p; ++p)
                out += *p == '&' ? std::string("&amp;") : *p == '<' ? std::string("&lt;") : *p == '>' ? std::string("&gt;") : std::string(1, *p);
            out += "</text>";
        }
    } else {
        element(out, depth + 1, maxDepth, serial);
        element(out, depth + 1, maxDepth, serial);
    }
    out += '\n';
    out.append(static_cast<size_t>(depth), '\t');
    out += "</";
    out += name;
    out += '>';
}

std::string gScratch;  // made on first use, removed at the end

std::string scratchDir()
{
    if (gScratch.empty()) {
        // A memory file system keeps the disk out of the stream cases.
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/xml_bench.XXXXXX";
        const char *d = mkdtemp(pattern.data());
        if (!d) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        gScratch = d;
    }
    return gScratch;
}

std::string scratch(const char *name)
{
    return scratchDir() + "/" + name;
}

// The document is made in a child process and written to a file, so that the
// measuring process's heap holds nothing of the making; the process maps the file.
const std::string &documentPath()
{
    static const std::string path = [] {
        std::string p = scratch("document.xml");
        pid_t pid = fork();
        if (pid == 0) {
            std::string out = "<?xml version=\"1.0\"?>\n<catalog version=\"1\">";
            unsigned serial = 0;
            while (out.size() < kDocumentSize)
                element(out, 1, 10, serial);
            out += "\n</catalog>\n";
            std::FILE *f = std::fopen(p.c_str(), "wb");
            bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
            ok = f && std::fclose(f) == 0 && ok;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the document could not be made\n");
            std::exit(1);
        }
        return p;
    }();
    return path;
}

std::string_view document()
{
    static const std::string_view text = [] {
        int fd = open(documentPath().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::perror("document");
            std::exit(1);
        }
        auto size = static_cast<size_t>(st.st_size);
        void *m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        close(fd);
        if (m == MAP_FAILED) {
            std::perror("mmap");
            std::exit(1);
        }
        return std::string_view(static_cast<const char *>(m), size);
    }();
    return text;
}

int pool()
{
    static const int id = [] {
        KelSetMode(KEL_MODE_UNICODE);
        // The KEL library is bound by the first conversion; a program binds it once.
        char none[1];
        xmlUtf8ToKelConverter(none, "", sizeof none);
        return mal_reserve_id(0, 65536, xmlColorStrings, "xml bench");
    }();
    return id;
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- the work of one read, each returning false on failure -------------------------

struct Timed {
    double seconds;
    bool ok;
    long faults = 0;  // page faults while timed
};

// Times a stretch of work with the page faults it caused.
class Clock {
public:
    Clock() : faults_(bench_memory::pageFaults()), start_(now()) {}
    Timed stop(bool ok) const
    {
        double t = now();
        return {t - start_, ok, bench_memory::pageFaults() - faults_};
    }

private:
    long faults_;
    double start_;
};

Timed readDbadmBuffer()
{
    std::string_view d = document();
    Clock clock;
    _XmlContext *ctx = xmlCreateContext(pool());
    char message[XmlReadMessageSize];
    _XmlNode *first = xmlReadBuffer(d.data(), static_cast<long>(d.size()), message, ctx);
    Timed t = clock.stop(first != nullptr);
    xmlDeleteContext(ctx);
    return t;
}

Timed readDbadmStream()
{
    const std::string &path = documentPath();
    Clock clock;
    _XmlContext *ctx = xmlCreateContext(pool());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Stream *s = fd < 0 ? nullptr : sdopen(fd, "rt");
    char message[XmlReadMessageSize];
    _XmlNode *first = s ? xmlRead(s, message, ctx) : nullptr;
    if (s)
        sclose(s);
    else if (fd >= 0)
        close(fd);
    Timed t = clock.stop(first != nullptr);
    xmlDeleteContext(ctx);
    return t;
}

Timed readExpatBuffer()
{
    std::string_view d = document();
    Clock clock;
    return clock.stop(xml_reference::expatParse(d.data(), d.size()));
}

Timed readExpatFile()
{
    const std::string &path = documentPath();
    Clock clock;
    return clock.stop(xml_reference::expatParseFile(path.c_str(), kStreamPiece));
}

Timed readLibxml2Buffer()
{
    std::string_view d = document();
    Clock clock;
    void *doc = xml_reference::libxml2Read(d.data(), d.size());
    Timed t = clock.stop(doc != nullptr);
    xml_reference::libxml2Free(doc);
    return t;
}

Timed readLibxml2File()
{
    const std::string &path = documentPath();
    Clock clock;
    void *doc = xml_reference::libxml2ReadFile(path.c_str());
    Timed t = clock.stop(doc != nullptr);
    xml_reference::libxml2Free(doc);
    return t;
}

// What a side sets up once per process, outside any measurement.
void prepareDbadm()
{
    (void)pool();
}
void prepareReference()
{
    xml_reference::initialise();
}

struct Side {
    Timed (*read)();
    void (*prepare)();
};

void warmCase(benchmark::State &state, Side side)
{
    side.prepare();
    (void)document();
    // One untimed round first, on both sides: a warm case measures memory, caches and
    // the library's first-use work already done, for ours and the reference alike.
    if (Timed first = side.read(); !first.ok) {
        state.SkipWithError("the read failed");
        return;
    }
    long faults = 0;
    for (auto _ : state) {
        Timed t = side.read();
        if (!t.ok) {
            state.SkipWithError("the read failed");
            break;
        }
        state.SetIterationTime(t.seconds);
        faults += t.faults;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

// One read in this process, the first: the peak is measured from just before it.
void freshCase(benchmark::State &state, Side side)
{
    side.prepare();
    (void)document();
    for (auto _ : state) {
        bench_memory::PeakMeter meter;
        Timed t = side.read();
        long grown = meter.grownKb();
        if (!t.ok) {
            state.SkipWithError("the read failed");
            break;
        }
        state.SetIterationTime(t.seconds);
        state.counters["page_faults"] = static_cast<double>(t.faults);
        state.counters["peak_MB"] = static_cast<double>(grown) / 1024.0;
        state.counters["peak_per_doc_byte"] = static_cast<double>(grown) * 1024.0 / static_cast<double>(document().size());
    }
}

// ---- writing ---------------------------------------------------------------------------

void writeDbadm(benchmark::State &state)
{
    std::string_view d = document();
    _XmlContext *ctx = xmlCreateContext(pool());
    char message[XmlReadMessageSize];
    _XmlNode *first = xmlReadBuffer(d.data(), static_cast<long>(d.size()), message, ctx);
    const std::string path = scratch("dbadm.xml");
    long written = 0;
    for (auto _ : state) {
        double t0 = now();
        Stream *s = sopen(path.c_str(), "wt");
        written = xmlWrite(s, first, nullptr, 1);
        sclose(s);
        state.SetIterationTime(now() - t0);
        if (written <= 0) {
            state.SkipWithError("xmlWrite failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * written);
    unlink(path.c_str());
    xmlDeleteContext(ctx);
}

void writeLibxml2(benchmark::State &state)
{
    std::string_view d = document();
    void *doc = xml_reference::libxml2ReadForWriting(d.data(), d.size());
    const std::string path = scratch("libxml2.xml");
    long written = 0;
    for (auto _ : state) {
        double t0 = now();
        written = xml_reference::libxml2Save(doc, path.c_str());
        state.SetIterationTime(now() - t0);
        if (written <= 0) {
            state.SkipWithError("xmlSaveFormatFile failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * written);
    unlink(path.c_str());
    xml_reference::libxml2Free(doc);
}

const Side kDbadmBuffer{readDbadmBuffer, prepareDbadm};
const Side kDbadmStream{readDbadmStream, prepareDbadm};
const Side kExpatBuffer{readExpatBuffer, prepareReference};
const Side kExpatFile{readExpatFile, prepareReference};
const Side kLibxml2Buffer{readLibxml2Buffer, prepareReference};
const Side kLibxml2File{readLibxml2File, prepareReference};

void registerCases()
{
    struct Pair {
        const char *name;
        Side dbadm;
        Side reference;
    };
    const Pair pairs[] = {
        {"read_vs_expat", kDbadmBuffer, kExpatBuffer},
        {"read_vs_libxml2", kDbadmBuffer, kLibxml2Buffer},
        {"stream_read_vs_expat", kDbadmStream, kExpatFile},
        {"stream_read_vs_libxml2", kDbadmStream, kLibxml2File},
    };
    for (const Pair &p : pairs) {
        for (bool fresh : {false, true}) {
            for (bool ours : {true, false}) {
                std::string name = std::string(fresh ? "fresh_" : "") + p.name + (ours ? "/dbadm" : "/reference");
                auto *b = benchmark::RegisterBenchmark(name.c_str(), fresh ? freshCase : warmCase,
                                                       ours ? p.dbadm : p.reference);
                b->UseManualTime()->Unit(benchmark::kMillisecond);
                if (fresh)
                    b->Iterations(1);
            }
        }
    }
    benchmark::RegisterBenchmark("write_vs_libxml2/dbadm", writeDbadm)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("write_vs_libxml2/reference", writeLibxml2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv)
{
    bench_memory::keepFreedMemory();
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!gScratch.empty())
        std::filesystem::remove_all(gScratch, ec);
    return 0;
}
