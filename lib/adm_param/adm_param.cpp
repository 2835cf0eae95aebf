// The parameter interface: driver modules declare, read and mark the parameters of
// the installation document through these operations, and every one of them leaves
// its trace on standard output, where the installer and support staff read it.
#include "adm_param_int.h"
#include "dbadm.h"

#include "adm_exit.h"
#include "adm_plan.h"

#include "crypt_verifier.h"
#include "mirel_crypt.h"

#include "al_str.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// The document state of the run (adm_param_int.h), and the names main and the driver
// module reach its fields by.
constinit DbadmDocState dbadm_doc;
constinit int &mid = dbadm_doc.pool;
constinit _XmlContext *&xmlContext = dbadm_doc.context;
constinit _XmlNode *&xmlIdRoot = dbadm_doc.root;
constinit _XmlNode *&xmlIdOsActive = dbadm_doc.active_set;
constinit unsigned int &callFlag = dbadm_doc.called;

namespace {

constexpr const char *kOptionSet = "OPTION_SET";
constexpr const char *kConnectParameter = "CONNECT_PARAMETER";
constexpr const char *kAuthParameter = "AUTHENTICATION_PARAMETER";
constexpr const char *kConfigParameter = "CONFIGURATION_PARAMETER";
constexpr const char *kStorageParameter = "STORAGE_PARAMETER";
constexpr const char *kFileInfo = "FILEINFO";
constexpr const char *kDropdown = "DROPDOWN";
constexpr const char *kPrivateAttributes = "PRIVATE_ATTRIBUTES";
constexpr const char *kDbError = "DB_ERROR";
constexpr const char *kHidden = "<<HIDDEN>>";

// Help identifier attribute per help kind: kind 1 sits on the root, kinds 2 to 8 on
// every option set, in the order an option set is created with them.
constexpr const char *kHelpIdAttrs[] = {nullptr,
                                        "OPTION_SET_HELP_ID",
                                        "AUTHENTICATION_HELP_ID",
                                        "CONNECT_HELP_ID",
                                        "CONFIGURATION_HELP_ID",
                                        "STORAGE_HELP_ID",
                                        "RESOURCE_HELP_ID",
                                        "STORAGE_FILE_HELP_ID",
                                        "PARAM_FILE_HELP_ID"};
static_assert(std::size(kHelpIdAttrs) == DBADM_HELP_PARAM_FILE + 1);

// Storage entry fields that are read through 16-byte buffers.
constexpr int kShortSize = 16;

void trace_in(const char *op) { std::printf(">>%s\n", op); }
void trace_out(const char *op) { std::printf("<<%s\n", op); }

// The end of an operation: its closing line when it succeeded (result 0); a failed
// operation returns without one.
int close_op(const char *op, int result)
{
    if (result != 0)
        return result;
    trace_out(op);
    return 0;
}
int close_op(const char *op, bool ok) { return close_op(op, ok ? 0 : 1); }

const char *flag(bool on) { return on ? "TRUE" : "FALSE"; }
// What the C library prints for a null text.
const char *printable(const char *text) { return text ? text : "(null)"; }

// Copies an attribute value into a buffer of `size` bytes, cut to size - 1 characters.
// The buffer is left as it was when the attribute is missing.
bool get_attr(_XmlNode *node, const char *name, char *out, int size = DBADM_VALUE_SIZE)
{
    if (xmlGetAttribute(node, name, out, size - 1) != 0)
        return false;
    out[size - 1] = '\0';
    return true;
}

std::string attr_or_empty(_XmlNode *node, const char *name)
{
    const char *v = xmlGetAttributeValue(node, name);
    return v ? v : "";
}

bool set_attr(_XmlNode *node, const char *name, const char *value)
{
    return xmlSetAttribute(node, name, or_empty(value), dbadm_doc.context) == 0;
}

bool name_is(_XmlNode *node, const char *name)
{
    const char *n = xmlGetNameValue(node);
    return n && std::strcmp(n, name) == 0;
}

// The entries of a list, up to a null entry or an empty string.
template <typename F> void for_each_entry(DbadmList list, F f)
{
    if (!list)
        return;
    for (; *list && **list; ++list)
        f(*list);
}

[[noreturn]] void no_active_set()
{
    std::printf("\tFatal: Value of xmlIdOsActive not set!\n");
    dbadm_exit(DBADM_EXIT_NO_ACTIVE_NODE);
}

// Announcements of the option set selection, per operation family.
struct SelectionTexts {
    const char *all;     // format with the number of nodes to visit
    const char *single;  // printed after the lookup of one set
};
constexpr SelectionTexts kAddTexts{"\tAdd to all '%d' Option Sets\n", "\tAdd to a single Option Set\n"};
constexpr SelectionTexts kPutTexts{"\tPut to all '%d' Option Sets\n", "\tAdd to a single Option Set\n"};
constexpr SelectionTexts kClearTexts{"\tClear all '%d' Option Sets\n", "\tClear a single Option Set\n"};
constexpr SelectionTexts kDeleteTexts{"\tDelete from all '%d' Option Sets\n", "\tDelete from single Option Set\n"};

// Applies op to the option sets the selector names: every OPTION_SET child of the
// root for 1 (with unnamed_ok, every node from the first option set on), else the
// one whose ID is the selector. Returns 1 when no set is found; otherwise the result
// of the last op call that failed, or 0.
int for_selected_sets(int set, const SelectionTexts *texts, bool unnamed_ok,
                      const std::function<int(_XmlNode *)> &op)
{
    if (set == DBADM_ALL_OPTION_SETS) {
        _XmlNode *node = xmlFindFirst(dbadm_doc.root, kOptionSet);
        if (!node) {
            std::printf("Get Option Set failed\n");
            return 1;
        }
        int visits = xmlGetNumRSib(node) + 1;
        if (texts)
            std::printf(texts->all, visits);
        int result = 0;
        for (int i = 0; i < visits && node; ++i) {
            if (i > 0) {
                std::printf("\tGet next sibling\n");
                node = xmlGetRSib(node);
                if (!node)
                    break;
            }
            if (unnamed_ok || name_is(node, kOptionSet))
                if (int r = op(node); r != 0)
                    result = r;
        }
        return result;
    }
    char id[32];
    std::snprintf(id, sizeof id, "%d", set);
    _XmlNode *node = dbadmGetChildNodeByAttributeValue(dbadm_doc.root, kOptionSet, "ID", id);
    if (!node) {
        std::printf("Get Option Set failed\n");
        return 1;
    }
    if (texts)
        std::printf("%s", texts->single);
    return op(node);
}

void print_sibling_match(_XmlNode *set)
{
    std::printf("\tSibling name '%s' matches target\n", printable(xmlGetNameValue(set)));
}

// The parameter of a kind and name in an option set.
_XmlNode *find_param(_XmlNode *set, const char *kind, const char *name)
{
    return dbadmGetChildNodeByAttributeValue(set, kind, "NAME", name);
}

// The parameter of a kind and name in the active option set, with the NAME line.
_XmlNode *find_active_param(const char *kind, const char *name)
{
    if (!dbadm_doc.active_set)
        no_active_set();
    _XmlNode *node = find_param(dbadm_doc.active_set, kind, name);
    if (node)
        std::printf("\tValue of '%s' is '%s'\n", "NAME", name);
    return node;
}

void append_dropdowns(_XmlNode *param, DbadmList list)
{
    for_each_entry(list, [&](const char *entry) {
        _XmlNode *dd = xmlNewElement(kDropdown, param, dbadm_doc.context);
        if (dd)
            set_attr(dd, "VALUE", entry);
    });
}

bool in_list(DbadmList list, const char *value)
{
    bool found = false;
    for_each_entry(list, [&](const char *entry) { found = found || std::strcmp(entry, value) == 0; });
    return found;
}

bool list_empty(DbadmList list) { return !list || !*list || !**list; }

int connect_param_add(int set, const char *name, const char *value, DbadmList list)
{
    constexpr const char *op = "_dbadmConnectParamAdd";
    trace_in(op);
    int r = for_selected_sets(set, &kAddTexts, false, [&](_XmlNode *os) {
        print_sibling_match(os);
        _XmlNode *param = xmlNewElement(kConnectParameter, os, dbadm_doc.context);
        if (!param)
            return 1;
        bool ok = set_attr(param, "VALID", "TRUE") && set_attr(param, "NAME", name) &&
                  set_attr(param, "VALUE", value) && set_attr(param, "FIXEDVALUE", "FALSE");
        append_dropdowns(param, list);
        return ok ? 0 : 1;
    });
    return close_op(op, r);
}

const char *account_type(int kind)
{
    switch (kind) {
    case DBADM_ACCOUNT_DBA:
        return "DBA";
    case DBADM_ACCOUNT_GROUP:
        return "GROUP";
    case DBADM_ACCOUNT_CURRENT_USER:
        return "CURRENT_USER";
    default:
        return "OTHER";
    }
}

constexpr const char *kTypeNames[] = {"", "YENO", "CHAR", "INT", "UINT", "DROPDOWN", "DROPDOWNLIST", "DROPDOWNCB"};

int set_valid(const char *op, const char *kind, const char *name, int valid)
{
    trace_in(op);
    _XmlNode *param = find_active_param(kind, name);
    if (!param)
        return 1;
    dbadm_plan_line("mark", std::string(name) + (valid ? " valid" : " invalid"));
    return close_op(op, set_attr(param, "VALID", flag(valid != 0)));
}

int param_delete(int set, const char *kind, const char *name)
{
    constexpr const char *op = "dbadmParamDelete";
    trace_in(op);
    int r = for_selected_sets(set, &kDeleteTexts, false, [&](_XmlNode *os) {
        std::printf("\tSibling name '%s' matches target, value of '%s' is '%s'\n", printable(xmlGetNameValue(os)),
                    "NAME", attr_or_empty(os, "NAME").c_str());
        _XmlNode *param = find_param(os, kind, name);
        if (!param)
            return 0;
        std::printf("\tDeleting parameter of type '%s' named '%s' with value '%s'\n", kind, name,
                    attr_or_empty(param, "VALUE").c_str());
        if (xmlDeleteList(param, param, dbadm_doc.context) != 0) {
            std::printf("\tDeletion of XML node failed\n");
            return 1;
        }
        return 0;
    });
    return close_op(op, r);
}

// The PRIVATE_ATTRIBUTES element, with its trace line.
_XmlNode *private_attributes()
{
    _XmlNode *node = xmlFindFirst(dbadm_doc.root, kPrivateAttributes);
    if (node)
        std::printf("\tFound node '%s'\n", kPrivateAttributes);
    else
        std::printf("Fatal error: Find on node '%s' failed\n", kPrivateAttributes);
    return node;
}

int root_flag(const char *op, const char *attr, int value)
{
    trace_in(op);
    return close_op(op, set_attr(dbadm_doc.root, attr, flag(value == 1)));
}

} // namespace

