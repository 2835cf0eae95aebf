// User initialisation: the user resources and the user file, the installation
// variables and the terminal, the data languages, single sign-on and the variables
// not passed on, in the order of _init_user. The records it fills are in al_records.h,
// the user names in al_usrname.h.
#pragma once

#include "al_records.h"
#include "al_usrname.h"

#include <cstddef>
#include <cstdint>

struct Resource;

// The user resources (registered by the default loading).
extern Resource al_resources[];

// ---- User initialisation ------------------------------------------------------------

// Result codes of _init_user and read_user_info.
enum : int {
    NO_USER_ERROR = 0,
    E_USER = 1,      // program name, data language or company number
    E_TERM = 2,      // a super user on a terminal that is not authorised
    E_TIME = 3,      // a super user outside the allowed hours
    E_BAD_USER = 4,  // no user file, no zone directory, or not allowed for this OS user
    E_CONFIG = 5,    // installation variables, multi-tenant requirements
    E_SETENV = 6,    // an environment variable could not be set
};

// Flags of _init_user.
enum : int {
    INIT_USER_NO_EXTERN_VARS = 0x1,  // no installation variables; undefined resources kept
    INIT_USER_SERVER = 0x2,          // failures through the log, no unixuser check
    INIT_USER_DATA_LANGS = 0x4,      // use data languages
};

// Once per process (a second call returns 0 at once).
int _init_user(int flags);
int init_user(void);         // _init_user(6)
int init_server_user(void);  // _init_user(2)
int init_tarnix_user(void);  // _init_user(5)
// The name of a result code; "Unknown error_string" for any other number.
const char *get_init_user_error_string(int code);

// Registers the user resources and loads the default files (once per process).
void al_load_default_res(int keep_undefined);
// Loads the user file of name and checks zone, hours and company; a result code.
int read_user_info(const char *user_name, int keep_undefined);
// File-creation mask, working directory, package combination, company and terminal
// from the installation variables; 1, or 0 with the reason in message (at most
// size-1 characters).
int init_extern_vars(int tenant, char *message, size_t size);

// Settings taken from the installation variables and the terminal.
extern char TERM_[32];         // the terminal device name without its directory
extern char TERMINAL[21];      // the short terminal code
extern char GETCWD[1024];      // the working directory
extern char PACKAGE_COMB[16];  // the package combination
extern char ORV_COMPNR[5];     // the company number

// The user type: 1 for a super user ("S"); the type, or '?' before it is known.
int is_mirel_super_user(void);
char get_mirel_user_type(void);
// 1 when the user may switch to company (always for a super user).
int compnr_change_allowed(int company);
// The highest company number, 999 or 9999 with extended_company_range, and the
// matching format "999" or "9999".
int compnr_max(void);
const char *compnr_format(void);

// The date formats derived from dateformat and datesep: with a four-digit year,
// and with separators between the parts.
void set_formatted_date(void);
const char *get_formatted_date(int four_digit_year, int separated);

// 0, or -2 for a value other than -1, 0 and 1.
int set_socket_ipv6_mode(int mode);

// Called with the value of utc40 whenever it is set; the default hook sets the
// width of time values in streams (5 bytes when on, else 4).
using Utc40ResourceHook = void (*)(int on);
void SetUtc40ResourceHook(Utc40ResourceHook hook);

// ---- Data languages ---------------------------------------------------------------------

// Entries of the table; index 63 stands for the undefined language "und  ".
constexpr int AL_MAX_DATA_LANGS = 63;
constexpr int AL_UNDEFINED_DATA_LANG_IX = 63;

struct DataLang {
    char migration[6];  // replaces the code in get_data_lang_migration once set
    char code[6];       // five characters, padded with blanks
    char status;        // 'b' base, 'a' available, '+' or '-' hidden
};

// The base language first, the available ones in file order, the hidden ones last.
struct DataLangTable {
    int no_langs = -1;   // available languages, base included; -1: no file
    int no_hidden = -1;  // hidden languages; -1: no file
    int current = -1;    // index of the current language; -1 until chosen
    DataLang langs[AL_MAX_DATA_LANGS] = {};
};

extern DataLangTable data_langs;

// Builds a table from the text of a data-language file. 0, or -1 after a message
// that makes the table unusable (the caller must not go on with it).
int _parse_data_langs(const char *text, size_t length, DataLangTable *table);
// A data-language code as the table holds it: letters before "_" in lower case,
// after it in upper case, padded with blanks to five characters.
void normalize_data_lang(const char *code, char out[6]);

int get_no_data_langs(void);
int get_no_data_langs_with_hidden(void);
int get_current_data_lang_ix(void);
const char *get_current_data_lang(void);
const char *get_base_data_lang(void);
// 63 gives "und  ", an index outside the table "<erroneous language index>".
const char *get_data_lang(int index);
// Case-insensitive; "und  " gives 63; -1 when absent.
int get_data_lang_ix(const char *code);
// 0 when code is an available language (it becomes current), else 1.
int set_current_data_lang(const char *code);
// 0 when index names a language of the table (it becomes current), else 1.
int set_current_data_lang_ix(int index);
// Iterates over the available and hidden languages: start with index -1; 1 with the
// next index, its code and status, 0 at the end.
int get_next_data_lang(int *index, const char **code, char *status);
int set_data_lang_migration(int index, const char *code);
const char *get_data_lang_migration(int index);

// ---- Single sign-on -------------------------------------------------------------------------

// 1 when the user logged in by single sign-on (ORV_USER_SSO_CONTEXT_LOGIN set and
// not empty, decided once).
int UserLoggedInBySSO(void);
void SetUserLoggedInBySSO(void);
// Frees the stored sign-on document and allocates one of length+1 bytes.
char *ReplaceSAMLDocument(size_t length);
char *GetSAMLDocument(void);

// ---- Variables not passed on ---------------------------------------------------------------

// Empties USER and ORV_USER when they are set.
void unset_user_env_vars(void);
// Empties every restricted variable that is set.
void unset_restricted_env_vars(void);
// Whether a variable (a name, or name=value) may not be passed on; with a value only
// when it differs from the value the table allows.
int is_restricted_env_var(const char *variable, int include_tenant_list);
