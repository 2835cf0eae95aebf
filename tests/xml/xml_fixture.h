// Shared pieces of the XML library tests: a context per test, captured traces and
// abuse reports, and a compact rendering of node lists that also checks every link.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmlobj.h"

namespace xml_test {

// Everything the library traced since the last clear, one line per call.
std::vector<std::string> &traces();
void captureTrace(int level, const char *format, ...);

// Abuse reports since the last clear, each rendered as its items joined: texts as
// they are, handles as "#<hex>", contexts as "@<pool id>".
std::vector<std::string> &reports();
void captureReport(int severity, const char *text, int count, const XmlAbuseItem *items);

// Renders first and its right siblings: elements as name{attr=value,...}(children),
// data as "text", CDATA as [text], PIs as ?text,
// DTDs as !name(children). Adds a failure when a parent, sibling or child link is
// inconsistent.
std::string dump(_XmlNode *first);
// The handle of the n-th child (from 0).
_XmlNode *child(_XmlNode *parent, int n);
std::string hex(uint32_t handle);

class XmlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    _XmlNode *el(const char *name, _XmlNode *parent = nullptr) { return xmlNewElement(name, parent, ctx); }
    _XmlNode *data(const char *text, _XmlNode *parent = nullptr) { return xmlNewData(text, parent, ctx); }
    // Starts capturing traces and reports.
    void watch();

public:
    _XmlContext *ctx = nullptr;
    int pool = 0;  // the pool the tests' contexts are made on
};

}  // namespace xml_test