// ---- node lookup ------------------------------------------------------------------------------

_XmlNode *dbadmGetChildNodeByAttributeValue(_XmlNode *base, const char *elementName, const char *attrName,
                                            const char *value)
{
    constexpr const char *op = "dbadmGetChildNodeByAttributeValue";
    trace_in(op);
    std::printf("\tLooking for '%s' node with attribute '%s' having value '%s'\n", elementName, attrName,
                printable(value));
    int count = 0;
    // The result tree only serves the count; it stays in the context until the run ends.
    xmlFindSetOfSiblingNodes(base, elementName, 0, &count, dbadm_doc.context);
    std::printf("\tFound '%d' sibling nodes of '%s'\n", count, elementName);

    _XmlNode *node = xmlFindFirst(base, elementName);
    int right = -1;
    if (node)
        right = xmlGetNumRSib(node);
    else
        std::printf("Find on node '%s' failed\n", elementName);
    std::printf("\tFound '%d' Right sibling nodes of '%s'\n", right, elementName);
    std::printf("\tLooping through '%d' nodes\n", right + 1);

    char buf[DBADM_VALUE_SIZE];
    for (int i = 0; i < right + 1 && node; ++i, node = xmlGetRSib(node)) {
        const char *name = xmlGetNameValue(node);
        if (!name || std::strcmp(name, elementName) != 0) {
            std::printf("\tSibling name '%s' does not match target '%s'\n", name ? name : "", elementName);
            continue;
        }
        if (xmlGetParent(node) != base) {
            std::printf("\tNode '%s' is not a child of the Base node\n", name);
            continue;
        }
        std::printf("\tFound child node '%s'\n", name);
        if (get_attr(node, attrName, buf) && value && std::strcmp(buf, value) == 0) {
            std::printf("\tFound target child node '%s' with attribute '%s' having value '%s'\n", name, attrName,
                        value);
            trace_out(op);
            return node;
        }
    }
    std::printf("\tCannot find target child node '%s' with attribute '%s' having value '%s'\n", elementName,
                attrName, printable(value));
    return nullptr;
}

