// The installation's KEL character-set mode: read once per process from the first
// line of "lib/kel_mbstore6.2" below the installation root, together with the
// zero-width factor and the installation locale that the line may carry.
#include "kelmode.h"

#include "al_gtenv.h"
#include "al_strm.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int gKelMode = KEL_MODE_UNKNOWN;
int gKelZeroWidth = 0;
char gKelInstallLocale[256] = "ISO-8859-1";

namespace {

constexpr unsigned kTraceMask = 0x100000;  // DEBUG_LEVEL bit of KEL traces
constexpr int kMaxZeroWidth = 6;
constexpr int kLineSize = 255;             // first line: at most 254 characters

int sOrvMode = KEL_MODE_UNKNOWN;
int sOrvZeroWidth = 0;
char sOrvInstallLocale[sizeof gKelInstallLocale] = "ISO-8859-1";

constexpr std::array kModeNames{"Unknown", "Native", "Unicode"};

const char *mode_name(int mode)
{
    return mode > 0 && mode < static_cast<int>(kModeNames.size()) ? kModeNames[mode] : kModeNames[0];
}

int clamp_zero_width(long factor)
{
    return factor < 0 ? 0 : factor > kMaxZeroWidth ? kMaxZeroWidth : static_cast<int>(factor);
}

// Applies the first line of the installation file to the file's settings.
void apply_first_line(const char *line)
{
    std::string_view text(line);
    if (text.starts_with("UTF-T")) {
        file_trace(kTraceMask, ", found UTF_T setup");
        sOrvMode = KEL_MODE_UNICODE;
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr)
            return;
        sOrvZeroWidth = clamp_zero_width(std::strtol(colon + 1, nullptr, 10));
        // "UTF-T:<digit>:<locale>": only a one-digit factor is followed by a locale.
        if (colon[1] != '\0' && colon[2] == ':')
            std::snprintf(sOrvInstallLocale, sizeof sOrvInstallLocale, "%s", colon + 3);
    } else if (text.starts_with("*:")) {
        sOrvMode = KEL_MODE_NATIVE;
        sOrvZeroWidth = clamp_zero_width(std::strtol(line + 2, nullptr, 10));
    } else {
        sOrvMode = KEL_MODE_NATIVE;
    }
}

void read_installation_file()
{
    sOrvMode = KEL_MODE_NATIVE;
    Stream *file = open_orv_file("lib/kel_mbstore%s", get_ps_release());
    if (file == nullptr)
        return;
    char line[kLineSize];
    if (sgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        apply_first_line(line);
    }
    sclose(file);
}

} // namespace

int KelGetMode()
{
    if (gKelMode != KEL_MODE_UNKNOWN)
        return gKelMode;
    file_trace(kTraceMask, "KEL mode initialization (KelMode=%d)", sOrvMode);
    if (sOrvMode == KEL_MODE_UNKNOWN) {
        read_installation_file();
        file_trace(kTraceMask, ", KelMode set to %d from kel_mbstore\n", sOrvMode);
    }
    gKelZeroWidth = sOrvZeroWidth;
    // The conversion library is the same for every locale, so a new locale only
    // changes what the process reports.
    if (std::strcmp(sOrvInstallLocale, gKelInstallLocale) != 0)
        std::memcpy(gKelInstallLocale, sOrvInstallLocale, sizeof gKelInstallLocale);
    gKelMode = sOrvMode;
    file_trace(kTraceMask, "KelGetMode: mode %s\n", mode_name(gKelMode));
    return gKelMode;
}

int KelSetMode(int mode)
{
    int previous = gKelMode;
    if (mode == previous)
        return previous;
    gKelMode = mode;
    file_trace(kTraceMask, "KelSetMode: mode %s\n", mode >= 0 && mode <= 2 ? mode_name(mode) : "Illegal Value");
    return previous;
}

int KelGetZeroWidthFactor()
{
    KelGetMode();
    return gKelZeroWidth;
}

const char *KelGetInstallLocale()
{
    KelGetMode();
    return gKelInstallLocale;
}
