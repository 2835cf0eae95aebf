// The driver error numbers by name: the driver's own (1 to 999, their texts in the
// table of dbs_errtext.cpp) and the server errors a driver tests for, 1000 plus the
// server's ORA number. dbs_errno holds one of them, 0 for none.
#pragma once

enum DbsError : int {
    DBS_OK = 0,

    DBS_DUPLICATE_VALUE = 100,
    DBS_ILLEGAL_ARGUMENT = 102,
    DBS_RECORD_LOCKED = 107,
    DBS_KEY_EXISTS = 108,
    DBS_OBJECT_MISSING = 109,  // what a drop named does not exist (no text of its own)
    DBS_END_OF_FILE = 110,
    DBS_NO_RECORD = 111,
    DBS_TABLE_LOCKED = 113,
    DBS_NOT_IN_TRANSACTION = 203,
    DBS_OUT_OF_RANGE = 205,
    DBS_RECORD_NOT_LOCKED = 206,
    DBS_PERMISSION_DENIED = 208,
    DBS_ILLEGAL_STATE = 215,
    DBS_GENERAL_SQL_ERROR = 304,
    DBS_DIVISION_BY_ZERO = 306,
    DBS_STRING_TRUNCATION = 307,
    DBS_CARDINALITY = 310,
    DBS_QUERY_TIMEOUT = 313,
    DBS_TRIM_ERROR = 317,
    DBS_INVALID_ESCAPE_CHARACTER = 319,
    DBS_INVALID_ESCAPE_SEQUENCE = 325,
    DBS_CONFIGURATION = 402,
    DBS_MEMORY = 501,
    DBS_TABLE_MISSING = 506,
    DBS_TABLE_EXISTS = 507,
    DBS_NOT_LOGGED_ON = 508,
    DBS_BAD_CURSOR = 509,
    DBS_DATABASE_NOT_ON = 510,
    DBS_CORRUPT_DICTIONARY = 512,
    DBS_CONNECTION_LOST = 522,
    DBS_DATABASE_FULL = 523,
    DBS_NO_RESOURCE = 525,
    DBS_LOGON_DENIED = 540,
    DBS_SNAPSHOT_TOO_OLD = 555,
    DBS_SEQUENCE_INACCESSIBLE = 721,
    DBS_SEQUENCE_MAXIMUM = 722,
    DBS_TOO_MANY_ROWS = 901,

    // Server errors: 1000 plus the ORA number.
    DBS_SERVER_ERRORS = 1000,
    DBS_MAX_OPEN_CURSORS = 2000,     // ORA-01000
    DBS_CURSOR_INVALIDATED = 2003,   // ORA-01003
    DBS_USER_MISSING = 2918,         // ORA-01918: the user (or schema) does not exist
    DBS_ROLE_MISSING = 2919,         // ORA-01919
    DBS_USER_NAME_TAKEN = 2920,      // ORA-01920: the name is taken (also a schema's)
    DBS_ROLE_NAME_TAKEN = 2921,      // ORA-01921
};