// ---- option sets and help identifiers -------------------------------------------------------------

int dbadmOptionSetCreate(int id, const char *name)
{
    constexpr const char *op = "dbadmOptionSetCreate";
    trace_in(op);
    if (!dbadm_doc.root) {
        std::printf("\tFatal: Value of xmlIdRoot not set!\n");
        dbadm_exit(DBADM_EXIT_NO_ROOT_NODE);
    }
    dbadm_doc.called |= DBADM_CALLED_OPTION_SET_CREATE;
    // 1 selects all option sets, so identifiers are 10, 11 or above 100.
    if (!(id == 10 || id == 11 || id > 100))
        return 1;
    _XmlNode *os = xmlNewElement(kOptionSet, dbadm_doc.root, dbadm_doc.context);
    if (!os)
        return 1;
    char idText[32];
    std::snprintf(idText, sizeof idText, "%d", id);
    bool ok = set_attr(os, "NAME", name) && set_attr(os, "ID", idText) && set_attr(os, "CURRENT", "FALSE");
    for (int kind = DBADM_HELP_AUTHENTICATION; kind <= DBADM_HELP_PARAM_FILE; ++kind)
        ok = ok && set_attr(os, kHelpIdAttrs[kind], "");
    return close_op(op, ok);
}

int dbadmHelpIdPutValue(int kind, int helpId)
{
    constexpr const char *op = "dbadmHelpIdPutValue";
    trace_in(op);
    dbadm_doc.called |= DBADM_CALLED_HELP_ID_PUT;
    if (kind < DBADM_HELP_OPTION_SET || kind > DBADM_HELP_PARAM_FILE)
        return 1;
    char text[32];
    std::snprintf(text, sizeof text, "%d", helpId);
    int result;
    if (kind == DBADM_HELP_OPTION_SET) {
        result = set_attr(dbadm_doc.root, kHelpIdAttrs[kind], text) ? 0 : 1;
    } else {
        result = 1;
        int r = for_selected_sets(DBADM_ALL_OPTION_SETS, &kAddTexts, false, [&](_XmlNode *os) {
            print_sibling_match(os);
            result = set_attr(os, kHelpIdAttrs[kind], text) ? 0 : 1;
            return 0;
        });
        if (r != 0)
            return r;
    }
    return close_op(op, result);
}

