// Main's calls into the driver module: initialisation, discovery, storage generation and
// one handler per installation action, each with the trace lines around it and the
// implementation checks that catch a driver which skipped a required call.
#include "adm_main_int.h"

#include "adm_file.h"
#include "dbadm.h"
#include "dbadm_driver.h"

#include "xmlobj.h"

#include <cstdio>
#include <cstring>

namespace {

// Drives the installation by consuming attributes of the document's ACTION element: the loop reads
// an attribute name, looks it up in a table, removes it from the document and runs the handler
// found there. Handlers report failure as nonzero, which is reduced to 1 and stops the loop. Where
// a driver call must have made certain calls back, callFlag is tested after it succeeds, and a
// missing bit ends the process instead of returning.
constexpr const char *kAction = "ACTION";

// Calls that a successful driver call of an action requires, in the order checked.
struct RequiredCall {
    unsigned int bit;  // of callFlag
    const char *action;
    const char *call;
};
// The action texts must equal the argument given to dbadm_check_implementation; a name spelt
// differently selects no row, so the check would pass unnoticed.
constexpr RequiredCall kRequiredCalls[] = {
    {DBADM_CALLED_OPTION_SET_CREATE, "Discovery", "dbadmOptionSetCreate"},
    {DBADM_CALLED_HELP_ID_PUT, "Discovery", "dbadmHelpIdPutValue"},
    {DBADM_CALLED_DRIVER_STRING_PUT, "ValidateInput", "dbadmDriverStringPutValue"},
    {DBADM_CALLED_STORAGE_FILE_PUT, "GenerateStorage", "dbadmStorageFilePutValue"},
};

using Handler = int (*)(int set);

int validate_connect(int set)
{
    // The resource file is written even when the connection check failed, and a failure of either
    // step fails the action.
    int r = db_ValidateConnect(set);
    int w = dbadmWriteJbdbResourceFile();
    return r != 0 || w != 0 ? 1 : 0;
}

int validate_input(int set)
{
    if (db_ValidateInput(set) != 0) {
        std::printf("<<dbadmValidateInput\n");
        return 1;
    }
    dbadm_check_implementation("ValidateInput");
    std::printf("<<dbadmValidateInput\n");
    // Storage generation is part of this action, so its failure fails the action too. The closing
    // line is printed before it, which keeps the two trace blocks from nesting and is why the
    // table entry is marked Own.
    return dbadmGenerateStorage(set);
}

struct Action {
    const char *attribute;
    const char *dispatching;  // the tab line
    const char *phase;        // the bracketed name
    Handler run;
    // Closing line printed by the loop; validate_input prints its own.
    enum { Always, OnSuccess, Own } closing;
};

constexpr Action kActions[] = {
    {"DBADM_DATABASE_CHECK", "\tDispatching ValidateConnect...", "dbadmValidateConnect", validate_connect,
     Action::Always},
    {"DBADM_DATABASE_VALIDATE", "\tDispatching ValidateInput...", "dbadmValidateInput", validate_input, Action::Own},
    {"DBADM_DATABASE_VALIDATE_CONF", "\tDispatching ValidateConf...", "dbadmValidateConf", db_ValidateConf,
     Action::Always},
    {"DBADM_DATABASE_VALIDATE_STORAGE", "\tDispatching ValidateStorage...", "dbadmValidateStorage",
     db_ValidateStorage, Action::OnSuccess},
    {"DBADM_DATABASE_ADD", "\tDispatching DatabaseAdd...", "dbadmDatabaseAdd", db_DatabaseAdd, Action::OnSuccess},
    {"DBADM_DATABASE_UNINSTALL", "\tDispatching DatabaseRemove...", "dbadmDatabaseRemove", db_DatabaseRemove,
     Action::OnSuccess},
    {"DBADM_DATABASE_LOAD_START", "\tDispatching DatabaseLoadStart...", "dbadmDatabaseLoadStart",
     db_DatabaseLoadStart, Action::OnSuccess},
    {"DBADM_DATABASE_COMPLETE", "\tDispatching DatabaseLoadComplete...", "dbadmDatabaseLoadComplete",
     db_DatabaseLoadComplete, Action::OnSuccess},
};

const Action *find_action(const char *attribute)
{
    // The whole name must match, as some names begin with another: DBADM_DATABASE_VALIDATE is also
    // the start of DBADM_DATABASE_VALIDATE_CONF.
    for (const Action &a : kActions)
        if (std::strcmp(a.attribute, attribute) == 0)
            return &a;
    return nullptr;
}

// One action: its trace lines around the handler; 0 when it succeeded.
int perform(const Action &a, int set)
{
    std::printf("%s\n", a.dispatching);
    std::printf(">>%s\n", a.phase);
    int r = a.run(set) != 0 ? 1 : 0;
    // A failed OnSuccess action leaves its ">>" line without a matching "<<" line in the trace.
    if (a.closing == Action::Always || (a.closing == Action::OnSuccess && r == 0))
        std::printf("<<%s\n", a.phase);
    return r;
}

} // namespace

