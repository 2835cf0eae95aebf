// Locale-independent number conversion of the runtime library.
#include "al_num.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

double mirel_atof(const char *text)
{
    if (text == nullptr)
        return 0.0;
    // The "C" locale object lives for the whole process; strtod_l leaves the
    // process locale alone, so a caller's locale never changes the decimal point.
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    while (*text == ' ' || *text == '\t')
        ++text;
    if (c_locale == static_cast<locale_t>(0))
        return std::strtod(text, nullptr);
    return strtod_l(text, nullptr, c_locale);
}

namespace {
int g_number_compat_mode = 0;
}

void al_set_number_compat_mode(int on)
{
    g_number_compat_mode = on != 0;
}

int al_get_number_compat_mode(void)
{
    return g_number_compat_mode;
}