// ---- declaring parameters ----------------------------------------------------------------------------

int dbadmConnectParamAdd(int set, const char *name, const char *value)
{
    return connect_param_add(set, name, value, nullptr);
}

int dbadmConnectParamAddDropdown(int set, const char *name, DbadmList list)
{
    const char *value = list ? list[0] : nullptr;
    return connect_param_add(set, name, value, list ? list : nullptr);
}

int dbadmAuthParamAddEx(int set, const char *name, const char *value, const char *password, int accountKind,
                        int changeable, int neededForUninstall, int mandatory)
{
    constexpr const char *op = "dbadmAuthParamAddEx";
    trace_in(op);
    char encrypted[DBADM_VALUE_SIZE] = "";
    if (password && *password) {
        if (MirelGenericEncrypt(password, encrypted, sizeof encrypted, 5, 0) < 0) {
            std::printf("Failed to encrypt password, buffer too small?\n");
            return 1;
        }
    }
    int r = for_selected_sets(set, &kAddTexts, false, [&](_XmlNode *os) {
        print_sibling_match(os);
        _XmlNode *param = xmlNewElement(kAuthParameter, os, dbadm_doc.context);
        if (!param)
            return 1;
        bool ok = set_attr(param, "VALID", "TRUE") && set_attr(param, "NAME", name) &&
                  set_attr(param, "TYPE", account_type(accountKind)) && set_attr(param, "VALUE", value) &&
                  set_attr(param, "PASSWORD", encrypted) &&
                  set_attr(param, "ATTR_NAME_CHANGEABLE", flag(changeable == 1 || changeable == 3)) &&
                  set_attr(param, "ATTR_VALUE_CHANGEABLE", flag(changeable == 2 || changeable == 3)) &&
                  set_attr(param, "NEEDED_FOR_UNINSTALL", flag(neededForUninstall != 0)) &&
                  set_attr(param, "MANDATORY", flag(mandatory != 0));
        return ok ? 0 : 1;
    });
    // The clear password does not outlive the call in this frame.
    std::memset(encrypted, 0, sizeof encrypted);
    return close_op(op, r);
}

int dbadmAuthParamAdd(int set, const char *name, const char *value, const char *password, int accountKind,
                      int neededForUninstall)
{
    return dbadmAuthParamAddEx(set, name, value, password, accountKind, 3, neededForUninstall, 1);
}

int dbadmConfigParamAddEx(int set, const char *name, const char *value, const char *defaultValue,
                          const void *minimumOrList, const char *maximum, int type, int mandatory, int fixed)
{
    constexpr const char *op = "dbadmConfigParamAdd";
    trace_in(op);
    if (type < DBADM_TYPE_YENO || type > DBADM_TYPE_DROPDOWNCB)
        return 1;
    bool isList = type >= DBADM_TYPE_DROPDOWN;
    const char *minimum = isList ? nullptr : static_cast<const char *>(minimumOrList);
    DbadmList list = isList ? static_cast<DbadmList>(minimumOrList) : nullptr;

    char id[32];
    std::snprintf(id, sizeof id, "%d", set);
    char buf[DBADM_VALUE_SIZE];
    int result = 0;
    for (_XmlNode *os = xmlFindFirst(dbadm_doc.root, kOptionSet); os; os = xmlGetRSib(os)) {
        if (!name_is(os, kOptionSet))
            continue;
        if (set != DBADM_ALL_OPTION_SETS && !(get_attr(os, "ID", buf) && std::strcmp(buf, id) == 0))
            continue;
        _XmlNode *param = find_param(os, kConfigParameter, name);
        if (!param) {
            param = xmlNewElement(kConfigParameter, os, dbadm_doc.context);
            if (!param || !set_attr(param, "VALID", "TRUE") || !set_attr(param, "NAME", name)) {
                result = 1;
                continue;
            }
            std::printf("\tAdded node '%s' with attribute '%s' having value '%s'\n", kConfigParameter, "NAME", name);
        }
        bool ok = set_attr(param, "FIXEDVALUE", flag(fixed != 0)) && set_attr(param, "VALUE", value) &&
                  set_attr(param, "DEFAULTVALUE", defaultValue) && set_attr(param, "MINIMUM", minimum) &&
                  set_attr(param, "MAXIMUM", maximum) && set_attr(param, "MANDATORY", flag(mandatory != 0)) &&
                  set_attr(param, "TYPE", kTypeNames[type]);
        if (isList) {
            // Redeclaring replaces the whole list.
            for (_XmlNode *child = xmlGetFChild(param); child;) {
                _XmlNode *next = xmlGetRSib(child);
                if (name_is(child, kDropdown))
                    xmlDeleteList(child, child, dbadm_doc.context);
                child = next;
            }
            append_dropdowns(param, list);
        }
        if (ok && type == DBADM_TYPE_DROPDOWNLIST) {
            // The value of a restricted list stays inside the list.
            if (!get_attr(param, "VALUE", buf) || list_empty(list) || !in_list(list, buf))
                ok = set_attr(param, "VALUE", defaultValue);
        }
        if (!ok)
            result = 1;
    }
    return close_op(op, result);
}