void dbadm_check_implementation(const char *action)
{
    // Rows are tested in table order and the first missing call ends the process: if Discovery
    // made neither of its two calls, only dbadmOptionSetCreate is named.
    for (const RequiredCall &c : kRequiredCalls)
        if (std::strcmp(c.action, action) == 0 && !(callFlag & c.bit)) {
            std::printf("Implementation error for action '%s':\n\tNo call to %s()", action, c.call);
            dbadm_exit(DBADM_EXIT_FAILED);
        }
}

int dbadmInitialize()
{
    constexpr const char *op = "dbadmInitialize";
    std::printf(">>%s\n", op);
    if (db_Initialize() != 0)
        return 1;
    std::printf("<<%s\n", op);
    return 0;
}

int dbadmGenerateStorage(int set)
{
    constexpr const char *op = "dbadmGenerateStorage";
    std::printf(">>%s\n", op);
    if (db_GenerateStorage(set) != 0)
        return 1;
    // Runs only after the driver reported success, so a driver that failed early is not also
    // blamed for a skipped call.
    dbadm_check_implementation("GenerateStorage");
    std::printf("<<%s\n", op);
    return 0;
}

int dbadm_run_discovery(const char *environment)
{
    std::printf(">>dbadmDiscovery\n");
    if (db_Discovery(environment) != 0)
        return 1;
    dbadm_check_implementation("Discovery");
    std::printf("<<dbadmDiscovery\n");
    return 0;
}

// Returns 1 only when a handler failed. No ACTION element, no attribute left, an unknown name or a
// failed removal all end the loop with 0.
int dbadm_action_loop(int set)
{
    for (;;) {
        std::printf(">>dbadmActionGet\n");
        _XmlNode *action = xmlFindFirst(xmlIdRoot, kAction);
        if (!action) {
            std::printf("Find on node '%s' failed\n", kAction);
            std::printf("<<dbadmActionGet\n");
            return 0;
        }
        char name[DBADM_VALUE_SIZE] = "";
        if (xmlGetAttributeName(action, 0, name, DBADM_VALUE_SIZE - 1) != 0) {
            std::printf("\tFind attribute in node ACTION failed\n");
            std::printf("<<dbadmActionGet\n");
            return 0;
        }
        const Action *found = find_action(name);
        if (!found) {
            std::printf("ACTION attribute '%s' does not match any known actions\n", name);
            std::printf("<<dbadmActionGet\n");
            return 0;
        }
        std::printf("\tAction '%s' found\n", name);
        std::printf("<<dbadmActionGet\n");
        // The attribute goes before the handler runs, so the next pass meets a different one and a
        // failed action does not stay requested in the document. If removal fails the loop must
        // stop, or it would find the same name again.
        if (xmlDeleteAttribute(action, nullptr, name, xmlContext) != 0)
            return 0;
        if (perform(*found, set) != 0)
            return 1;
    }
}
