// Control flow of the installation driver: the command line, create mode (a new
// installation document from the driver's discovery) and execute mode (the document's
// actions performed one by one and the document written back).
#include "adm_main.h"

#include "adm_file.h"
#include "dbadm.h"
#include "dbadm_driver.h"
#include "version.h"

#include "al_alloc.h"
#include "al_env.h"
#include "al_log.h"
#include "al_pscheck.h"
#include "al_strm.h"
#include "xmlobj.h"
#include "xmlread.h"
#include "xmlwrite.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kRoot = "RDBMS_INSTALLATION";
constexpr const char *kAction = "ACTION";
constexpr const char *kComment = "\n<!-- DBADM Input file for '<svr>'-->";

enum class Mode { None, Create, Execute };

// Exit statuses of runs that stop early.
enum : int {
    EXIT_IMPLEMENTATION = 1,
    EXIT_NO_ORV = 2,
    EXIT_BAD_OPTION = 3,
    EXIT_USAGE = 4,
    EXIT_OPEN = 5,
    EXIT_REOPEN = 6,
    EXIT_WRITE = 7,
    EXIT_INIT = 8,
    EXIT_CONTEXT = 9,
    EXIT_PARSE = 10,
    EXIT_NO_ROOT = 11,
    EXIT_NO_ACTIVE_SET = 12,
    EXIT_NO_ACTIVE_SET_ID = 13,
};

[[noreturn]] void finish(int status)
{
    std::fflush(stdout);
    std::exit(status);
}

void usage(const char *prog) { std::printf("Usage: %s -C|-x <file> [<environment name>]\n", prog); }

struct CommandLine {
    Mode mode = Mode::None;
    const char *file = nullptr;
    const char *environment = nullptr;
};

// Options come first; the last -x/-C decides mode and file; the first argument after
// them that is not an option is the environment name.
CommandLine parse_arguments(int argc, char **argv, const char *prog)
{
    CommandLine cl;
    if (argc < 2 || argv[1][0] != '-') {
        usage(prog);
        finish(EXIT_USAGE);
    }
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char *arg = argv[i];
        char letter = arg[1];
        if (letter != 'x' && letter != 'C') {
            usage(prog);
            finish(EXIT_BAD_OPTION);
        }
        cl.mode = letter == 'x' ? Mode::Create : Mode::Execute;
        if (arg[2] != '\0') {
            cl.file = arg + 2;
        } else if (i + 1 < argc) {
            cl.file = argv[++i];
        } else {
            usage(prog);
            finish(EXIT_BAD_OPTION);
        }
    }
    if (i < argc)
        cl.environment = argv[i];
    if (!cl.file) {
        usage(prog);
        finish(EXIT_USAGE);
    }
    return cl;
}

// ---- create mode ------------------------------------------------------------------------

void create_root()
{
    std::printf(">>dbadmXmlCreateRoot\n");
    _XmlNode *comment = xmlNewNode(kComment, nullptr, xmlContext, XmlTypeData);
    xmlIdRoot = xmlNewNode(kRoot, nullptr, xmlContext, XmlTypeElement);
    xmlMoveListAndAdd(xmlIdRoot, nullptr, comment);

    static constexpr std::pair<const char *, const char *> rootAttrs[] = {
        {"ORV", ""},
        {"RDBMS", ""},
        {"LOCALE", ""},
        {"MULTI_BYTE", ""},
        {"DATABASE_EXISTS", ""},
        {"DATABASE_VALIDATE_CONF", ""},
        {"TABLE_DEF", ""},
        {"STORAGE_FILE_NAME", ""},
        {"OPTION_SET_HELP_ID", ""},
        {"UNICODE_SUPPORTED", "TRUE"},
        {"UNICODE_ENABLED", "FALSE"},
        {"ZERO_WIDTH_FACTOR", "0"},
    };
    for (const auto &[name, value] : rootAttrs)
        xmlSetAttribute(xmlIdRoot, name, value, xmlContext);
    xmlNewElement(kAction, xmlIdRoot, xmlContext);
    _XmlNode *err = xmlNewElement("DB_ERROR", xmlIdRoot, xmlContext);
    xmlSetAttribute(err, "ERROR_CODE", "", xmlContext);
    xmlSetAttribute(err, "ERROR_MESSAGE", "", xmlContext);
    xmlNewElement("PRIVATE_ATTRIBUTES", xmlIdRoot, xmlContext);
    std::printf("<<dbadmXmlCreateRoot\n");
}

