// Shared pieces of the reader, writer and match tests: a context per test, a compact
// rendering of node lists, and reading and writing in a line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmlobj.h"
#include "xmlread.h"

namespace xmlio_test {

// Renders first and its right siblings: elements as name{attr=value,...}(children),
// data as "text", CDATA as [text], PIs as ?text, DTDs as !name. A namespace shows
// as prefix:name@uri on elements and attributes that have one. Checks every link.
std::string dump(_XmlNode *first);

// Lines the library traced while captureTraces was the tracer.
std::vector<std::string> &tracedLines();
void captureTraces(int level, const char *format, ...);

// The number of live records (nodes, attributes, bindings) of a context.
int liveRecords(_XmlContext *context);

// Bytes in use by each memory category of the context's pool, joined.
std::string poolFigures(_XmlContext *context);

class XmlIoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    struct Read {
        _XmlNode *first;
        std::string message;
        std::string tree;  // dump of the result
    };
    // Reads a document held in memory.
    Read read(const std::string &text, XmlParserOptions options = {0, 0}, int namespaces = 0);
    // Writes the list that starts at first into memory; result code in *result.
    std::string write(_XmlNode *first, int indent, long *result = nullptr);

    _XmlContext *ctx = nullptr;
};

}  // namespace xmlio_test
