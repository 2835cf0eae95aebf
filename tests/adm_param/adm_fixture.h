// Fixture of the installation driver's unit tests: a document skeleton in a fresh XML
// context, an installation root with keys (ORV), and the trace captured from stdout.
#pragma once

#include "dbadm.h"
#include "orv_fixture.h"

#include <string>

namespace dbadm_test {

// One installation root for the whole test program, made on first use; ORV names it,
// so the encryption keys come from there.
const fs::path &shared_root();

class AdmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The skeleton of a new document: root with ORV, ACTION, DB_ERROR, PRIVATE_ATTRIBUTES.
    void make_skeleton();
    // Starts and ends capturing standard output.
    void capture() { ::testing::internal::CaptureStdout(); }
    std::string captured();

    // The child elements of a node with a given name.
    static std::vector<_XmlNode *> children(_XmlNode *node, const char *name);
    static std::string attr(_XmlNode *node, const char *name);
    // The option set element with that ID.
    static _XmlNode *option_set(int id);
};

} // namespace dbadm_test