int run_discovery(const char *environment)
{
    std::printf(">>dbadmDiscovery\n");
    if (db_Discovery(environment) != 0)
        return 1;
    if (!(callFlag & DBADM_CALLED_OPTION_SET_CREATE)) {
        std::printf("Implementation error for action 'Discovery':\n\tNo call to dbadmOptionSetCreate()");
        finish(EXIT_IMPLEMENTATION);
    }
    if (!(callFlag & DBADM_CALLED_HELP_ID_PUT)) {
        std::printf("Implementation error for action 'Discovery':\n\tNo call to dbadmHelpIdPutValue()");
        finish(EXIT_IMPLEMENTATION);
    }
    std::printf("<<dbadmDiscovery\n");
    return 0;
}

// ---- execute mode -----------------------------------------------------------------------

_XmlNode *get_active_option_set()
{
    std::printf(">>dbadmOptionSetGetActive\n");
    _XmlNode *os = dbadmGetChildNodeByAttributeValue(xmlIdRoot, "OPTION_SET", "CURRENT", "TRUE");
    if (!os) {
        std::printf("<<dbadmOptionSetGetActive\n");
        xmlIdOsActive = nullptr;
        std::printf("Failed to get active Option Set\n");
        finish(EXIT_NO_ACTIVE_SET);
    }
    char current[DBADM_VALUE_SIZE] = "", id[DBADM_VALUE_SIZE] = "", name[DBADM_VALUE_SIZE] = "";
    xmlGetAttribute(os, "CURRENT", current, DBADM_VALUE_SIZE - 1);
    xmlGetAttribute(os, "ID", id, DBADM_VALUE_SIZE - 1);
    xmlGetAttribute(os, "NAME", name, DBADM_VALUE_SIZE - 1);
    std::printf("\tValue of '%s' is '%s'\n", "NAME", name);
    std::printf("\tValue of '%s' is '%s'\n", "ID", id);
    std::printf("\tValue of '%s' is '%s'\n", "CURRENT", current);
    std::printf("<<dbadmOptionSetGetActive\n");
    xmlIdOsActive = os;
    return os;
}

// The option set ID: at most 7 characters, converted like strtol in base 10. A longer
// value cannot be an identifier that discovery made and is refused.
int active_option_set_id(_XmlNode *os)
{
    const char *value = xmlGetAttributeValue(os, "ID");
    if (!value || std::strlen(value) > 7) {
        std::printf("Failed to get active Option Set ID\n");
        finish(EXIT_NO_ACTIVE_SET_ID);
    }
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

// Root attributes of the Unicode check.
bool unicode_check_passes()
{
    char value[DBADM_VALUE_SIZE];
    if (dbadmAttributeGet("UNICODE_ENABLED", value) != 0 || std::strcmp(value, "TRUE") == 0)
        return true;
    return dbadmAttributeGet("DEPRECATED_SINGLEBYTE_ENABLED", value) == 0 && std::strcmp(value, "TRUE") == 0;
}

using Handler = int (*)(int set);

int validate_connect(int set)
{
    int r = db_ValidateConnect(set);
    int w = dbadmWriteJbdbResourceFile();
    std::printf("<<dbadmValidateConnect\n");
    return r != 0 || w != 0 ? 1 : 0;
}

int validate_input(int set)
{
    if (db_ValidateInput(set) != 0) {
        std::printf("<<dbadmValidateInput\n");
        return 1;
    }
    if (!(callFlag & DBADM_CALLED_DRIVER_STRING_PUT)) {
        std::printf("Implementation error for action 'ValidateInput':\n\tNo call to dbadmDriverStringPutValue()");
        finish(EXIT_IMPLEMENTATION);
    }
    std::printf("<<dbadmValidateInput\n");
    return dbadmGenerateStorage(set);
}

// Handlers whose closing line is printed on success only.
template <Handler H, const char *Name> int closing_on_success(int set)
{
    if (H(set) != 0)
        return 1;
    std::printf("<<%s\n", Name);
    return 0;
}

constexpr char kValidateConf[] = "dbadmValidateConf";
constexpr char kValidateStorage[] = "dbadmValidateStorage";
constexpr char kDatabaseAdd[] = "dbadmDatabaseAdd";
constexpr char kDatabaseRemove[] = "dbadmDatabaseRemove";
constexpr char kLoadStart[] = "dbadmDatabaseLoadStart";
constexpr char kLoadComplete[] = "dbadmDatabaseLoadComplete";

int validate_conf(int set)
{
    int r = db_ValidateConf(set);
    std::printf("<<%s\n", kValidateConf);
    return r != 0 ? 1 : 0;
}

struct Action {
    const char *attribute;
    const char *dispatching;  // the tab line
    const char *phase;        // the bracketed name
    Handler run;              // prints its own closing line
};

constexpr Action kActions[] = {
    {"DBADM_DATABASE_CHECK", "\tDispatching ValidateConnect...", "dbadmValidateConnect", validate_connect},
    {"DBADM_DATABASE_VALIDATE", "\tDispatching ValidateInput...", "dbadmValidateInput", validate_input},
    {"DBADM_DATABASE_VALIDATE_CONF", "\tDispatching ValidateConf...", kValidateConf, validate_conf},
    {"DBADM_DATABASE_VALIDATE_STORAGE", "\tDispatching ValidateStorage...", kValidateStorage,
     closing_on_success<db_ValidateStorage, kValidateStorage>},
    {"DBADM_DATABASE_ADD", "\tDispatching DatabaseAdd...", kDatabaseAdd, closing_on_success<db_DatabaseAdd, kDatabaseAdd>},
    {"DBADM_DATABASE_UNINSTALL", "\tDispatching DatabaseRemove...", kDatabaseRemove,
     closing_on_success<db_DatabaseRemove, kDatabaseRemove>},
    {"DBADM_DATABASE_LOAD_START", "\tDispatching DatabaseLoadStart...", kLoadStart,
     closing_on_success<db_DatabaseLoadStart, kLoadStart>},
    {"DBADM_DATABASE_COMPLETE", "\tDispatching DatabaseLoadComplete...", kLoadComplete,
     closing_on_success<db_DatabaseLoadComplete, kLoadComplete>},
};

// Performs the ACTION attributes in order; 0 when they ran out (or the loop ended for
// another reason than a failed action), 1 when an action failed.
int action_loop(int set)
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
        const Action *found = nullptr;
        for (const Action &a : kActions)
            if (std::strcmp(a.attribute, name) == 0)
                found = &a;
        if (!found) {
            std::printf("ACTION attribute '%s' does not match any known actions\n", name);
            std::printf("<<dbadmActionGet\n");
            return 0;
        }
        std::printf("\tAction '%s' found\n", name);
        std::printf("<<dbadmActionGet\n");
        if (xmlDeleteAttribute(action, nullptr, name, xmlContext) != 0)
            return 0;
        std::printf("%s\n", found->dispatching);
        std::printf(">>%s\n", found->phase);
        if (found->run(set) != 0)
            return 1;
    }
}