int dbadmConfigParamAdd(int set, const char *name, const char *value, const char *defaultValue,
                        const void *minimumOrList, const char *maximum, int type, int mandatory)
{
    return dbadmConfigParamAddEx(set, name, value, defaultValue, minimumOrList, maximum, type, mandatory, 0);
}

int dbadmConfigParamAddDropdown(int set, const char *name, const char *value, const char *defaultValue,
                                DbadmList list, int mandatory)
{
    return dbadmConfigParamAddEx(set, name, value, defaultValue, list, nullptr, DBADM_TYPE_DROPDOWN, mandatory, 0);
}

int dbadmConfigParamAddDropdownList(int set, const char *name, const char *value, const char *defaultValue,
                                    DbadmList list, int mandatory)
{
    return dbadmConfigParamAddEx(set, name, value, defaultValue, list, nullptr, DBADM_TYPE_DROPDOWNLIST, mandatory,
                                 0);
}

int dbadmConfigParamAddDropdownCb(int set, const char *name, const char *value, const char *defaultValue,
                                  DbadmList list, int mandatory)
{
    return dbadmConfigParamAddEx(set, name, value, defaultValue, list, nullptr, DBADM_TYPE_DROPDOWNCB, mandatory, 0);
}

int dbadmStorageParamAdd(int set, const char *name, int maxNames, int fixedValue, const char *defaultValue,
                         int fixedSize, int defaultSize, int minimumSize, int maximumSize, const char *rawDevice)
{
    constexpr const char *op = "dbadmStorageParamAdd";
    trace_in(op);
    auto number = [](int n) { return std::to_string(n); };
    // A bound of 0 means no bound and is written empty.
    auto bound = [](int n) { return n == 0 ? std::string() : std::to_string(n); };
    int r = for_selected_sets(set, &kAddTexts, false, [&](_XmlNode *os) {
        print_sibling_match(os);
        _XmlNode *param = find_param(os, kStorageParameter, name);
        if (!param) {
            param = xmlNewElement(kStorageParameter, os, dbadm_doc.context);
            if (!param || !set_attr(param, "NAME", name))
                return 1;
            if (defaultValue && *defaultValue) {
                _XmlNode *file = xmlNewElement(kFileInfo, param, dbadm_doc.context);
                if (!file || !set_attr(file, "VALID", "TRUE") || !set_attr(file, "VALUE", defaultValue) ||
                    !set_attr(file, "SIZE", number(defaultSize).c_str()))
                    return 1;
            }
            std::printf("\tAdded node '%s' with attribute '%s' having value '%s'\n", kStorageParameter, "NAME", name);
        }
        bool ok = set_attr(param, "DEFAULTVALUE", defaultValue) && set_attr(param, "FIXEDVALUE", flag(fixedValue == 1)) &&
                  set_attr(param, "DEFAULTSIZE", number(defaultSize).c_str()) &&
                  set_attr(param, "FIXEDSIZE", flag(fixedSize == 1)) &&
                  set_attr(param, "MINIMUMSIZE", bound(minimumSize).c_str()) &&
                  set_attr(param, "MAXIMUMSIZE", bound(maximumSize).c_str()) &&
                  set_attr(param, "MAXNAMES", number(maxNames).c_str());
        if (ok && rawDevice && *rawDevice)
            ok = set_attr(param, "RAWDEVICE", rawDevice);
        return ok ? 0 : 1;
    });
    return close_op(op, r);
}

// ---- changing storage entries and deleting parameters ----------------------------------------------

int dbadmStorageParamPut(int set, const char *name, const char *value, int size, int isProtected)
{
    constexpr const char *op = "dbadmStorageParamPut";
    trace_in(op);
    char buf[DBADM_VALUE_SIZE];
    int r = for_selected_sets(set, &kPutTexts, true, [&](_XmlNode *os) {
        _XmlNode *param = find_param(os, kStorageParameter, name);
        if (!param)
            return 1;
        _XmlNode *entry = nullptr;
        for (_XmlNode *c = xmlGetFChild(param); c && !entry; c = xmlGetRSib(c))
            if (name_is(c, kFileInfo) && get_attr(c, "VALUE", buf) && value && std::strcmp(buf, value) == 0)
                entry = c;
        if (!entry && !(entry = xmlNewElement(kFileInfo, param, dbadm_doc.context)))
            return 1;
        bool ok = set_attr(entry, "VALID", "TRUE") && set_attr(entry, "VALUE", value) &&
                  set_attr(entry, "SIZE", std::to_string(size).c_str()) &&
                  set_attr(entry, "PROTECTED", flag(isProtected != 0));
        return ok ? 0 : 1;
    });
    return close_op(op, r);
}

