// Control flow of the installation driver: the command line, create mode (a new
// installation document from the driver's discovery) and execute mode (the document's
// actions performed one by one and the document written back).
#include "adm_main.h"

#include "adm_main_int.h"
#include "adm_plan.h"
#include "dbadm.h"
#include "version.h"

#include "al_alloc.h"
#include "al_env.h"
#include "al_log.h"
#include "al_pscheck.h"
#include "al_strm.h"
#include "xmlobj.h"
#include "xmlread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr const char *kRoot = "RDBMS_INSTALLATION";
constexpr const char *kComment = "\n<!-- DBADM Input file for '<svr>'-->";

enum class Mode { None, Create, Execute };

void usage(const char *prog) { std::printf("Usage: %s -C|-x <file> [<environment name>]\n", prog); }

void help(const char *prog)
{
    usage(prog);
    std::printf("  -x <file>     create a new installation document in <file>\n"
                "  -C <file>     perform the actions of the installation document in <file>\n"
                "                and write it back with their results\n"
                "  -n            with -C: plan only; print what the actions would do, one PLAN line\n"
                "                each, and change nothing (no statement that changes the server, no\n"
                "                file written, the document left as it is)\n"
                "  --verbose     with -n: print each statement beside its decision\n"
                "  -V, -v        print the version report\n"
                "  -h            print this text\n");
}

struct CommandLine {
    Mode mode = Mode::None;
    const char *file = nullptr;
    const char *environment = nullptr;
    bool plan = false;
    bool verbose = false;
};