// ---- writing the document back ----------------------------------------------------------

void free_document(_XmlNode *first) { xmlDeleteList(first, nullptr, xmlContext); }

// The document goes to a temporary file beside the original, which replaces the
// original only once it is completely written and on disk: a failed write (full
// disk, I/O error, killed process) never costs the user the document.
class SafeWriter {
public:
    explicit SafeWriter(const char *file) : file_(file) {}
    ~SafeWriter() { discard(); }

    // Removes the temporary file; the original stays as it was.
    void discard()
    {
        if (!tmp_.empty())
            unlink(tmp_.c_str());
        tmp_.clear();
    }

    // Creates the temporary file with the original's mode; false when impossible.
    bool open()
    {
        char resolved[PATH_MAX];
        // A symbolic link is followed: the file it names is replaced, not the link.
        target_ = realpath(file_, resolved) ? resolved : file_;
        struct stat st {};
        if (stat(target_.c_str(), &st) != 0)
            return false;
        std::string dir = target_.substr(0, target_.rfind('/') + 1);
        std::string base = target_.substr(target_.rfind('/') + 1);
        std::string templ = dir + "." + base + ".XXXXXX";
        int fd = mkstemp(templ.data());
        if (fd < 0)
            return false;
        tmp_ = templ;
        if (fchmod(fd, st.st_mode & 07777) != 0 || !(stream_ = sdopen(fd, "wt"))) {
            close(fd);
            return false;
        }
        return true;
    }

    Stream *stream() const { return stream_; }

    // Flushes, syncs and closes the temporary file; false when any of it failed.
    bool complete()
    {
        bool ok = sflush(stream_) == 0 && fsync(static_cast<int>(stream_->handle)) == 0;
        ok = sclose(stream_) == 0 && ok;
        stream_ = nullptr;
        return ok;
    }

    bool replace_original()
    {
        if (rename(tmp_.c_str(), target_.c_str()) != 0)
            return false;
        tmp_.clear();
        return true;
    }

private:
    const char *file_;
    std::string target_;
    std::string tmp_;
    Stream *stream_ = nullptr;
};

[[noreturn]] void write_failed(const char *file)
{
    std::printf("Cannot write XML file: %s\n", file);
    finish(EXIT_WRITE);
}

} // namespace

