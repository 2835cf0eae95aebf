// Names as the server receives them: counted in bytes of their UTF-8 lower-case form,
// which is what the server's limit of 63 bytes applies to.
#include "edb_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Text in the native character set: one byte for each of U+0080 to U+00FF.
const std::string kOslash = "\xf8";  // U+00F8, two bytes in UTF-8

class EdbNames : public ::testing::Test {
protected:
    // The conversion library is found beside the test program, in the native mode.
    void SetUp() override { unsetenv("ORV"); }
};

TEST_F(EdbNames, LengthIsCountedAsTheServerReceivesTheName)
{
    struct Case {
        std::string name;
        size_t bytes;
    } cases[] = {
        {"", 0},
        {"Halvo", 5},
        {kOslash, 2},
        {"db" + kOslash, 4},
        {std::string(30, '\xf8') + "x", 61},
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(c.bytes, edb_server_name_length(c.name.c_str(), &ok)) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST_F(EdbNames, LimitsAreInBytesAndTheGroupLeavesRoomForItsRole)
{
    struct Case {
        std::string name;
        size_t limit;
        bool refused;
    } cases[] = {
        {std::string(61, 'g'), EDB_MAX_GROUP_BYTES, false},
        {std::string(62, 'g'), EDB_MAX_GROUP_BYTES, true},
        {std::string(63, 'D'), EDB_MAX_NAME_BYTES, false},
        {std::string(64, 'd'), EDB_MAX_NAME_BYTES, true},
        // 31 characters but 62 bytes: too long for a group.
        {std::string(31, '\xf8'), EDB_MAX_GROUP_BYTES, true},
        {std::string(30, '\xf8') + "x", EDB_MAX_GROUP_BYTES, false},
        {"", EDB_MAX_NAME_BYTES, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.refused, !edb_name_problem(c.name.c_str(), c.limit).empty()) << c.name.size() << " " << c.limit;
    EXPECT_EQ("the name is 64 bytes long as the server receives it (UTF-8, lower case); at most 63 are kept",
              edb_name_problem(std::string(64, 'd').c_str(), EDB_MAX_NAME_BYTES));
    EXPECT_EQ("the name is empty", edb_name_problem("", EDB_MAX_GROUP_BYTES));
}

} // namespace
