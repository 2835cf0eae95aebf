// The version report of dbadm -V: what was built, where and how, for support staff.
#include "version.h"

#include "build_info.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *kDashes = "------------------------------------------------";

// Build identification lines, in report order; empty values are left out.
constexpr std::pair<const char *, const char *> kBuildLines[] = {
    {"Port no.", DBADM_BUILD_PORT},     {"Date", DBADM_BUILD_DATE},           {"Uname", DBADM_BUILD_UNAME},
    {"Machine-id", DBADM_BUILD_MACHINE}, {"OS-release", DBADM_BUILD_OS},      {"CFLAGS", DBADM_BUILD_CFLAGS},
    {"LOADFLAGS", DBADM_BUILD_LDFLAGS},  {"Build-type", "64-bit"},
    {"DBMS ver.", "EnterpriseDB 9.5AS (shared library based)"},
};

// Pads the label to twelve columns so the colons line up; a longer label is not cut but pushes its
// colon right.
void line(FILE *out, const char *label, const char *value) { std::fprintf(out, "%-12s: %s\n", label, value); }

} // namespace

void dbadm_version_report(FILE *out)
{
    std::fprintf(out, "%s\n", kDashes);
    // The literal label is exactly twelve characters, so it lines up with the padded ones below.
    std::fprintf(out, "Product ver.: %s\n", DBADM_PRODUCT_VERSION);
    for (const auto &[label, value] : kBuildLines)
        if (*value)
            line(out, label, value);
    std::fprintf(out, "%s\n", kDashes);
    std::fprintf(out, "%s\n", "Database installation tool for the EnterpriseDB driver.");

    // Only the exact value PRINT, in capitals, adds the configuration section.
    const char *spec = std::getenv("CONFIGSPEC");
    if (spec && std::strcmp(spec, "PRINT") == 0) {
        std::fprintf(out, "\n");
        std::fprintf(out, "Config spec: \n");
        std::string_view lines = DBADM_CONFIG_SPEC;
        while (!lines.empty()) {
            size_t end = lines.find('\n');
            // Without a further newline end is npos and substr takes the rest, so an unterminated
            // last line still counts.
            std::string_view l = lines.substr(0, end);
            // The empty test must precede l[0]. An indented # does not hide a line.
            if (!l.empty() && l[0] != '#')
                std::fprintf(out, "%.*s\n", static_cast<int>(l.size()), l.data());
            // For "a\n#b\nc" the passes see a, #b and c, and print a and c.
            lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
        }
        std::fprintf(out, "%s\n", kDashes);
    }
    std::fflush(out);
}
