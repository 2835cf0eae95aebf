// Fixture of the installation driver's unit tests.
#include "adm_fixture.h"

#include "al_alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dbadm_test {

// The first call makes the temporary root and runs the mkorv script on it; later calls return the
// same path without running the script again.
const fs::path &shared_root()
{
    static TempDir *dir = nullptr;
    static fs::path root;
    if (!dir) {
        dir = new TempDir();  // kept for the whole program
        root = dir->path() / "orv";
        RunResult mk = run_program("/bin/bash", {(source_dir() / "scripts" / "mkorv").string(), root.string()});
        if (mk.status != 0)
            throw std::runtime_error("mkorv failed: " + mk.err);
        // An ORV inherited from the calling environment is overwritten.
        setenv("ORV", root.c_str(), 1);
    }
    return root;
}

// Each test starts with a fresh context and cleared globals, so no element or call bit carries
// over from the test before.
void AdmTest::SetUp()
{
    shared_root();
    mid = mal_reserve_id(0, 16384, xmlColorStrings, "adm");
    xmlContext = xmlCreateContext(mid);
    ASSERT_NE(xmlContext, nullptr);
    xmlIdRoot = nullptr;
    xmlIdOsActive = nullptr;
    callFlag = 0;
}

// The context was created from mid, so it is deleted before that id is given back.
void AdmTest::TearDown()
{
    xmlDeleteContext(xmlContext);
    xmlContext = nullptr;
    xmlIdRoot = nullptr;
    xmlIdOsActive = nullptr;
    mal_free_id_loc(mid, MAL_SRC);
}

void AdmTest::make_skeleton()
{
    xmlIdRoot = xmlNewElement("RDBMS_INSTALLATION", nullptr, xmlContext);
    xmlSetAttribute(xmlIdRoot, "ORV", shared_root().c_str(), xmlContext);
    xmlNewElement("ACTION", xmlIdRoot, xmlContext);
    _XmlNode *err = xmlNewElement("DB_ERROR", xmlIdRoot, xmlContext);
    xmlSetAttribute(err, "ERROR_CODE", "", xmlContext);
    xmlSetAttribute(err, "ERROR_MESSAGE", "", xmlContext);
    xmlNewElement("PRIVATE_ATTRIBUTES", xmlIdRoot, xmlContext);
}

// The flush moves what stdio still buffers into the captured text before the capture ends.
std::string AdmTest::captured()
{
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Only direct children are visited, in document order; nodes without a name are skipped.
std::vector<_XmlNode *> AdmTest::children(_XmlNode *node, const char *name)
{
    std::vector<_XmlNode *> out;
    for (_XmlNode *c = xmlGetFChild(node); c; c = xmlGetRSib(c)) {
        const char *n = xmlGetNameValue(c);
        if (n && std::strcmp(n, name) == 0)
            out.push_back(c);
    }
    return out;
}

// The substitute text tells a missing attribute from one with an empty value.
std::string AdmTest::attr(_XmlNode *node, const char *name)
{
    const char *v = xmlGetAttributeValue(node, name);
    return v ? v : "<absent>";
}

// IDs are compared as decimal text; null means that no set has this one.
_XmlNode *AdmTest::option_set(int id)
{
    for (_XmlNode *os : children(xmlIdRoot, "OPTION_SET"))
        if (attr(os, "ID") == std::to_string(id))
            return os;
    return nullptr;
}

} // namespace dbadm_test