int dbadmStorageParamClear(int set, const char *name, int isProtected)
{
    constexpr const char *op = "dbadmStorageParamClear";
    trace_in(op);
    const char *wanted = flag(isProtected != 0);
    int r = for_selected_sets(set, &kClearTexts, false, [&](_XmlNode *os) {
        _XmlNode *param = find_param(os, kStorageParameter, name);
        if (!param)
            return 1;
        for (_XmlNode *c = xmlGetFChild(param); c;) {
            _XmlNode *next = xmlGetRSib(c);
            if (name_is(c, kFileInfo)) {
                // An entry never marked counts as unprotected.
                const char *prot = xmlGetAttributeValue(c, "PROTECTED");
                if (std::strcmp(prot ? prot : "FALSE", wanted) == 0) {
                    std::printf("\tClear '%s'\n", attr_or_empty(c, "VALUE").c_str());
                    xmlDeleteList(c, c, dbadm_doc.context);
                }
            }
            c = next;
        }
        return 0;
    });
    return close_op(op, r);
}

int dbadmStorageParamDelete(int set, const char *name) { return param_delete(set, kStorageParameter, name); }

int dbadmConfigParamDelete(int set, const char *name) { return param_delete(set, kConfigParameter, name); }

// ---- reading parameters of the active option set -----------------------------------------------------

int dbadmConnectParamGet(const char *name, char *value)
{
    constexpr const char *op = "dbadmConnectParamGet";
    trace_in(op);
    _XmlNode *param = find_active_param(kConnectParameter, name);
    if (!param || !get_attr(param, "VALUE", value))
        return 1;
    std::printf("\tValue of '%s' is '%s'\n", "VALUE", value);
    trace_out(op);
    return 0;
}

bool dbadm_password_typeable(const char *text)
{
    std::vector<char32_t> chars;
    if (!crypt_utf8_decode(text, chars))
        return false;
    for (char32_t c : chars)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
    return true;
}

bool dbadm_password_padded(const char *enc, const char *clear, int n)
{
    const CryptMethod *method = getCryptMethod(enc);
    if (method == nullptr || method->decrypt != BlockCipherDecrypt || n < 0)
        return true;
    constexpr size_t kBlockBytes = 16;
    const size_t digits = std::strlen(enc) - std::strlen(method->tag);
    const size_t end = digits / (2 * kBlockBytes) * kBlockBytes;
    const auto length = static_cast<size_t>(n);
    if (length > end || std::memchr(clear, 0, length) != nullptr)
        return false;
    for (size_t i = length; i < end; ++i)
        if (clear[i] != 0)
            return false;
    return true;
}

int dbadmAuthParamGet(const char *name, char *value, char *password, char *encrypted)
{
    constexpr const char *op = "dbadmAuthParamGet";
    trace_in(op);
    _XmlNode *param = find_active_param(kAuthParameter, name);
    if (!param)
        return 1;
    if (get_attr(param, "VALUE", value))
        std::printf("\tValue of '%s' is '%s'\n", "VALUE", value);

    char ownEncrypted[DBADM_VALUE_SIZE] = "";
    char ownPassword[DBADM_VALUE_SIZE] = "";
    char *enc = encrypted ? encrypted : ownEncrypted;
    char *clear = password ? password : ownPassword;
    if (!get_attr(param, "PASSWORD", enc))
        enc = ownEncrypted;  // a missing password reads as an empty one
    std::printf("\tValue of '%s' is '%s'\n", "PASSWORD", kHidden);
    int n = BGD(enc, clear, DBADM_VALUE_SIZE, 0);
    // A value made with another installation's keys decrypts to bytes at random, its
    // padding included: no password of anybody's, so never one to log on or make an
    // account with.
    if (n >= 0 && (!dbadm_password_padded(enc, clear, n) || !dbadm_password_typeable(clear))) {
        std::memset(clear, 0, DBADM_VALUE_SIZE);
        n = -1;
    }
    std::memset(ownPassword, 0, sizeof ownPassword);
    if (n < 0) {
        std::printf("Decryption failed\n");
        return 1;
    }
    trace_out(op);
    return 0;
}

int dbadmConfigParamGetEx(const char *name, char *value, char *defaultValue, char *minimum, char *maximum,
                          char *fixed)
{
    constexpr const char *op = "dbadmConfigParamGet";
    trace_in(op);
    _XmlNode *param = find_active_param(kConfigParameter, name);
    if (!param)
        return 1;
    const std::pair<const char *, char *> outputs[] = {
        {"VALUE", value}, {"DEFAULTVALUE", defaultValue}, {"MINIMUM", minimum}, {"MAXIMUM", maximum},
        {"FIXEDVALUE", fixed}};
    for (const auto &[attr, out] : outputs)
        if (out && get_attr(param, attr, out))
            std::printf("\tValue of '%s' is '%s'\n", attr, out);
    trace_out(op);
    return 0;
}

