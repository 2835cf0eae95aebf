// The process-wide records of the runtime, which every module may read: the trace
// mask, the application user's settings and the settings needed before the user is
// known. User initialisation fills them; nothing here depends on another module.
#pragma once

#include <cstddef>
#include <cstdint>

// Trace mask tested by every trace of the library (octal in the environment).
extern unsigned int DEBUG_LEVEL;

// Size of the company bit map (one bit per company number 0..999).
constexpr int AL_COMPAUTH_BYTES = 125;

// The application user's settings: one field per user resource, plus the user
// name and the terminal. unixuser and osuser share one field.
struct UserInfo {
    char ghoststart = '<';
    char ghostend = '>';
    char *unixuser = nullptr;
    char usertype = 'N';
    unsigned char exec_perms = 1;
    char startmenu[17] = "";
    int16_t compnr = 0;
    char company[31] = "Halvo";
    char language = '2';
    char datalang[6] = "";   // the user's data language
    char dateformat[7] = "YYMMDD";
    char datesep = '/';
    char timesep = ':';
    char thousep = '.';
    char radixchar = ',';
    int16_t starttime = 0;
    int16_t endtime = 2400;
    int16_t termauth = 0;
    unsigned char compauth[AL_COMPAUTH_BYTES] = {};
    unsigned char history = 0;
    char passwd[513] = "";
    int16_t lockdelay = -1;
    char first_dow = '1';
    char package_combination[9] = "";
    char shell[21] = "";
    int16_t domaincheck = 0;
    char overflow_ch = '!';
    char hide_ch = '+';
    char noref_ch = '*';
    char input_ch = 'u';
    int16_t timer = 0;
    unsigned char max_main = 5;
    char locale[15] = "ISO-8859-1";
    int16_t n_vrc_path = 0;
    char **vrc_path = nullptr;
    int n_vrc_entries = 0;
    int32_t bidi = 1;
    int32_t print_delay = 1;
    int32_t all_dev = 1;
    char *appl_server = nullptr;
    char std_program[17] = "";
    char *startprogram = nullptr;
    char *startprogram_gui = nullptr;
    char *system_shell = nullptr;
    char timeam[16] = "am";
    char timepm[16] = "pm";
    char timezone[51] = "__unspecified_timezone__";
    int32_t sens_labeling_enabled = 0;
    int32_t sens_non_sens_printing_device = 0;
    char hostname[30] = "";
    char *log_errorhook = nullptr;
    int32_t use_extra_logging = 1;
    int32_t use_utc_logtimes = 1;
    int32_t log_lock_retry_count = 200;
    int32_t unicode_l2d = 1;
    int32_t stp_win_def = 0;
    char *def_textg = nullptr;
    char *def_textf = nullptr;
    char *text_auth = nullptr;
    char *roles = nullptr;
    int32_t stp_old_options = 0;
    int32_t stp_session_code = 0;
    int32_t enable_all_logs = 0;
    int32_t toolbar1 = 0;
    int32_t toolbar2 = 0;
    int32_t hide_format_errors = 0;
    int32_t allow_fallback_to_standalone_driver = 0;
    int32_t extended_company_range = 0;
    int32_t socket_ipv6_mode = 1;
    int32_t ipc_accept_timeout = 60;
    int32_t force_point_as_currency_decimal_point = 0;
    unsigned char utc40 = 0;
    int32_t mle_all_data_languages = 1;

    char user_name[9] = "";  // the application user
    char terminal[11] = "";
};

extern UserInfo user_info;

// Settings needed before the user is known (registered while the user names are
// settled): the application user of an operating-system user, the high-ASCII
// tolerance, the log rotation, and the stack-trace program.
struct BootstrapInfo {
    char mireluser[21] = "";
    int32_t high_ascii_tolerance = -1;
    int32_t high_ascii_tolerance_strict_mode = 0;
    int32_t log_size = 2048;           // kilobytes at which the log file rotates
    int32_t log_rotation_count = 5;    // numbered log files
    int32_t undo_fix_484756_iso88591 = 0;
    char *replace_as_symbol = nullptr;
    char *stack_trace_program = nullptr;  // null: the default program
};

extern BootstrapInfo al_bootstrap_info;
