// Release detection: the development-tools version from where the tools object lies,
// and the release levels that user initialisation and the character set ask for,
// derived from it or from the server release value of the server info file.
#include "al_pscheck.h"

#include "al_records.h"
#include "al_fpath.h"
#include "al_gtenv.h"
#include "al_log.h"
#include "al_str.h"
#include "al_strm.h"
#include "kelmode.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr const char *kToolsObject = "F_OBJ:ottiex1287";
// The tools object's directory and name take the last 16 characters of its path.
constexpr size_t kObjectTail = 16;
constexpr int kLevels = 4;

char g_tools_version[15];
char g_first_version[15];
bool g_first_version_set = false;
int g_level[kLevels];
bool g_levels_initialised = false;
int g_legacy = 0;
bool g_legacy_initialised = false;

// Release levels from the server release value S, for a version that says nothing
// itself ("Install" or none). Rows are tried in order.
struct ServerReleaseRow {
    long low, high;       // S in [low, high]
    const char *release;  // the release of the installation, or null for any
    int levels;           // levels 1 to this are set
};

constexpr std::array<ServerReleaseRow, 6> kServerReleaseLevels{{
    {-1, 0, "6.1", 0},
    {-1, 0, "6.2", 4},
    {0, 0, nullptr, 4},
    {1, 1, nullptr, 0},
    {2, 2, nullptr, 3},
    {3, 3, nullptr, 4},
}};
// Any other value: levels 1 to 4, and the value is reported as invalid.
constexpr int kInvalidServerReleaseLevels = 4;

// Release levels from the development-tools version text. Rows are tried in order.
enum class VersionTest {
    prefix,         // the version starts with text
    tt7_at_least,   // a "tt7" version not below text over the first 8 bytes
    tt1_above_zero, // "tt1" followed by a character above "0"
};

struct VersionRow {
    VersionTest test;
    const char *text;
    int levels;
};

constexpr std::array<VersionRow, 7> kVersionLevels{{
    {VersionTest::prefix, "ttM50", 1},
    {VersionTest::prefix, "ttM40_c", 0},
    {VersionTest::tt7_at_least, "tt7.6_a", 4},
    {VersionTest::tt7_at_least, "tt7.3_a", 3},
    {VersionTest::tt7_at_least, "tt7.1_a", 2},
    {VersionTest::prefix, "tt8", 4},
    {VersionTest::tt1_above_zero, "tt1", 4},
}};
constexpr size_t kTt7CompareBytes = 8;

bool version_matches(const VersionRow &row, std::string_view version)
{
    switch (row.test) {
    case VersionTest::prefix:
        return version.starts_with(row.text);
    case VersionTest::tt7_at_least:
        return version.starts_with("tt7") && std::strncmp(version.data(), row.text, kTt7CompareBytes) >= 0;
    case VersionTest::tt1_above_zero:
        return version.starts_with(row.text) && version.size() > 3 && version[3] > '0';
    }
    return false;
}

void set_levels(int count)
{
    for (int i = 0; i < kLevels; ++i)
        g_level[i] = i < count ? 1 : 0;
}

int level(int n)
{
    if (!g_levels_initialised)
        determine_DT_version();
    return g_level[n - 1];
}

} // namespace