int dbadmConfigParamGet(const char *name, char *value, char *defaultValue, char *minimum, char *maximum)
{
    return dbadmConfigParamGetEx(name, value, defaultValue, minimum, maximum, nullptr);
}

int dbadmStorageParamGet(const char *name, int index, char *value, int *size, char *rawDevice, int *isProtected)
{
    constexpr const char *op = "dbadmStorageParamGet";
    trace_in(op);
    _XmlNode *param = find_active_param(kStorageParameter, name);
    if (!param)
        return 1;
    if (rawDevice) {
        rawDevice[0] = '\0';
        if (get_attr(param, "RAWDEVICE", rawDevice, kShortSize))
            std::printf("\tValue of '%s' is '%s'\n", "RAWDEVICE", rawDevice);
    }
    _XmlNode *entry = xmlFindFirst(param, kFileInfo);
    if (entry && xmlGetParent(entry) != param)
        entry = nullptr;
    if (!entry) {
        std::printf("\tNo first FILEINFO node found\n");
        return 1;
    }
    for (int steps = index; steps > 0; --steps) {
        entry = xmlGetRSib(entry);
        if (!entry) {
            std::printf("\t%d FILEINFO node not found\n", steps);
            return 1;
        }
    }
    if (!name_is(entry, kFileInfo)) {
        std::printf("\tFatal: name %s not equal %s\n", printable(xmlGetNameValue(entry)), kFileInfo);
        return 1;
    }
    if (value && get_attr(entry, "VALUE", value))
        std::printf("\tValue of '%s' is '%s'\n", "VALUE", value);
    if (size) {
        char sizeText[kShortSize] = "";
        get_attr(entry, "SIZE", sizeText, kShortSize);
        *size = std::atoi(sizeText);
        std::printf("\tValue of '%s' is '%d'\n", "SIZE", *size);
    }
    if (isProtected) {
        char prot[kShortSize] = "";
        get_attr(entry, "PROTECTED", prot, kShortSize);
        *isProtected = std::strcmp(prot, "TRUE") == 0 ? 1 : 0;
        std::printf("\tValue of '%s' is '%d'\n", "PROTECTED", *isProtected);
    }
    trace_out(op);
    return 0;
}

// ---- validity --------------------------------------------------------------------------------------------

int dbadmSetConnectParamValid(const char *name, int valid)
{
    return set_valid("dbadmSetConnectParamValid", kConnectParameter, name, valid);
}

int dbadmSetAuthParamValid(const char *name, int valid)
{
    return set_valid("dbadmSetAuthParamValid", kAuthParameter, name, valid);
}

int dbadmSetConfigParamValid(const char *name, int valid)
{
    return set_valid("dbadmSetConfigParamValid", kConfigParameter, name, valid);
}

int dbadmSetStorageParamValid(const char *name, int index, int valid)
{
    trace_in("dbadmSetStorageParamValid");
    int result = 1;
    if (_XmlNode *param = find_active_param(kStorageParameter, name)) {
        _XmlNode *entry = xmlFindFirst(param, kFileInfo);
        if (entry && xmlGetParent(entry) != param)
            entry = nullptr;
        // Only FILEINFO siblings count; anything else between them is passed over.
        for (int passed = 0; entry && passed < index;) {
            entry = xmlGetRSib(entry);
            if (entry && name_is(entry, kFileInfo))
                ++passed;
        }
        if (entry && set_attr(entry, "VALID", flag(valid != 0))) {
            dbadm_plan_line("mark", std::string(name) + "[" + std::to_string(index) + "]" + (valid ? " valid" : " invalid"));
            result = 0;
        }
    }
    std::printf("<<dbadmSetStorageParamValid, return value is: %s\n", result == 0 ? "SUCCESS" : "FAIL");
    return result;
}

int dbadmValidationFailed(int kind, const char *name, int index)
{
    constexpr const char *op = "dbadmValidationFailed";
    trace_in(op);
    int r;
    switch (kind) {
    case DBADM_PARAM_CONNECT:
        r = dbadmSetConnectParamValid(name, 0);
        break;
    case DBADM_PARAM_CONFIG:
        r = dbadmSetConfigParamValid(name, 0);
        break;
    case DBADM_PARAM_AUTH:
        r = dbadmSetAuthParamValid(name, 0);
        break;
    case DBADM_PARAM_STORAGE:
        r = dbadmSetStorageParamValid(name, index, 0);
        break;
    default:
        return 1;
    }
    return close_op(op, r);
}

// ---- root and private attributes, messages ---------------------------------------------------------------

int dbadmAttributeGet(const char *name, char *value)
{
    constexpr const char *op = "dbadmAttributeGet";
    trace_in(op);
    return close_op(op, get_attr(dbadm_doc.root, name, value));
}

