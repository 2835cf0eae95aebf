// Exit statuses of dbadm: the one table that main and the parameter interface end the
// process with, and that the manual and tests read. 0 and 1 are the result of a run
// that wrote its document; every other status stops the run early.
#pragma once

enum DbadmExit : int {
    DBADM_EXIT_OK = 0,
    DBADM_EXIT_FAILED = 1,            // discovery or an action failed; an implementation error
    DBADM_EXIT_NO_ORV = 2,            // ORV not set
    DBADM_EXIT_BAD_OPTION = 3,        // unknown option letter, -x/-C without a file name
    DBADM_EXIT_USAGE = 4,             // no option, or no file name
    DBADM_EXIT_OPEN = 5,              // the document file cannot be opened
    DBADM_EXIT_REOPEN = 6,            // the document may not be written back
    DBADM_EXIT_WRITE = 7,             // writing the document failed; the original is kept
    DBADM_EXIT_INIT = 8,              // user or driver initialisation failed
    DBADM_EXIT_CONTEXT = 9,           // no XML context
    DBADM_EXIT_PARSE = 10,            // the document cannot be read
    DBADM_EXIT_NO_ROOT = 11,          // the document has no RDBMS_INSTALLATION element
    DBADM_EXIT_NO_ACTIVE_SET = 12,    // no option set is current
    DBADM_EXIT_NO_ACTIVE_SET_ID = 13, // the current option set has no usable ID
    DBADM_EXIT_NO_ROOT_NODE = 14,     // an option set was created without a document
    DBADM_EXIT_NO_ACTIVE_NODE = 15,   // an active-set operation ran outside execute mode
};

struct DbadmExitStatus {
    DbadmExit status;
    const char *meaning;
};

// Every status, in order, with what it tells the installer.
inline constexpr DbadmExitStatus kDbadmExitStatuses[] = {
    {DBADM_EXIT_OK, "success"},
    {DBADM_EXIT_FAILED, "discovery or an action failed (DB_ERROR says why), or an implementation error"},
    {DBADM_EXIT_NO_ORV, "ORV is not set"},
    {DBADM_EXIT_BAD_OPTION, "unknown option, or -x/-C without a file name"},
    {DBADM_EXIT_USAGE, "no option or no file name"},
    {DBADM_EXIT_OPEN, "the document file cannot be opened"},
    {DBADM_EXIT_REOPEN, "the user may not write the document (or it is no local file); it is left as it was"},
    {DBADM_EXIT_WRITE, "writing the document failed; it is left as it was"},
    {DBADM_EXIT_INIT, "user or driver initialisation failed"},
    {DBADM_EXIT_CONTEXT, "no XML context"},
    {DBADM_EXIT_PARSE, "the document is not readable XML"},
    {DBADM_EXIT_NO_ROOT, "the document has no RDBMS_INSTALLATION element"},
    {DBADM_EXIT_NO_ACTIVE_SET, "no option set has CURRENT=\"TRUE\""},
    {DBADM_EXIT_NO_ACTIVE_SET_ID, "the current option set has no usable ID"},
    {DBADM_EXIT_NO_ROOT_NODE, "internal: an option set was created without a document"},
    {DBADM_EXIT_NO_ACTIVE_NODE, "internal: the active option set was used outside execute mode"},
};

// Flushes the trace on standard output and ends the process with the status.
[[noreturn]] void dbadm_exit(DbadmExit status);