int al_full_object_name(const char *object, char *buffer, size_t size)
{
    if (object == nullptr || buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    struct stat st;
    if (stream_stat_with_explode(object, &st, 0) != 0)
        return 0;
    const char *name = get_last_exploded_fname_ptr();
    if (std::strlen(name) >= size)
        return 0;
    ncopystr(buffer, name, size - 1, 1);
    return 1;
}

const char *determine_tools_pVRC(void)
{
    if (g_tools_version[0] != '\0')
        return g_tools_version;
    if (user_info.package_combination[0] == '\0') {
        LOG_MESG("determine_tools_pVRC", 0,
                 "determine_tools_pVRC called but user_info.package_combination is not initialized (no or failed "
                 "init_user() call).");
        std::exit(-1);
    }
    // The tools live in the package's own directories, never in dynamic ones.
    set_dynamic_path_elements_enabled(0);
    char path[1024];
    const int found = al_full_object_name(kToolsObject, path, sizeof path);
    set_dynamic_path_elements_enabled(1);
    if (!found)
        return g_tools_version;
    const size_t length = std::strlen(path);
    if (length <= kObjectTail)
        return g_tools_version;
    // ".../<version>/ottiex/oiex1287": the character before the object's last 16 is
    // the separator, and the version is the component it ends.
    const size_t cut = length - kObjectTail;
    const char separator = path[cut];
    size_t start = 0;
    for (size_t i = cut; i-- > 0;)
        if (path[i] == separator) {
            start = i + 1;
            break;
        }
    const size_t n = cut - start < sizeof g_tools_version - 1 ? cut - start : sizeof g_tools_version - 1;
    std::memcpy(g_tools_version, path + start, n);
    g_tools_version[n] = '\0';
    return g_tools_version;
}

const char *get_DT_version(void)
{
    return g_first_version_set ? g_first_version : g_tools_version;
}

int _determine_DT_version(const char *version, int flag)
{
    const char *release = get_release();
    if (release == nullptr)
        release = "";
    if (version == nullptr)
        version = "";
    if (flag == 0 && !g_first_version_set) {
        ncopystr(g_first_version, version, sizeof g_first_version - 1, 1);
        g_first_version_set = true;
    }
    int result = 1;
    bool known = true;
    const std::string_view text(version);
    if (text.empty() || text == "Install") {
        const long server = get_SolvaneServerVersion();
        int levels = -1;
        for (const ServerReleaseRow &row : kServerReleaseLevels)
            if (server >= row.low && server <= row.high &&
                (row.release == nullptr || std::strcmp(row.release, release) == 0)) {
                levels = row.levels;
                break;
            }
        if (levels < 0) {
            levels = kInvalidServerReleaseLevels;
            LOG_MESG("determine_DT_version", 0,
                     "No or invalid value for Mirel version found in SolvaneServer.info, while using Development "
                     "Tools version '%s'",
                     version);
            result = 0;
        }
        set_levels(levels);
    } else {
        known = false;
        set_levels(0);
        for (const VersionRow &row : kVersionLevels)
            if (version_matches(row, text)) {
                set_levels(row.levels);
                known = true;
                break;
            }
    }
    // The flags hold what was derived even when it is not consistent, so that they
    // are asked for only once.
    g_levels_initialised = true;
    const bool nested = (!g_level[3] || g_level[2]) && (!g_level[2] || g_level[1]) && (!g_level[1] || g_level[0]);
    if (!nested || !known) {
        LOG_MESG("determine_DT_version", 0, "'%s' is an unknown Development Tools version", version);
        return 0;
    }
    const char *expected = g_level[0] ? "6.2" : "6.1";
    if (std::strcmp(release, expected) != 0) {
        LOG_MESG("determine_DT_version", 0,
                 "%s is an unexpected Development Tools version and does not match with the discovered %s release "
                 "(flags %d%d%d%d%d)",
                 version, release, 1, g_level[0], g_level[1], g_level[2], g_level[3]);
        return 0;
    }
    return result;
}

int determine_DT_version(void)
{
    if (std::strcmp(user_info.package_combination, "Install") == 0)
        return _determine_DT_version("Install", 0);
    const char *version = determine_tools_pVRC();
    if (*version == '\0') {
        LOG_MESG("determine_DT_version", 0,
                 "Failed to determine Development Tools version (could not explode 'F_OBJ:ottiex1287')");
        return 0;
    }
    return _determine_DT_version(version, 0);
}

int set_DT_version(const char *version)
{
    set_levels(0);
    g_levels_initialised = false;
    g_legacy = 0;
    g_legacy_initialised = false;
    return _determine_DT_version(version, 1);
}

int is_GTEQ_Level1(void)
{
    return level(1);
}

int is_GTEQ_Level2(void)
{
    return level(2);
}

int is_GTEQ_Level3(void)
{
    return level(3);
}

int is_GTEQ_Level4(void)
{
    return level(4);
}

int is_EQ_LegacyRelease(void)
{
    if (!g_legacy_initialised) {
        g_legacy = is_GTEQ_Level1() ? 0 : 1;
        g_legacy_initialised = true;
        if (g_legacy && KelGetMode() != KEL_MODE_NATIVE) {
            LOG_MESG("user", LOG_WARNING,
                     "Compatibility with the legacy release requires the native KEL mode; the KEL mode is set to "
                     "native");
            KelSetMode(KEL_MODE_NATIVE);
        }
    }
    return g_legacy;
}
