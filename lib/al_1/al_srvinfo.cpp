// The server info file (see al_srvinfo.h): key-value lines read with the streams,
// the server release value kept for the run once the file was found.
#include "al_srvinfo.h"

#include "al_gtenv.h"
#include "al_strm.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr const char *kInfoFile = "SolvaneServer.info";
constexpr int kLineSize = 1024;  // lines are read up to 1023 characters

long g_server_release = -1;

// Calls fn with every line of the stream (at most 1023 characters; the rest of a
// longer line is passed over, not taken for a line of its own) until fn returns false.
template <typename Fn>
void for_each_line(Stream *fp, Fn fn)
{
    char line[kLineSize];
    int complete = 1;
    while (sgets_ex(line, sizeof line, fp, &complete) != nullptr) {
        if (!complete) {
            char rest[kLineSize];
            int rest_complete = 0;
            while (!rest_complete && sgets_ex(rest, sizeof rest, fp, &rest_complete) != nullptr) {
            }
        }
        if (!fn(line))
            return;
    }
}

// The info file below "lib/install" of a root (the own root when none is named).
Stream *open_info_file(const char *root)
{
    if (root == nullptr || *root == '\0')
        return open_orv_file_ext2("lib/install/%s", "r", ORV_OPEN_LOCAL, kInfoFile);
    const std::string path = std::string(root) + "/lib/install/" + kInfoFile;
    return sopen(path.c_str(), "r");
}

void copy_value(char *buffer, int size, const char *value, int length)
{
    const int n = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, value, static_cast<size_t>(n));
    buffer[n] = '\0';
}

} // namespace

const char *getValueFromBuffer(const char *line, const char *key, int *length)
{
    if (length != nullptr)
        *length = 0;
    if (line == nullptr || key == nullptr || *key == '\0')
        return nullptr;
    const char *p = line;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const size_t key_length = std::strlen(key);
    if (strncasecmp(p, key, key_length) != 0)
        return nullptr;
    p += key_length;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '=')
        return nullptr;
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    size_t n = std::strlen(p);
    while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r'))
        --n;
    if (n == 0)
        return nullptr;
    if (length != nullptr)
        *length = static_cast<int>(n);
    return p;
}

long get_SolvaneServerVersion(void)
{
    if (g_server_release != -1)
        return g_server_release;
    Stream *fp = open_orv_file_ext2("lib/install/%s", "r", ORV_OPEN_LOCAL, kInfoFile);
    if (fp == nullptr)
        fp = open_orv_file_ext2("../%s", "r", ORV_OPEN_LOCAL, kInfoFile);
    if (fp == nullptr)
        return -1;
    long value = 0;
    for_each_line(fp, [&value](const char *line) {
        const char *text = getValueFromBuffer(line, "MirelVersion", nullptr);
        if (text == nullptr)
            return true;
        errno = 0;
        const long n = std::strtol(text, nullptr, 10);
        if (errno != ERANGE)
            value = n;
        return false;
    });
    sclose(fp);
    g_server_release = value;
    return value;
}

int get_StringFromSolvaneServerInfo(const char *root, const char *key, char *buffer, int size)
{
    if (key == nullptr || *key == '\0' || buffer == nullptr || size <= 0)
        return 0;
    Stream *fp = open_info_file(root);
    if (fp == nullptr)
        return 0;
    int found = 0;
    for_each_line(fp, [&](const char *line) {
        int length = 0;
        if (const char *value = getValueFromBuffer(line, key, &length)) {
            copy_value(buffer, size, value, length);
            found = 1;
        }
        return true;
    });
    sclose(fp);
    return found;
}

int get_SolvaneServerOrvName(const char *root, char *buffer, int size, int *is64bit)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    Stream *fp = open_info_file(root);
    if (fp == nullptr)
        return 0;
    bool have_name = false;
    bool have_bits = false;
    for_each_line(fp, [&](const char *line) {
        int length = 0;
        if (const char *value = getValueFromBuffer(line, "Environment", &length)) {
            copy_value(buffer, size, value, length);
            have_name = true;
        } else if (const char *bits = getValueFromBuffer(line, "InstallableUnitIs64Bit", nullptr)) {
            if (is64bit != nullptr)
                *is64bit = std::strtol(bits, nullptr, 10) != 0 ? 1 : 0;
            have_bits = true;
        }
        return !(have_name && have_bits);
    });
    sclose(fp);
    return have_name && have_bits ? 1 : 0;
}
