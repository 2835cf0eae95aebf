// The parameter interface on a document in memory: what each operation leaves in the
// tree, the required-call bits, and the trace lines that the installer reads.
#include "adm_fixture.h"
#include "adm_param_int.h"

#include <cstring>

using namespace dbadm_test;

// Runs the parameter calls on the skeleton document and then looks at the tree itself. Calls that
// declare parameters take an option set number, where 1 means all sets. The getters and the
// validity calls take none and work on the set that xmlIdOsActive names, so a test that uses them
// needs two_sets() first.
class Param : public AdmTest {
protected:
    void SetUp() override
    {
        // The skeleton is built in the context that the base set-up creates, so the order is
        // fixed.
        AdmTest::SetUp();
        make_skeleton();
    }
    // Two option sets, 10 and 101; 101 is the active one.
    void two_sets()
    {
        // The trace of the two creates is captured and dropped, so that a test's own capture
        // starts without it.
        capture();
        ASSERT_EQ(dbadmOptionSetCreate(10, "ten"), 0);
        ASSERT_EQ(dbadmOptionSetCreate(101, "hundred-one"), 0);
        captured();
        // The sets were created through the interface, but the active one is chosen by setting the
        // global directly.
        xmlIdOsActive = option_set(101);
    }
};

// The accepted numbers here are 10, 11 and those above 100; 12, 50 and 100 fall in the gap and are
// refused. 1 cannot name a set, because other calls use it for all sets. A refused number returns
// 1 and leaves no element, so four remain.
TEST_F(Param, OptionSetIdentifiers)
{
    capture();
    for (int id : {10, 11, 101, 5000})
        EXPECT_EQ(dbadmOptionSetCreate(id, "set"), 0) << id;
    for (int id : {1, 12, 50, 100, 0, -3})
        EXPECT_EQ(dbadmOptionSetCreate(id, "set"), 1) << id;
    captured();
    EXPECT_EQ(children(xmlIdRoot, "OPTION_SET").size(), 4u);
    EXPECT_TRUE(callFlag & DBADM_CALLED_OPTION_SET_CREATE);
    _XmlNode *os = option_set(11);
    ASSERT_NE(os, nullptr);
    const char *order[] = {"NAME", "ID", "CURRENT", "AUTHENTICATION_HELP_ID", "CONNECT_HELP_ID",
                           "CONFIGURATION_HELP_ID", "STORAGE_HELP_ID", "RESOURCE_HELP_ID",
                           "STORAGE_FILE_HELP_ID", "PARAM_FILE_HELP_ID"};
    // The order of the attributes is checked as well as their presence. Attribute positions count
    // from 1, so order[i] belongs to position i + 1.
    ASSERT_EQ(xmlGetNumAttributes(os), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_STREQ(xmlGetAttributeNameValue(os, i + 1), order[i]);
    EXPECT_EQ(attr(os, "CURRENT"), "FALSE");
}

// A bit records that a call was made, not that it succeeded, so a driver with a rejected call is
// not reported as having left it out. The comparison is exact, so no other bit may be set either.
TEST_F(Param, RejectedCallsStillCount)
{
    capture();
    EXPECT_EQ(dbadmOptionSetCreate(12, "no"), 1);
    EXPECT_EQ(dbadmHelpIdPutValue(9, 5809), 1);
    EXPECT_EQ(dbadmDriverStringPutValue(nullptr), 1);
    captured();
    EXPECT_EQ(callFlag, DBADM_CALLED_OPTION_SET_CREATE | DBADM_CALLED_HELP_ID_PUT | DBADM_CALLED_DRIVER_STRING_PUT);
}

// The first argument selects the attribute. Number 1 is OPTION_SET_HELP_ID on the root; counting
// on through the help attributes in the order that OptionSetIdentifiers checks,
// STORAGE_FILE_HELP_ID is number 7 and is written to both sets.
TEST_F(Param, HelpIdentifiersGoToRootAndEverySet)
{
    two_sets();
    capture();
    EXPECT_EQ(dbadmHelpIdPutValue(1, 5801), 0);
    EXPECT_EQ(dbadmHelpIdPutValue(7, 5806), 0);
    std::string trace = captured();
    EXPECT_EQ(attr(xmlIdRoot, "OPTION_SET_HELP_ID"), "5801");
    EXPECT_EQ(attr(option_set(10), "STORAGE_FILE_HELP_ID"), "5806");
    EXPECT_EQ(attr(option_set(101), "STORAGE_FILE_HELP_ID"), "5806");
    // The call for the root leaves only its entry and exit lines. The other one also reports the
    // number of sets, 2, and each set it reaches, with one step to the next sibling between them.
    EXPECT_EQ(trace, ">>dbadmHelpIdPutValue\n<<dbadmHelpIdPutValue\n"
                     ">>dbadmHelpIdPutValue\n\tAdd to all '2' Option Sets\n"
                     "\tSibling name 'OPTION_SET' matches target\n\tGet next sibling\n"
                     "\tSibling name 'OPTION_SET' matches target\n<<dbadmHelpIdPutValue\n");
}

// Declaring a connect parameter twice gives two elements with the same name. A configuration
// parameter of the same name is found again and its element is overwritten.
TEST_F(Param, ConnectParametersAreAppendedConfigParametersRedeclared)
{
    two_sets();
    capture();
    dbadmConnectParamAdd(1, "p", "one");
    dbadmConnectParamAdd(1, "p", "two");
    dbadmConfigParamAdd(1, "c", "v1", "d1", "1", "9", DBADM_TYPE_INT, 1);
    // This declaration differs from the first in every argument after the name, so a value left
    // over from the first one would show.
    dbadmConfigParamAdd(1, "c", "v2", "d2", "2", "8", DBADM_TYPE_UINT, 0);
    captured();
    for (int id : {10, 101}) {
        _XmlNode *os = option_set(id);
        auto connects = children(os, "CONNECT_PARAMETER");
        ASSERT_EQ(connects.size(), 2u) << id;
        EXPECT_EQ(attr(connects[1], "VALUE"), "two");
        auto configs = children(os, "CONFIGURATION_PARAMETER");
        ASSERT_EQ(configs.size(), 1u) << id;
        EXPECT_EQ(attr(configs[0], "VALUE"), "v2");
        EXPECT_EQ(attr(configs[0], "DEFAULTVALUE"), "d2");
        EXPECT_EQ(attr(configs[0], "MINIMUM"), "2");
        EXPECT_EQ(attr(configs[0], "MAXIMUM"), "8");
        EXPECT_EQ(attr(configs[0], "MANDATORY"), "FALSE");
        EXPECT_EQ(attr(configs[0], "TYPE"), "UINT");
        // Positions count from 1, so this fixes FIXEDVALUE as the third attribute.
        EXPECT_STREQ(xmlGetAttributeNameValue(configs[0], 3), "FIXEDVALUE");
    }
}

// A number other than 1 selects the one set with that ID. 11 would be a permitted number, but no
// such set was created, so the second call fails and adds nothing.
TEST_F(Param, SingleSetSelection)
{
    two_sets();
    capture();
    EXPECT_EQ(dbadmConnectParamAdd(10, "only-ten", "x"), 0);
    EXPECT_EQ(dbadmConnectParamAdd(11, "nowhere", "x"), 1);
    std::string trace = captured();
    EXPECT_EQ(children(option_set(10), "CONNECT_PARAMETER").size(), 1u);
    EXPECT_EQ(children(option_set(101), "CONNECT_PARAMETER").size(), 0u);
    EXPECT_NE(trace.find("\tAdd to a single Option Set\n\tSibling name 'OPTION_SET' matches target\n"),
              std::string::npos);
    EXPECT_NE(trace.find("\tCannot find target child node 'OPTION_SET' with attribute 'ID' having value '11'\n"
                         "Get Option Set failed\n"),
              std::string::npos);
}

// A value that is not in the list is replaced by the default: z is missing from a, b, c, and an
// empty or null list contains nothing. The default is not held against the list itself, since dflt
// is not in it either.
TEST_F(Param, DropdownListValueStaysInsideTheList)
{
    two_sets();
    const char *list[] = {"a", "b", "c", nullptr};
    const char *empty[] = {nullptr};
    struct Case {
        const char *value;
        DbadmList list;
        const char *expected;
    } cases[] = {{"b", list, "b"}, {"z", list, "dflt"}, {"a", empty, "dflt"}, {"a", nullptr, "dflt"}};
    capture();
    for (const Case &c : cases) {
        ASSERT_EQ(dbadmConfigParamAddDropdownList(101, "dd", c.value, "dflt", c.list, 1), 0);
        // Index 0 is right in each round, because declaring dd again reuses its element instead of
        // adding one.
        _XmlNode *p = children(option_set(101), "CONFIGURATION_PARAMETER")[0];
        EXPECT_EQ(attr(p, "VALUE"), c.expected) << c.value;
        EXPECT_EQ(attr(p, "TYPE"), "DROPDOWNLIST");
        EXPECT_EQ(attr(p, "MINIMUM"), "");
    }
    captured();
}

// An empty string ends a list just as the null pointer does: of x, "", y only x becomes a DROPDOWN
// element.
TEST_F(Param, ListsEndAtAnEmptyEntryAndAreReplaced)
{
    two_sets();
    const char *first[] = {"x", "", "y", nullptr};
    const char *second[] = {"p", "q", nullptr};
    capture();
    dbadmConfigParamAddDropdown(101, "dd", "x", "", first, 0);
    _XmlNode *p = children(option_set(101), "CONFIGURATION_PARAMETER")[0];
    EXPECT_EQ(children(p, "DROPDOWN").size(), 1u);
    // The same parameter is declared again with another type. Its element is reused, so p stays
    // valid, and the new list replaces the old one: the count becomes 2, not 3.
    dbadmConfigParamAddDropdownCb(101, "dd", "p", "", second, 0);
    auto dds = children(p, "DROPDOWN");
    ASSERT_EQ(dds.size(), 2u);
    EXPECT_EQ(attr(dds[0], "VALUE"), "p");
    EXPECT_EQ(attr(p, "TYPE"), "DROPDOWNCB");
    EXPECT_EQ(dbadmConfigParamAddEx(101, "bad", "", "", nullptr, nullptr, 8, 0, 0), 1);
    dbadmConnectParamAddDropdown(101, "conn", second);
    captured();
    // The call was given a list but no value, so the first entry, p, becomes the VALUE. It stays
    // in the list too, which keeps both entries.
    _XmlNode *conn = children(option_set(101), "CONNECT_PARAMETER")[0];
    EXPECT_EQ(attr(conn, "VALUE"), "p");
    EXPECT_EQ(children(conn, "DROPDOWN").size(), 2u);
}

TEST_F(Param, StorageParameters)
{
    two_sets();
    capture();
    // This declaration leaves out what it can. The empty file name gives no FILEINFO element,
    // limits of 0 are stored as empty text, and the null device leaves out the RAWDEVICE attribute
    // altogether.
    dbadmStorageParamAdd(101, "data", 4, 1, "", 0, 100, 0, 0, nullptr);
    dbadmStorageParamAdd(101, "idx", 2, 0, "idx01", 1, 50, 10, 900, "/dev/raw1");
    captured();
    auto params = children(option_set(101), "STORAGE_PARAMETER");
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(children(params[0], "FILEINFO").size(), 0u) << "no default, no entry";
    EXPECT_EQ(attr(params[0], "MINIMUMSIZE"), "");
    EXPECT_EQ(attr(params[0], "MAXIMUMSIZE"), "");
    EXPECT_EQ(attr(params[0], "FIXEDVALUE"), "TRUE");
    EXPECT_EQ(attr(params[0], "RAWDEVICE"), "<absent>");
    auto files = children(params[1], "FILEINFO");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(attr(files[0], "VALUE"), "idx01");
    EXPECT_EQ(attr(files[0], "SIZE"), "50");
    EXPECT_EQ(attr(params[1], "MINIMUMSIZE"), "10");
    EXPECT_EQ(attr(params[1], "RAWDEVICE"), "/dev/raw1");

    capture();
    // The file name decides between adding and changing: idx02 is new and becomes a second entry,
    // while idx01 in the next call is found and updated. Two entries remain, which is why index 2
    // fails further down.
    EXPECT_EQ(dbadmStorageParamPut(101, "idx", "idx02", 70, 1), 0);
    EXPECT_EQ(dbadmStorageParamPut(101, "idx", "idx01", 60, 0), 0);
    EXPECT_EQ(dbadmStorageParamPut(101, "missing", "f", 1, 0), 1);
    char value[DBADM_VALUE_SIZE] = "", raw[16] = "x";
    int size = 0, prot = -1;
    // Entries count from 0, so index 1 is idx02 with its size of 70. The device comes from the
    // parameter element, where the declaration put it; the put call did not pass one.
    EXPECT_EQ(dbadmStorageParamGet("idx", 1, value, &size, raw, &prot), 0);
    EXPECT_STREQ(value, "idx02");
    EXPECT_EQ(size, 70);
    EXPECT_EQ(prot, 1);
    EXPECT_STREQ(raw, "/dev/raw1");
    EXPECT_EQ(dbadmStorageParamGet("idx", 2, value, &size, raw, &prot), 1);
    // Removing entry 0 moves idx02 up to the first place.
    EXPECT_EQ(dbadmStorageParamClear(101, "idx", 0), 0);
    std::string trace = captured();
    EXPECT_NE(trace.find("\t1 FILEINFO node not found\n"), std::string::npos);
    EXPECT_NE(trace.find("\tClear 'idx01'\n"), std::string::npos);
    // The list has to be read again, since the vector from before still holds the element that was
    // just removed.
    files = children(params[1], "FILEINFO");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(attr(files[0], "VALUE"), "idx02");
}

// The index of the validity call counts FILEINFO elements and steps over other children. With f1,
// a DROPDOWN and f2 below the parameter, index 1 is f2, and index 2 does not exist.
TEST_F(Param, StorageValidityCountsOnlyFileEntries)
{
    two_sets();
    capture();
    dbadmStorageParamAdd(101, "data", 4, 0, "f1", 0, 10, 0, 0, nullptr);
    _XmlNode *p = children(option_set(101), "STORAGE_PARAMETER")[0];
    // It stands between the two file entries, so a count over all children would stop at it for
    // index 1.
    _XmlNode *dd = xmlNewElement("DROPDOWN", p, xmlContext);
    _XmlNode *f2 = xmlNewElement("FILEINFO", p, xmlContext);
    // The entry is made by hand and starts as TRUE, so that the change to FALSE can be seen.
    xmlSetAttribute(f2, "VALID", "TRUE", xmlContext);
    EXPECT_EQ(dbadmSetStorageParamValid("data", 1, 0), 0);
    EXPECT_EQ(dbadmSetStorageParamValid("data", 2, 0), 1);
    EXPECT_EQ(dbadmSetStorageParamValid("none", 0, 0), 1);
    std::string trace = captured();
    EXPECT_EQ(attr(f2, "VALID"), "FALSE");
    EXPECT_EQ(attr(dd, "VALID"), "<absent>");
    // The first entry has to keep its flag; only the selected one changes.
    EXPECT_EQ(attr(children(p, "FILEINFO")[0], "VALID"), "TRUE");
    EXPECT_NE(trace.find("<<dbadmSetStorageParamValid, return value is: SUCCESS\n"), std::string::npos);
    EXPECT_NE(trace.find("<<dbadmSetStorageParamValid, return value is: FAIL\n"), std::string::npos);
}

// Bytes pass as a password when they are well-formed UTF-8 without control characters. The empty
// text passes as well.
TEST(PasswordText, WhatAPersonCouldHaveTyped)
{
    // Some of the literals below are split in two because a hex escape takes in all hex digits
    // that follow it: written in one piece, the digits of 100 would become part of the escape
    // before them.
    struct Case {
        const char *text;
        bool typeable;
    } cases[] = {
        {"", true},
        {"Plain-ASCII 123 !~", true},
        {"q'uo\\te\"s;&<>", true},
        {"\xc3\xa9t\xc3\xa9", true},         // été
        {"\xe2\x82\xac" "100", true},            // €100
        {"\xf0\x9f\x98\x80", true},          // four bytes
        {"\x01" "abc", false},                 // control character
        {"abc\x7f", false},                  // DEL
        {"tab\there", false},
        {"\xc2\x85", false},                  // U+0085, a C1 control
        {"\xe9t\xe9", false},                  // single bytes of another character set
        {"\xc3", false},                      // cut short
        {"\xc0\xaf", false},                  // overlong
        {"\xed\xa0\x80", false},              // surrogate
        {"\xf4\x90\x80\x80", false},          // beyond U+10FFFF
        {"\x9b\xc3\xa9\x80", false},          // a lone continuation byte first
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.typeable, dbadm_password_typeable(c.text)) << c.text;
}

// Besides the text of n bytes, the rest of the decrypted blocks has to be zero. With n = 3 in one
// block of 16 bytes that means 13 zero bytes. A text of 16 bytes fills the block and needs no
// padding, but a single nonzero last byte after an empty text is enough to fail.
TEST(PasswordText, DecryptedBlocksAreTheTextAndZeroPadding)
{
    // Only the tag and the length of these values matter. Two hex digits stand for one byte, so 32
    // digits after the tag are one block of 16 bytes and 64 digits are two.
    const std::string one = "$1A$" + std::string(32, 'A');  // one block
    const std::string two = "$1A$" + std::string(64, 'A');  // two blocks
    const std::string legacy(32, 'x');                      // no tag, no padding
    struct Case {
        const std::string &enc;
        std::string clear;
        // Length of the text in bytes. In the two-block case that passes, 16 bytes and the 4 of
        // "tail" make 20, and 12 zero bytes fill the 32.
        int n;
        bool padded;
    } cases[] = {
        {one, std::string("abc") + std::string(13, '\0'), 3, true},
        {one, std::string(16, 'p'), 16, true},
        {one, std::string(16, '\0'), 0, true},
        {one, std::string("abc\0") + "random bytes", 3, false},  // other keys
        {one, std::string(15, '\0') + "\x01", 0, false},
        {two, std::string("ab\0") + std::string(13, 'q') + "tail" + std::string(12, '\0'), 20, false},
        {two, std::string(16, 'q') + "tail" + std::string(12, '\0'), 20, true},
        {legacy, std::string("abc\0junk"), 3, true},
    };
    for (const Case &c : cases) {
        // The added zero bytes make the buffer longer than the 32 bytes that the longest value
        // stands for, so a check up to the end of its last block stays inside.
        std::string buffer = c.clear + std::string(64, '\0');
        EXPECT_EQ(c.padded, dbadm_password_padded(c.enc.c_str(), buffer.data(), c.n)) << c.n << " " << c.enc;
    }
}

// The add accepts and encrypts these bytes without complaint. The get refuses them, because what
// it decrypts is not typeable text, and it reports this with the same trace line as any other
// failed decryption.
TEST_F(Param, PasswordThatIsNoTextIsUndecryptable)
{
    two_sets();
    capture();
    ASSERT_EQ(dbadmAuthParamAdd(1, "garbled", "Owner", "\x02\xff\x10junk", DBADM_ACCOUNT_GROUP, 0), 0);
    // The password buffer starts as "x" so that the test can see the failing get empty it.
    char name[DBADM_VALUE_SIZE] = "", password[DBADM_VALUE_SIZE] = "x", encrypted[DBADM_VALUE_SIZE] = "";
    EXPECT_EQ(dbadmAuthParamGet("garbled", name, password, encrypted), 1);
    std::string trace = captured();
    EXPECT_EQ(std::string(password), "");
    EXPECT_NE(trace.find("Decryption failed\n"), std::string::npos);
}

// Follows a password from the declaration through the stored attribute and back through the get,
// and checks that its clear text stays out of the trace.
TEST_F(Param, PasswordsAreStoredEncryptedAndReadBack)
{
    two_sets();
    capture();
    ASSERT_EQ(dbadmAuthParamAdd(1, "acct", "Owner", "s3cr3t-pw", DBADM_ACCOUNT_GROUP, 0), 0);
    ASSERT_EQ(dbadmAuthParamAddEx(1, "nopw", "", "", 7, 1, 1, 0), 0);
    char name[DBADM_VALUE_SIZE] = "", password[DBADM_VALUE_SIZE] = "", encrypted[DBADM_VALUE_SIZE] = "";
    EXPECT_EQ(dbadmAuthParamGet("acct", name, password, encrypted), 0);
    // The next get writes into the same buffers, so the results are copied first.
    std::string clear = password, account = name;
    // An account without a password is reported as a failure, with "Decryption failed" in the
    // trace. The encrypted text is optional: null is passed for it here.
    EXPECT_EQ(dbadmAuthParamGet("nopw", name, password, nullptr), 1);
    std::string trace = captured();

    // This is set 10, while the get read the active set 101. The comparison with encrypted below
    // therefore also shows that both sets hold the same stored text.
    _XmlNode *acct = children(option_set(10), "AUTHENTICATION_PARAMETER")[0];
    std::string stored = attr(acct, "PASSWORD");
    EXPECT_EQ(stored.rfind("$1A$", 0), 0u);
    // The nine characters of the password fit into one 16-byte block, which gives 32 hex digits;
    // the tag adds 4.
    EXPECT_EQ(stored.size(), 36u);
    EXPECT_EQ(attr(acct, "TYPE"), "GROUP");
    EXPECT_EQ(account, "Owner");
    EXPECT_EQ(clear, "s3cr3t-pw");
    EXPECT_EQ(std::string(encrypted), stored);
    EXPECT_EQ(trace.find("s3cr3t-pw"), std::string::npos);
    EXPECT_NE(trace.find("\tValue of 'PASSWORD' is '<<HIDDEN>>'\n"), std::string::npos);
    EXPECT_NE(trace.find("Decryption failed\n"), std::string::npos);

    // nopw was declared after acct, so it is the second account of the set.
    _XmlNode *nopw = children(option_set(101), "AUTHENTICATION_PARAMETER")[1];
    // An empty password is stored as empty text and not as an encrypted block.
    EXPECT_EQ(attr(nopw, "PASSWORD"), "");
    EXPECT_EQ(attr(nopw, "TYPE"), "OTHER");
    EXPECT_EQ(attr(nopw, "ATTR_NAME_CHANGEABLE"), "TRUE");
    EXPECT_EQ(attr(nopw, "ATTR_VALUE_CHANGEABLE"), "FALSE");
    EXPECT_EQ(attr(nopw, "MANDATORY"), "FALSE");
}

// Compares the whole trace of one lookup that succeeds and one that fails.
TEST_F(Param, LookupTrace)
{
    two_sets();
    capture();
    dbadmConnectParamAdd(101, "a", "1");
    dbadmConnectParamAdd(101, "b", "2");
    captured();
    // A new capture is started so that the lines of the two adds are not part of the comparison.
    capture();
    char value[DBADM_VALUE_SIZE] = "";
    EXPECT_EQ(dbadmConnectParamGet("b", value), 0);
    EXPECT_EQ(dbadmConnectParamGet("c", value), 1);
    // The count of right siblings leaves out the first node, so two parameters give 2 and then 1.
    // Both lookups pass two nodes, because b is the second. The failing one ends with the "Cannot
    // find" line and writes no exit line for either function.
    EXPECT_EQ(captured(),
              ">>dbadmConnectParamGet\n"
              ">>dbadmGetChildNodeByAttributeValue\n"
              "\tLooking for 'CONNECT_PARAMETER' node with attribute 'NAME' having value 'b'\n"
              "\tFound '2' sibling nodes of 'CONNECT_PARAMETER'\n"
              "\tFound '1' Right sibling nodes of 'CONNECT_PARAMETER'\n"
              "\tLooping through '2' nodes\n"
              "\tFound child node 'CONNECT_PARAMETER'\n"
              "\tFound child node 'CONNECT_PARAMETER'\n"
              "\tFound target child node 'CONNECT_PARAMETER' with attribute 'NAME' having value 'b'\n"
              "<<dbadmGetChildNodeByAttributeValue\n"
              "\tValue of 'NAME' is 'b'\n"
              "\tValue of 'VALUE' is '2'\n"
              "<<dbadmConnectParamGet\n"
              ">>dbadmConnectParamGet\n"
              ">>dbadmGetChildNodeByAttributeValue\n"
              "\tLooking for 'CONNECT_PARAMETER' node with attribute 'NAME' having value 'c'\n"
              "\tFound '2' sibling nodes of 'CONNECT_PARAMETER'\n"
              "\tFound '1' Right sibling nodes of 'CONNECT_PARAMETER'\n"
              "\tLooping through '2' nodes\n"
              "\tFound child node 'CONNECT_PARAMETER'\n"
              "\tFound child node 'CONNECT_PARAMETER'\n"
              "\tCannot find target child node 'CONNECT_PARAMETER' with attribute 'NAME' having value 'c'\n");
    // The failed lookup of c leaves the buffer alone, so it still holds the value of b.
    EXPECT_STREQ(value, "2");
}

TEST_F(Param, DeletingParameters)
{
    two_sets();
    capture();
    dbadmConfigParamAdd(1, "c", "v", "", "", "", DBADM_TYPE_CHAR, 0);
    dbadmStorageParamAdd(10, "s", 1, 0, "f", 0, 1, 0, 0, nullptr);
    EXPECT_EQ(dbadmConfigParamDelete(1, "c"), 0);
    // The parameter s was added to set 10 only. Deleting it from all sets still succeeds, although
    // set 101 has nothing to delete.
    EXPECT_EQ(dbadmStorageParamDelete(1, "s"), 0);
    std::string trace = captured();
    for (int id : {10, 101}) {
        EXPECT_TRUE(children(option_set(id), "CONFIGURATION_PARAMETER").empty());
        EXPECT_TRUE(children(option_set(id), "STORAGE_PARAMETER").empty());
    }
    // The shared delete routine names each set it visits by its NAME attribute, not by its number.
    EXPECT_NE(trace.find(">>dbadmParamDelete\n\tDelete from all '2' Option Sets\n"
                         "\tSibling name 'OPTION_SET' matches target, value of 'NAME' is 'ten'\n"),
              std::string::npos);
    EXPECT_NE(trace.find("\tDeleting parameter of type 'CONFIGURATION_PARAMETER' named 'c' with value 'v'\n"),
              std::string::npos);
}

// A last argument of 0 stores FALSE in the VALID attribute of a parameter in the active set.
TEST_F(Param, ValidityFlags)
{
    two_sets();
    capture();
    dbadmConnectParamAdd(101, "host", "h");
    dbadmConfigParamAdd(101, "db", "x", "", "", "", DBADM_TYPE_CHAR, 0);
    EXPECT_EQ(dbadmValidationFailed(DBADM_PARAM_CONNECT, "host", 0), 0);
    EXPECT_EQ(dbadmValidationFailed(DBADM_PARAM_CONFIG, "db", 0), 0);
    // The parameter db exists, so it is the kind, 4, that makes this call fail.
    EXPECT_EQ(dbadmValidationFailed(4, "db", 0), 1);
    EXPECT_EQ(dbadmSetConfigParamValid("missing", 0), 1);
    captured();
    EXPECT_EQ(attr(children(option_set(101), "CONNECT_PARAMETER")[0], "VALID"), "FALSE");
    EXPECT_EQ(attr(children(option_set(101), "CONFIGURATION_PARAMETER")[0], "VALID"), "FALSE");
    capture();
    // The value changes to y, but the flag from the failed validation stays; declaring a parameter
    // again does not clear it.
    dbadmConfigParamAdd(101, "db", "y", "", "", "", DBADM_TYPE_CHAR, 0);
    captured();
    EXPECT_EQ(attr(children(option_set(101), "CONFIGURATION_PARAMETER")[0], "VALID"), "FALSE")
        << "redeclaring keeps the flag";
}

TEST_F(Param, RootAndPrivateAttributesAndMessages)
{
    capture();
    // The two names are put below the lib directory of the document's ORV, which is the shared
    // root in this test. The call also sets its required-call bit, checked further down.
    EXPECT_EQ(dbadmStorageFilePutValue("edb", "edb_storage_param"), 0);
    EXPECT_EQ(dbadmDatabaseExists(1), 0);
    // 2 is stored as FALSE, so the argument is not simply tested for being nonzero.
    EXPECT_EQ(dbadmDatabaseValidateConf(2), 0);
    EXPECT_EQ(dbadmRdbmsPutValue("EnterpriseDB"), 0);
    // The result is 0 while MULTI_BYTE has not been set, and 1 once it is "0".
    EXPECT_EQ(dbadmMultibyteInstall(), 0);
    dbadmAttributeSet("MULTI_BYTE", "0");
    EXPECT_EQ(dbadmMultibyteInstall(), 1);
    EXPECT_EQ(dbadmPrivateAttributePut("Done", "TRUE"), 0);
    char value[DBADM_VALUE_SIZE] = "";
    EXPECT_EQ(dbadmPrivateAttributeGet("Done", value), 0);
    EXPECT_EQ(dbadmPrivateAttributeDelete("Done"), 0);
    // The attribute is already gone, which the second delete reports as 1, like the get after it.
    EXPECT_EQ(dbadmPrivateAttributeDelete("Done"), 1);
    EXPECT_EQ(dbadmPrivateAttributeGet("Done", value), 1);
    EXPECT_EQ(dbadmMessagePut(2, "42", "first"), 0);
    EXPECT_EQ(dbadmMessagePut(3, "43", "second"), 0);
    EXPECT_EQ(dbadmMessageLog(3, "a log line"), 0);
    EXPECT_EQ(dbadmErrorCodePut(77), 0);
    std::string trace = captured();

    EXPECT_EQ(attr(xmlIdRoot, "STORAGE_FILE_NAME"), shared_root().string() + "/lib/edb/edb_storage_param");
    EXPECT_EQ(attr(xmlIdRoot, "DATABASE_EXISTS"), "TRUE");
    EXPECT_EQ(attr(xmlIdRoot, "DATABASE_VALIDATE_CONF"), "FALSE");
    EXPECT_EQ(attr(xmlIdRoot, "RDBMS"), "EnterpriseDB");
    EXPECT_TRUE(callFlag & DBADM_CALLED_STORAGE_FILE_PUT);
    _XmlNode *err = xmlFindFirst(xmlIdRoot, "DB_ERROR");
    // dbadmErrorCodePut came last and replaced what the two messages had left. Its number, 77,
    // goes into ERROR_MESSAGE, and ERROR_CODE becomes 1300.
    EXPECT_EQ(attr(err, "ERROR_CODE"), "1300");
    EXPECT_EQ(attr(err, "ERROR_MESSAGE"), "77");
    auto records = children(err, "ERROR_LOG_RECORD");
    // The log line is kept as an element of its own with the text as its data. The two messages
    // add no such record, so the count is 1.
    ASSERT_EQ(records.size(), 1u);
    char text[64];
    xmlGetData(records[0], text, sizeof text);
    EXPECT_STREQ(text, "a log line");
    EXPECT_NE(trace.find("<<dbadmMultibyteInstall 0\n"), std::string::npos);
    EXPECT_NE(trace.find("Severity: 3\nError code: 43\nError message: second\n"), std::string::npos);
    EXPECT_NE(trace.find("Severity: 3\nError log: a log line\n"), std::string::npos);
    EXPECT_NE(trace.find("\tFound attribute 'Done'\n"), std::string::npos);
}

// Missing parts of the document are reported by a return value of 1 and a trace line, and the
// process goes on. The misuse in FatalMisuse, by contrast, ends it.
TEST_F(Param, MissingElementsAreReported)
{
    // A document without DB_ERROR or PRIVATE_ATTRIBUTES.
    xmlIdRoot = xmlNewElement("RDBMS_INSTALLATION", nullptr, xmlContext);
    capture();
    EXPECT_EQ(dbadmMessagePut(3, "1", "x"), 1);
    EXPECT_EQ(dbadmPrivateAttributePut("a", "b"), 1);
    // Number 1 means all sets, but there is none here, so the call fails instead of passing with
    // nothing done.
    EXPECT_EQ(dbadmConnectParamAdd(1, "p", "v"), 1);
    std::string trace = captured();
    EXPECT_NE(trace.find("Fatal error: Find on node 'DB_ERROR' failed\n"), std::string::npos);
    // The exit line follows the error at once, so this function still writes it when it fails.
    EXPECT_NE(trace.find("Fatal error: Find on node 'PRIVATE_ATTRIBUTES' failed\n<<dbadmPrivateAttributePut\n"),
              std::string::npos);
    EXPECT_NE(trace.find("Get Option Set failed\n"), std::string::npos);
}

using ParamDeathTest = Param;

// GoogleTest runs suites whose names end in DeathTest before the others, which the alias makes use
// of. EXPECT_EXIT runs its statement in a child process, so neither the exit nor the cleared root
// reaches the following tests. The empty pattern accepts any error output.
TEST_F(ParamDeathTest, FatalMisuse)
{
    char value[DBADM_VALUE_SIZE];
    // two_sets() was not called, so there is no active option set, and the get ends the process
    // with status 15. Without a document root, as in the next case, the status is 14.
    EXPECT_EXIT(dbadmConnectParamGet("x", value), ::testing::ExitedWithCode(15), "");
    EXPECT_EXIT(
        {
            xmlIdRoot = nullptr;
            dbadmOptionSetCreate(101, "x");
        },
        ::testing::ExitedWithCode(14), "");
}
