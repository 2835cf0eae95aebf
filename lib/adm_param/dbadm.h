// The parameter interface: the only way a driver module reads and writes the
// installation document (option sets, parameters, validity flags, messages, private
// attributes, root flags). It knows nothing of any driver: main calls the driver.
#pragma once

#include "xmlobj.h"

// ---- document state of the run ---------------------------------------------------------

// One record holds it (DbadmDocState, adm_param_int.h, with its invariants); these
// names are references to its fields, for main and the driver module.
extern int &mid;                      // the "adm" memory pool
extern _XmlContext *&xmlContext;      // the run's XML context
extern _XmlNode *&xmlIdRoot;          // the RDBMS_INSTALLATION element
extern _XmlNode *&xmlIdOsActive;      // the active option set (execute mode)
extern unsigned int &callFlag;        // required calls made by the driver

// Bits of callFlag.
enum : unsigned int {
    DBADM_CALLED_OPTION_SET_CREATE = 1,
    DBADM_CALLED_HELP_ID_PUT = 2,
    DBADM_CALLED_DRIVER_STRING_PUT = 4,
    DBADM_CALLED_STORAGE_FILE_PUT = 8,
};

// Values read from the document fit buffers of this size (1024 characters).
constexpr int DBADM_VALUE_SIZE = 1025;

// Option set selector meaning every option set.
constexpr int DBADM_ALL_OPTION_SETS = 1;

// Account kinds of authentication parameters.
enum : int { DBADM_ACCOUNT_CURRENT_USER = 1, DBADM_ACCOUNT_GROUP = 2, DBADM_ACCOUNT_DBA = 4 };

// Configuration parameter types.
enum : int {
    DBADM_TYPE_YENO = 1,
    DBADM_TYPE_CHAR = 2,
    DBADM_TYPE_INT = 3,
    DBADM_TYPE_UINT = 4,
    DBADM_TYPE_DROPDOWN = 5,
    DBADM_TYPE_DROPDOWNLIST = 6,
    DBADM_TYPE_DROPDOWNCB = 7,
};

// Help identifier kinds.
enum : int {
    DBADM_HELP_OPTION_SET = 1,
    DBADM_HELP_AUTHENTICATION = 2,
    DBADM_HELP_CONNECT = 3,
    DBADM_HELP_CONFIGURATION = 4,
    DBADM_HELP_STORAGE = 5,
    DBADM_HELP_RESOURCE = 6,
    DBADM_HELP_STORAGE_FILE = 7,
    DBADM_HELP_PARAM_FILE = 8,
};

// Kinds of dbadmValidationFailed.
enum : int { DBADM_PARAM_CONNECT = 0, DBADM_PARAM_CONFIG = 1, DBADM_PARAM_AUTH = 2, DBADM_PARAM_STORAGE = 3 };

// A list of texts ends at a null entry or at an empty string.
using DbadmList = const char *const *;

// ---- node lookup --------------------------------------------------------------------------

_XmlNode *dbadmGetChildNodeByAttributeValue(_XmlNode *base, const char *elementName, const char *attrName,
                                            const char *value);

// ---- option sets and help identifiers --------------------------------------------------------

int dbadmOptionSetCreate(int id, const char *name);
int dbadmHelpIdPutValue(int kind, int helpId);

// ---- declaring parameters ---------------------------------------------------------------------

int dbadmConnectParamAdd(int set, const char *name, const char *value);
int dbadmConnectParamAddDropdown(int set, const char *name, DbadmList list);
int dbadmAuthParamAddEx(int set, const char *name, const char *value, const char *password, int accountKind,
                        int changeable, int neededForUninstall, int mandatory);
int dbadmAuthParamAdd(int set, const char *name, const char *value, const char *password, int accountKind,
                      int neededForUninstall);
// For types 1 to 4 minimumOrList is the minimum (a text); for 5 to 7 the drop-down list.
int dbadmConfigParamAddEx(int set, const char *name, const char *value, const char *defaultValue,
                          const void *minimumOrList, const char *maximum, int type, int mandatory, int fixed);
int dbadmConfigParamAdd(int set, const char *name, const char *value, const char *defaultValue,
                        const void *minimumOrList, const char *maximum, int type, int mandatory);
int dbadmConfigParamAddDropdown(int set, const char *name, const char *value, const char *defaultValue,
                                DbadmList list, int mandatory);
int dbadmConfigParamAddDropdownList(int set, const char *name, const char *value, const char *defaultValue,
                                    DbadmList list, int mandatory);
int dbadmConfigParamAddDropdownCb(int set, const char *name, const char *value, const char *defaultValue,
                                  DbadmList list, int mandatory);
int dbadmStorageParamAdd(int set, const char *name, int maxNames, int fixedValue, const char *defaultValue,
                         int fixedSize, int defaultSize, int minimumSize, int maximumSize, const char *rawDevice);

// ---- changing storage entries and deleting parameters -----------------------------------------

int dbadmStorageParamPut(int set, const char *name, const char *value, int size, int isProtected);
int dbadmStorageParamClear(int set, const char *name, int isProtected);
int dbadmStorageParamDelete(int set, const char *name);
int dbadmConfigParamDelete(int set, const char *name);

// ---- reading parameters of the active option set ----------------------------------------------

int dbadmConnectParamGet(const char *name, char *value);
int dbadmAuthParamGet(const char *name, char *value, char *password, char *encrypted);
int dbadmConfigParamGetEx(const char *name, char *value, char *defaultValue, char *minimum, char *maximum,
                          char *fixed);
int dbadmConfigParamGet(const char *name, char *value, char *defaultValue, char *minimum, char *maximum);
int dbadmStorageParamGet(const char *name, int index, char *value, int *size, char *rawDevice, int *isProtected);

// ---- validity ------------------------------------------------------------------------------------

int dbadmSetConnectParamValid(const char *name, int valid);
int dbadmSetAuthParamValid(const char *name, int valid);
int dbadmSetConfigParamValid(const char *name, int valid);
int dbadmSetStorageParamValid(const char *name, int index, int valid);
int dbadmValidationFailed(int kind, const char *name, int index);

// ---- root and private attributes, messages ---------------------------------------------------------

int dbadmAttributeGet(const char *name, char *value);
int dbadmAttributeSet(const char *name, const char *value);
int dbadmRdbmsPutValue(const char *text);
int dbadmDriverStringPutValue(const char *text);
int dbadmStorageFilePutValue(const char *directory, const char *file);
int dbadmDatabaseExists(int flag);
int dbadmDatabaseValidateConf(int flag);
int dbadmMultibyteInstall();
int dbadmPrivateAttributeGet(const char *name, char *value);
int dbadmPrivateAttributePut(const char *name, const char *value);
int dbadmPrivateAttributeDelete(const char *name);
int dbadmMessagePut(int severity, const char *code, const char *message);
int dbadmMessageLog(int severity, const char *line);
int dbadmErrorCodePut(int code);
