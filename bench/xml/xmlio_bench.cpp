// Reading and writing a generated 20 MB document: xmlReadBuffer against expat with
// empty handlers and against libxml2's parser, xmlWrite against libxml2's indented
// writer, each pair measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "al_alloc.h"
#include "al_strm.h"
#include "kelmode.h"
#include "xmlio_reference.h"
#include "xmlobj.h"
#include "xmlread.h"
#include "xmlwrite.h"

namespace {

constexpr size_t kDocumentSize = 20u << 20;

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

const std::string &document()
{
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\"?>\n<catalog version=\"1\">";
        unsigned serial = 0;
        while (out.size() < kDocumentSize)
            element(out, 1, 10, serial);
        out += "\n</catalog>\n";
        return out;
    }();
    return text;
}

int pool()
{
    static const int id = [] {
        KelSetMode(KEL_MODE_UNICODE);
        return mal_reserve_id(0, 65536, xmlColorStrings, "xml bench");
    }();
    return id;
}

std::string scratch(const char *name)
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/xml_bench.XXXXXX";
        const char *d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir + "/" + name;
}

void readDbadm(benchmark::State &state)
{
    const std::string &d = document();
    for (auto _ : state) {
        _XmlContext *ctx = xmlCreateContext(pool());
        char message[XmlReadMessageSize];
        _XmlNode *first = xmlReadBuffer(d.data(), static_cast<long>(d.size()), message, ctx);
        state.PauseTiming();
        xmlDeleteContext(ctx);
        if (!first) {
            state.SkipWithError(message);
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void readExpat(benchmark::State &state)
{
    const std::string &d = document();
    for (auto _ : state) {
        if (!xml_reference::expatParse(d.data(), d.size())) {
            state.SkipWithError("expat failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void readLibxml2(benchmark::State &state)
{
    const std::string &d = document();
    for (auto _ : state) {
        void *doc = xml_reference::libxml2Read(d.data(), d.size(), false);
        state.PauseTiming();
        if (!doc) {
            state.SkipWithError("libxml2 failed");
            break;
        }
        xml_reference::libxml2Free(doc);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void writeDbadm(benchmark::State &state)
{
    const std::string &d = document();
    _XmlContext *ctx = xmlCreateContext(pool());
    char message[XmlReadMessageSize];
    _XmlNode *first = xmlReadBuffer(d.data(), static_cast<long>(d.size()), message, ctx);
    const std::string path = scratch("dbadm.xml");
    long written = 0;
    for (auto _ : state) {
        Stream *s = sopen(path.c_str(), "wt");
        written = xmlWrite(s, first, nullptr, 1);
        sclose(s);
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
    const std::string &d = document();
    void *doc = xml_reference::libxml2Read(d.data(), d.size(), true);
    const std::string path = scratch("libxml2.xml");
    long written = 0;
    for (auto _ : state) {
        written = xml_reference::libxml2Save(doc, path.c_str());
        if (written <= 0) {
            state.SkipWithError("xmlSaveFormatFile failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * written);
    unlink(path.c_str());
    xml_reference::libxml2Free(doc);
}

}  // namespace

BENCHMARK(readDbadm)->Name("read_vs_expat/dbadm")->Unit(benchmark::kMillisecond);
BENCHMARK(readExpat)->Name("read_vs_expat/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(readDbadm)->Name("read_vs_libxml2/dbadm")->Unit(benchmark::kMillisecond);
BENCHMARK(readLibxml2)->Name("read_vs_libxml2/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(writeDbadm)->Name("write_vs_libxml2/dbadm")->Unit(benchmark::kMillisecond);
BENCHMARK(writeLibxml2)->Name("write_vs_libxml2/reference")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