int dbadm_main(int argc, char **argv)
{
    // Files and directories made by the program are never group- or world-writable.
    mode_t mask = umask(0);
    umask(mask | 022);

    const char *prog = argc > 0 && argv[0] ? argv[0] : "dbadm";
    if (argc == 2 && argv[1][0] == '-' && (argv[1][1] == 'V' || argv[1][1] == 'v')) {
        dbadm_version_report(stderr);
        return 0;
    }

    std::printf(">>dbadm main\n");
    const char *orv = std::getenv("ORV");
    if (!orv) {
        std::printf("Error: ORV not set\n");
        finish(EXIT_NO_ORV);
    }

    mal_change_block_size_of_id(0, 65536);
    mid = mal_reserve_id(0, 16384, xmlColorStrings, "adm");
    log_set_progname(prog, LOG_DEST_FILE | LOG_DEST_STDERR);

    CommandLine cl = parse_arguments(argc, argv, prog);

    std::printf("\tOpen file\n");
    Stream *stream = sopen(cl.file, cl.mode == Mode::Create ? "wt+" : "rt");
    if (!stream) {
        std::printf("Cannot open XML file: %s\n", cl.file);
        finish(EXIT_OPEN);
    }

    xmlContext = xmlCreateContext(mid);
    if (!xmlContext) {
        std::printf("xmlCreateContext failed\n");
        finish(EXIT_CONTEXT);
    }

    std::printf("\tInitialize user settings\n");
    if (init_user() != 0) {
        std::printf("initialization of user failed\n");
        finish(EXIT_INIT);
    }
    std::printf("\tMain processing\n");

    int result = 0;
    _XmlNode *first = nullptr;
    if (cl.mode == Mode::Create) {
        create_root();
        first = xmlGetLSib(xmlIdRoot);
        if (dbadmInitialize() != 0) {
            std::printf("dbadmInitialize failed\n");
            finish(EXIT_INIT);
        }
        result = run_discovery(cl.environment);

        std::printf(">>dbadmXmlFlushToFile\n");
        bool written = xmlWrite(stream, first, nullptr, 1) >= 0 && sflush(stream) == 0;
        free_document(first);
        std::printf("<<dbadmXmlFlushToFile\n");
        if (sclose(stream) != 0 || !written)
            write_failed(cl.file);
        std::printf("<<dbadm main\n");
        std::fflush(stdout);
        return result;
    }

    char message[256] = "";
    first = xmlRead(stream, message, xmlContext);
    if (!first) {
        std::printf("Parsing of input file '%s' failed with error '%s'\n", cl.file, message);
        finish(EXIT_PARSE);
    }
    xmlIdRoot = xmlFindFirstInList(first, nullptr, nullptr, kRoot);
    if (!xmlIdRoot) {
        std::printf("Fatal error: Find on node '%s' failed\n", kRoot);
        finish(EXIT_NO_ROOT);
    }
    std::printf("\tFound node '%s'\n", kRoot);

    _XmlNode *active = get_active_option_set();
    int set = active_option_set_id(active);

    if (user_info.package_combination[0] == '\0')
        std::snprintf(user_info.package_combination, sizeof user_info.package_combination, "%s", "Install");

    if (dbadmInitialize() != 0) {
        std::printf("dbadmInitialize failed\n");
        finish(EXIT_INIT);
    }

    bool unicodeOk = true;
    if (get_SolvaneServerVersion() > 2) {
        std::printf("--Unicode check\n");
        unicodeOk = unicode_check_passes();
    }
    if (!unicodeOk) {
        dbadmMessagePut(3, "3", "Halvo QX requires locale setting Unicode");
        std::printf("\tRetrieve and dispatch actions\n");
        result = 1;
    } else {
        std::printf("\tRetrieve and dispatch actions\n");
        result = action_loop(set);
    }

    sclose(stream);
    SafeWriter out(cl.file);
    if (!out.open()) {
        out.discard();
        std::printf("Cannot re-open XML file: %s\n", cl.file);
        finish(EXIT_REOPEN);
    }
    std::printf(">>dbadmXmlFlushToFile\n");
    bool written = xmlWrite(out.stream(), first, nullptr, 1) >= 0;
    free_document(first);
    std::printf("<<dbadmXmlFlushToFile\n");
    if (!out.complete() || !written) {
        out.discard();
        write_failed(cl.file);
    }
    if (!out.replace_original()) {
        out.discard();
        std::printf("Cannot re-open XML file: %s\n", cl.file);
        finish(EXIT_REOPEN);
    }
    std::printf("<<dbadm main\n");
    std::fflush(stdout);
    return result;
}
