// The installation variables of user initialisation and the terminal: the file-creation
// mask, the working directory, the package combination, the company number and the
// terminal's codes, each in its fixed field.
#include "al_env.h"
#include "al_env_int.h"

#include "al_gtenv.h"
#include "al_str.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

char TERM_[32];
char TERMINAL[21];
char GETCWD[1024];
char PACKAGE_COMB[16];
char ORV_COMPNR[5];

namespace {

// What this module keeps between calls.
struct ExternVarsState {
    std::string orv_compnr_text;  // ORV_COMPNR as given, uncut
};
ExternVarsState g_ext;

} // namespace

const std::string &al_orv_compnr_text(void)
{
    return g_ext.orv_compnr_text;
}

// ---- Installation variables and the terminal ----------------------------------------------

namespace {

void put_message(char *message, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void put_message(char *message, size_t size, const char *format, ...)
{
    if (message == nullptr || size == 0)
        return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, size, format, ap);
    va_end(ap);
}

long octal_var(const char *name, long fallback)
{
    const char *v = getvar(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    return std::strtol(v, nullptr, 8);
}

// Copies a variable into a field; false when it had to be cut.
bool copy_var(char *field, size_t size, const char *name)
{
    const char *v = getvar(name);
    ncopystr(field, v != nullptr ? v : "", size - 1, 1);
    return v == nullptr || std::strlen(v) < size;
}

void copy_compnr()
{
    copy_var(ORV_COMPNR, sizeof ORV_COMPNR, "ORV_COMPNR");
    const char *v = getvar("ORV_COMPNR");
    g_ext.orv_compnr_text = v != nullptr ? v : "";
}

// TERM_ and TERMINAL from a device name: the name without its directory, and the
// first three digits of its trailing digits, else its last three characters.
void set_terminal(const char *device)
{
    const char *slash = std::strrchr(device, '/');
    ncopystr(TERM_, slash != nullptr ? slash + 1 : device, sizeof TERM_ - 1, 1);
    const std::string_view name(TERM_);
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    std::string code;
    if (digits < name.size())
        code = std::string(name.substr(digits, 3));
    else
        code = std::string(name.substr(name.size() > 3 ? name.size() - 3 : 0));
    ncopystr(TERMINAL, code.c_str(), sizeof TERMINAL - 1, 1);
}

} // namespace

int init_extern_vars(int tenant, char *message, size_t size)
{
    put_message(message, size, "%s", "");
    const long bmask = octal_var("BMASK", 6);
    const long absolute = octal_var("USE_BMASK_AS_ABSOLUTE", 0);
    const mode_t current = umask(0);
    umask(absolute ? static_cast<mode_t>(bmask & 0777) : static_cast<mode_t>((current | bmask | 6) & 0777));

    int result = 1;
    if (tenant) {
        copy_compnr();
        if (get_orv_appdata(nullptr, GETCWD, sizeof GETCWD) == nullptr || chdir(GETCWD) != 0) {
            put_message(message, size, "Changing to directory '%s' failed. The error is: %d", GETCWD, errno);
            return 0;
        }
        return 1;
    }
    // A directory name that does not fit is not changed to in part.
    const bool whole = copy_var(GETCWD, sizeof GETCWD, "GETCWD");
    copy_var(PACKAGE_COMB, sizeof PACKAGE_COMB, "PACKAGE_COMB");
    copy_compnr();
    if (GETCWD[0] != '\0' && (!whole || chdir(GETCWD) != 0)) {
        put_message(message, size, "Changing to directory '%s' failed. The error is: %d", GETCWD,
                    whole ? errno : ENAMETOOLONG);
        result = 0;
    }

    std::string device = TERMINAL;
    if (device.empty()) {
        char name[256];
        for (int fd = 0; fd <= 2 && device.empty(); ++fd)
            if (isatty(fd) && ttyname_r(fd, name, sizeof name) == 0)
                device = name;
    }
    if (!device.empty())
        set_terminal(device.c_str());
    return result;
}

