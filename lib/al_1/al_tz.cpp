// Time zones: a zone directory and the zone of the process. Setting a zone points
// the C library's local time at the zone's rule file (TZ), so that children of the
// process keep the user's zone too.
#include "al_tz.h"

#include "al_gtenv.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

std::string g_dir;
std::string g_zone;
std::string g_default_zone;
tz_clock g_clock = nullptr;

// A zone name is a relative path of plain components below the zone directory.
bool is_zone_name(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    size_t p = 0;
    while (p <= name.size()) {
        size_t slash = name.find('/', p);
        if (slash == std::string_view::npos)
            slash = name.size();
        std::string_view part = name.substr(p, slash - p);
        if (part.empty() || part == "." || part == "..")
            return false;
        p = slash + 1;
    }
    return name.find_first_of(std::string_view("\0:,", 3)) == std::string_view::npos;
}

} // namespace

int tz_set_zone_dir(const char *directory)
{
    struct stat st;
    if (directory == nullptr || *directory == '\0' || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    g_dir = directory;
    return 0;
}

int tz_set_zone(const char *name)
{
    if (g_dir.empty() || name == nullptr || !is_zone_name(name))
        return -1;
    const std::string file = g_dir + "/" + name;
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    if (mirel_setenv("TZ", (":" + file).c_str(), 1) != 0)
        return -1;
    tzset();
    g_zone = name;
    return 0;
}

int tz_set_default_zone(const char *name)
{
    if (tz_set_zone(name) != 0)
        return -1;
    g_default_zone = name;
    return 0;
}

const char *tz_get_zone(void)
{
    return g_zone.c_str();
}

const char *tz_get_default_zone(void)
{
    return g_default_zone.c_str();
}

void tz_set_clock(tz_clock clock)
{
    g_clock = clock;
}

time_t tz_now(void)
{
    return g_clock != nullptr ? g_clock() : std::time(nullptr);
}