// Options come first; the last -x/-C decides mode and file; the first argument after
// them that is not an option is the environment name. -n and --verbose may stand
// anywhere among the options; they belong to execute mode.
CommandLine parse_arguments(int argc, char **argv, const char *prog)
{
    CommandLine cl;
    if (argc < 2 || argv[1][0] != '-') {
        usage(prog);
        dbadm_exit(DBADM_EXIT_USAGE);
    }
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-n") == 0 || std::strcmp(arg, "--verbose") == 0) {
            (arg[1] == 'n' ? cl.plan : cl.verbose) = true;
            continue;
        }
        char letter = arg[1];
        if (letter != 'x' && letter != 'C') {
            usage(prog);
            dbadm_exit(DBADM_EXIT_BAD_OPTION);
        }
        cl.mode = letter == 'x' ? Mode::Create : Mode::Execute;
        if (arg[2] != '\0') {
            cl.file = arg + 2;
        } else if (i + 1 < argc) {
            cl.file = argv[++i];
        } else {
            usage(prog);
            dbadm_exit(DBADM_EXIT_BAD_OPTION);
        }
    }
    if (i < argc)
        cl.environment = argv[i];
    // The plan options after the operands would otherwise be passed over, and a run
    // meant as a plan would change the server.
    for (int j = i; j < argc; ++j)
        if (std::strcmp(argv[j], "-n") == 0 || std::strcmp(argv[j], "--verbose") == 0) {
            usage(prog);
            dbadm_exit(DBADM_EXIT_BAD_OPTION);
        }
    if (!cl.file) {
        usage(prog);
        dbadm_exit(DBADM_EXIT_USAGE);
    }
    // A plan is made of a document's actions; --verbose is a way of showing one.
    if ((cl.plan && cl.mode != Mode::Execute) || (cl.verbose && !cl.plan)) {
        usage(prog);
        dbadm_exit(DBADM_EXIT_BAD_OPTION);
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
    xmlNewElement("ACTION", xmlIdRoot, xmlContext);
    _XmlNode *err = xmlNewElement("DB_ERROR", xmlIdRoot, xmlContext);
    xmlSetAttribute(err, "ERROR_CODE", "", xmlContext);
    xmlSetAttribute(err, "ERROR_MESSAGE", "", xmlContext);
    xmlNewElement("PRIVATE_ATTRIBUTES", xmlIdRoot, xmlContext);
    std::printf("<<dbadmXmlCreateRoot\n");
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
        dbadm_exit(DBADM_EXIT_NO_ACTIVE_SET);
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
        dbadm_exit(DBADM_EXIT_NO_ACTIVE_SET_ID);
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

void initialize_driver()
{
    if (dbadmInitialize() != 0) {
        std::printf("dbadmInitialize failed\n");
        dbadm_exit(DBADM_EXIT_INIT);
    }
}

// ---- the three sections of a run --------------------------------------------------------

// Start-up of both modes: the process, the log, the command line, the document file,
// the XML context and the user. Returns the command line and the opened stream.
CommandLine start_up(int argc, char **argv, Stream **stream)
{
    const char *prog = argc > 0 && argv[0] ? argv[0] : "dbadm";
    std::printf(">>dbadm main\n");
    if (!std::getenv("ORV")) {
        std::printf("Error: ORV not set\n");
        dbadm_exit(DBADM_EXIT_NO_ORV);
    }

    mal_change_block_size_of_id(0, 65536);
    mid = mal_reserve_id(0, 16384, xmlColorStrings, "adm");
    log_set_progname(prog, LOG_DEST_FILE | LOG_DEST_STDERR);

    CommandLine cl = parse_arguments(argc, argv, prog);
    if (cl.plan)
        dbadm_plan_start(cl.verbose);

    std::printf("\tOpen file\n");
    if (cl.mode == Mode::Create) {
        dbadm_lock_new_document(cl.file);
        *stream = sopen(cl.file, "wt+");
    } else {
        *stream = dbadm_open_document(cl.file);
    }
    if (!*stream) {
        std::printf("Cannot open XML file: %s\n", cl.file);
        dbadm_exit(DBADM_EXIT_OPEN);
    }

    xmlContext = xmlCreateContext(mid);
    if (!xmlContext) {
        std::printf("xmlCreateContext failed\n");
        dbadm_exit(DBADM_EXIT_CONTEXT);
    }

    std::printf("\tInitialize user settings\n");
    if (init_user() != 0) {
        std::printf("initialization of user failed\n");
        dbadm_exit(DBADM_EXIT_INIT);
    }
    std::printf("\tMain processing\n");
    return cl;
}

// Create mode: the skeleton, the driver's discovery, the new document; 0 or 1.
int create_mode(const CommandLine &cl, Stream *stream)
{
    create_root();
    _XmlNode *first = xmlGetLSib(xmlIdRoot);
    initialize_driver();
    int result = dbadm_run_discovery(cl.environment);
    dbadm_write_new_document(stream, first, cl.file);
    return result;
}

// Execute mode: the document read, its actions performed, the document written back;
// 0 or 1.
int execute_mode(const CommandLine &cl, Stream *stream)
{
    char message[256] = "";
    _XmlNode *first = xmlRead(stream, message, xmlContext);
    if (!first) {
        std::printf("Parsing of input file '%s' failed with error '%s'\n", cl.file, message);
        dbadm_exit(DBADM_EXIT_PARSE);
    }
    xmlIdRoot = xmlFindFirstInList(first, nullptr, nullptr, kRoot);
    if (!xmlIdRoot) {
        std::printf("Fatal error: Find on node '%s' failed\n", kRoot);
        dbadm_exit(DBADM_EXIT_NO_ROOT);
    }
    std::printf("\tFound node '%s'\n", kRoot);

    _XmlNode *active = get_active_option_set();
    int set = active_option_set_id(active);

    // Release detection reads an empty package combination as "not installed".
    if (user_info.package_combination[0] == '\0')
        std::snprintf(user_info.package_combination, sizeof user_info.package_combination, "%s", "Install");

    initialize_driver();

    int result;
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
        result = dbadm_action_loop(set);
    }

    sclose(stream);
    if (dbadm_planning()) {
        // The document stays as it was; the plan ends with its summary.
        xmlDeleteList(first, nullptr, xmlContext);
        dbadm_plan_summary(result);
        return result;
    }
    dbadm_write_back_document(first, cl.file);
    return result;
}

} // namespace

int dbadm_main(int argc, char **argv)
{
    // The trace is written line by line, also into a file or a pipe, so that a run
    // that is killed or stops answering has shown every line up to that point.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Files and directories made by the program are never group- or world-writable.
    mode_t mask = umask(0);
    umask(mask | 022);

    if (argc == 2 && argv[1][0] == '-' && (argv[1][1] == 'V' || argv[1][1] == 'v')) {
        dbadm_version_report(stderr);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
        help(argv[0] && *argv[0] ? argv[0] : "dbadm");
        return 0;
    }

    Stream *stream = nullptr;
    CommandLine cl = start_up(argc, argv, &stream);
    int result = cl.mode == Mode::Create ? create_mode(cl, stream) : execute_mode(cl, stream);
    std::printf("<<dbadm main\n");
    std::fflush(stdout);
    return result;
}