int dbadmAttributeSet(const char *name, const char *value)
{
    constexpr const char *op = "dbadmAttributeSet";
    trace_in(op);
    return close_op(op, set_attr(dbadm_doc.root, name, value));
}

int dbadmRdbmsPutValue(const char *text)
{
    constexpr const char *op = "dbadmRdbmsPutValue";
    trace_in(op);
    return close_op(op, text && set_attr(dbadm_doc.root, "RDBMS", text));
}

int dbadmDriverStringPutValue(const char *text)
{
    constexpr const char *op = "dbadmDriverStringPutValue";
    trace_in(op);
    dbadm_doc.called |= DBADM_CALLED_DRIVER_STRING_PUT;
    return close_op(op, text && set_attr(dbadm_doc.root, "TABLE_DEF", text));
}

int dbadmStorageFilePutValue(const char *directory, const char *file)
{
    constexpr const char *op = "dbadmStorageFilePutValue";
    trace_in(op);
    dbadm_doc.called |= DBADM_CALLED_STORAGE_FILE_PUT;
    char orv[DBADM_VALUE_SIZE] = "";
    get_attr(dbadm_doc.root, "ORV", orv);
    char path[1040];
    std::snprintf(path, sizeof path, "%s/lib/%s/%s", orv, or_empty(directory), or_empty(file));
    return close_op(op, set_attr(dbadm_doc.root, "STORAGE_FILE_NAME", path));
}

int dbadmDatabaseExists(int flagValue) { return root_flag("dbadmDatabaseExists", "DATABASE_EXISTS", flagValue); }

int dbadmDatabaseValidateConf(int flagValue)
{
    return root_flag("dbadmDatabaseValidateConf", "DATABASE_VALIDATE_CONF", flagValue);
}

int dbadmMultibyteInstall()
{
    trace_in("dbadmMultibyteInstall");
    char value[DBADM_VALUE_SIZE] = "";
    bool present = get_attr(dbadm_doc.root, "MULTI_BYTE", value);
    std::printf("<<dbadmMultibyteInstall %s\n", value);
    return !present || std::strcmp(value, "1") == 0 ? 0 : 1;
}

int dbadmPrivateAttributeGet(const char *name, char *value)
{
    constexpr const char *op = "dbadmPrivateAttributeGet";
    trace_in(op);
    _XmlNode *node = private_attributes();
    int result = node && get_attr(node, name, value) ? 0 : 1;
    trace_out(op);
    return result;
}

int dbadmPrivateAttributePut(const char *name, const char *value)
{
    constexpr const char *op = "dbadmPrivateAttributePut";
    trace_in(op);
    _XmlNode *node = private_attributes();
    int result = node && set_attr(node, name, value) ? 0 : 1;
    trace_out(op);
    return result;
}

int dbadmPrivateAttributeDelete(const char *name)
{
    constexpr const char *op = "dbadmPrivateAttributeDelete";
    trace_in(op);
    int result = 1;
    if (_XmlNode *node = private_attributes(); node && xmlGetAttributeValue(node, name)) {
        std::printf("\tFound attribute '%s'\n", name);
        result = xmlDeleteAttribute(node, nullptr, name, dbadm_doc.context) == 0 ? 0 : 1;
    }
    trace_out(op);
    return result;
}

int dbadmMessagePut(int severity, const char *code, const char *message)
{
    constexpr const char *op = "dbadmMessagePut";
    trace_in(op);
    _XmlNode *err = xmlFindFirst(dbadm_doc.root, kDbError);
    if (!err) {
        std::printf("Fatal error: Find on node '%s' failed\n", kDbError);
        return 1;
    }
    if (code)
        set_attr(err, "ERROR_CODE", code);
    if (message)
        set_attr(err, "ERROR_MESSAGE", message);
    std::printf("Severity: %d\nError code: %s\nError message: %s\n", severity, printable(code), printable(message));
    dbadm_plan_failure(code, message);
    trace_out(op);
    return 0;
}

int dbadmMessageLog(int severity, const char *line)
{
    constexpr const char *op = "dbadmMessageLog";
    trace_in(op);
    _XmlNode *err = xmlFindFirst(dbadm_doc.root, kDbError);
    if (!err) {
        std::printf("Fatal error: Find on node '%s' failed\n", kDbError);
        return 1;
    }
    if (!xmlNewDataElement("ERROR_LOG_RECORD", or_empty(line), err, dbadm_doc.context))
        return 1;
    std::printf("Severity: %d\nError log: %s\n", severity, printable(line));
    trace_out(op);
    return 0;
}

int dbadmErrorCodePut(int code)
{
    constexpr const char *op = "dbadmErrorCodePut";
    trace_in(op);
    char text[32];
    std::snprintf(text, sizeof text, "%d", code);
    int r = dbadmMessagePut(3, "1300", text);
    return close_op(op, r);
}

void dbadm_exit(DbadmExit status)
{
    std::fflush(stdout);
    std::exit(status);
}
