// The data languages of the installation ("lib/data_langs"): the base language, the
// available ones and the hidden ones, and the user's current language.
#include "al_env.h"
#include "al_env_int.h"

#include "al_alloc.h"
#include "al_gtenv.h"
#include "al_log.h"
#include "al_str.h"
#include "al_strm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

DataLangTable data_langs;

// ---- Data languages -----------------------------------------------------------------------

namespace {

constexpr const char *kUndefinedDataLang = "und  ";
constexpr const char *kErroneousDataLang = "<erroneous language index>";
constexpr int kDataLangWidth = 5;
// A data-language file holds a few dozen short lines; anything larger is not one.
constexpr int64_t kMaxDataLangsFile = 16 * 1024 * 1024;
// Most characters of a line quoted in a message.
constexpr size_t kQuotedLine = 200;
// The memory pool of the file's text.
constexpr int kDataLangsPool = 33;

// What this module keeps between calls.
struct DataLangState {
    bool read = false;  // lib/data_langs was looked at
};
DataLangState g;

int total_data_langs()
{
    return data_langs.no_langs < 0 ? 0 : data_langs.no_langs + data_langs.no_hidden;
}

// The data-language table cannot be used: the program must not go on with it.
[[noreturn]] void end_without_data_langs()
{
    std::exit(1);
}

bool same_code_ignoring_case(const char *a, const char *b)
{
    return strncasecmp(a, b, kDataLangWidth) == 0;
}

} // namespace

void normalize_data_lang(const char *code, char out[6])
{
    bool after = false;
    int i = 0;
    for (; i < kDataLangWidth && code != nullptr && code[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(code[i]);
        if (c == '_')
            after = true;
        out[i] = static_cast<char>(after ? std::toupper(c) : std::tolower(c));
    }
    for (; i < kDataLangWidth; ++i)
        out[i] = ' ';
    out[kDataLangWidth] = '\0';
}

int _parse_data_langs(const char *text, size_t length, DataLangTable *table)
{
    *table = DataLangTable{};
    if (text == nullptr || length == 0)
        return 0;
    char scan_format[32];
    std::snprintf(scan_format, sizeof scan_format, "%%%d[a-zA-Z_ ]:%%c", kDataLangWidth);

    DataLang base{};
    bool have_base = false;
    std::vector<DataLang> available;
    std::vector<DataLang> hidden;
    int lineno = 0;
    for (size_t pos = 0; pos < length;) {
        const void *nl = std::memchr(text + pos, '\n', length - pos);
        const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - text) : length;
        std::string_view line(text + pos, end - pos);
        pos = end + 1;
        ++lineno;
        size_t first = 0;
        while (first < line.size() && al_is_blank(line[first]))
            ++first;
        line.remove_prefix(first);
        if (!line.empty() && line.front() == '#')
            continue;
        // The scan looks at no more than a code, its colon and the status.
        const std::string entry(line.substr(0, 16));
        char code[kDataLangWidth + 1] = "";
        char status = '\0';
        if (std::sscanf(entry.c_str(), scan_format, code, &status) != 2) {
            const std::string quoted(line.substr(0, kQuotedLine));
            LOG_MESG("user", 0, "Invalid line in data_langs (format=lllll:s) line# %d:[%s]", lineno, quoted.c_str());
            return -1;
        }
        DataLang lang{};
        normalize_data_lang(code, lang.code);
        if (std::strcmp(lang.code, kUndefinedDataLang) == 0) {
            LOG_MESG("user", 0, "Data Language '%s' not allowed", lang.code);
            return -1;
        }
        lang.status = status;
        if (status == 'b') {
            if (have_base) {
                LOG_MESG("user", 0, "Multiple base data languages defined in data_langs");
                return -1;
            }
            base = lang;
            have_base = true;
        } else if (status == 'a') {
            available.push_back(lang);
        } else if (status == '+' || status == '-') {
            hidden.push_back(lang);
        } else {
            LOG_MESG("user", 0, "Invalid status %c at language %s in data_langs", status, lang.code);
            continue;
        }
        if ((have_base ? 1 : 0) + available.size() + hidden.size() > static_cast<size_t>(AL_MAX_DATA_LANGS)) {
            LOG_MESG("user", 0, "Too many data languages in data_langs (at most %d)", AL_MAX_DATA_LANGS);
            return -1;
        }
    }
    if (!have_base) {
        LOG_MESG("user", 0, "no base data language defined");
        return -1;
    }
    std::vector<DataLang> all{base};
    all.insert(all.end(), available.begin(), available.end());
    all.insert(all.end(), hidden.begin(), hidden.end());
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            if (same_code_ignoring_case(all[i].code, all[j].code)) {
                LOG_MESG("user", 0, "duplicate data language [%s]", all[j].code);
                return -1;
            }
    std::copy(all.begin(), all.end(), table->langs);
    table->no_langs = static_cast<int>(1 + available.size());
    table->no_hidden = static_cast<int>(hidden.size());
    return 0;
}

namespace {

// Reads "lib/data_langs"; a missing or empty file leaves no data languages.
void read_data_langs()
{
    g.read = true;
    Stream *fp = open_orv_file_ext2("lib/data_langs", "r", ORV_OPEN_OWN_ROOT);
    if (fp == nullptr)
        return;
    const int64_t size = sseek(fp, 0, SEEK_END);
    if (size <= 0 || sseek(fp, 0, SEEK_SET) != 0) {
        sclose(fp);
        return;
    }
    if (size > kMaxDataLangsFile) {
        sclose(fp);
        LOG_MESG("user", 0, "data_langs is too large (%lld bytes, at most %lld)", static_cast<long long>(size),
                 static_cast<long long>(kMaxDataLangsFile));
        end_without_data_langs();
    }
    char *text = nullptr;
    if (al_ensure_pool(kDataLangsPool, "data languages"))
        text = static_cast<char *>(mal_allocater(static_cast<long>(size) + 1, MAL_SRC, MAL_BY_ID | MAL_FREEABLE,
                                                 kDataLangsPool));
    if (text == nullptr) {
        sclose(fp);
        return;
    }
    long n = sread_blok(text, static_cast<size_t>(size), fp);
    sclose(fp);
    if (n < 0)
        n = 0;
    text[n] = '\0';
    const int rc = _parse_data_langs(text, static_cast<size_t>(n), &data_langs);
    mal_free(text);
    if (rc != 0)
        end_without_data_langs();
    if (data_langs.no_langs >= 0)
        data_langs.current = 0;
}

} // namespace

int get_no_data_langs(void)
{
    return data_langs.no_langs;
}

int get_no_data_langs_with_hidden(void)
{
    return data_langs.no_langs < 0 ? -1 : data_langs.no_langs + data_langs.no_hidden;
}

int get_current_data_lang_ix(void)
{
    return data_langs.current;
}

const char *get_data_lang(int index)
{
    if (index == AL_UNDEFINED_DATA_LANG_IX)
        return kUndefinedDataLang;
    if (index < 0 || index >= total_data_langs())
        return kErroneousDataLang;
    return data_langs.langs[index].code;
}

const char *get_current_data_lang(void)
{
    return get_data_lang(data_langs.current);
}

const char *get_base_data_lang(void)
{
    return get_data_lang(0);
}

int get_data_lang_ix(const char *code)
{
    if (code == nullptr)
        return -1;
    char padded[kDataLangWidth + 1];
    size_t n = 0;
    for (; n < static_cast<size_t>(kDataLangWidth) && code[n] != '\0'; ++n)
        padded[n] = code[n];
    if (code[n] != '\0')
        return -1;  // longer than any code
    for (; n < static_cast<size_t>(kDataLangWidth); ++n)
        padded[n] = ' ';
    padded[kDataLangWidth] = '\0';
    if (same_code_ignoring_case(padded, kUndefinedDataLang))
        return AL_UNDEFINED_DATA_LANG_IX;
    for (int i = 0; i < total_data_langs(); ++i)
        if (same_code_ignoring_case(padded, data_langs.langs[i].code))
            return i;
    return -1;
}

int set_current_data_lang(const char *code)
{
    if (code == nullptr)
        return 1;
    char normal[kDataLangWidth + 1];
    normalize_data_lang(code, normal);
    for (int i = 0; i < data_langs.no_langs; ++i)
        if (std::strcmp(normal, data_langs.langs[i].code) == 0) {
            data_langs.current = i;
            return 0;
        }
    return 1;
}

int set_current_data_lang_ix(int index)
{
    if (index < 0 || index >= total_data_langs())
        return 1;
    data_langs.current = index;
    return 0;
}

int get_next_data_lang(int *index, const char **code, char *status)
{
    if (index == nullptr)
        return 0;
    const int next = *index < 0 ? 0 : *index + 1;
    if (next >= total_data_langs())
        return 0;
    *index = next;
    if (code != nullptr)
        *code = data_langs.langs[next].code;
    if (status != nullptr)
        *status = data_langs.langs[next].status;
    return 1;
}

int set_data_lang_migration(int index, const char *code)
{
    if (index < 0 || index >= total_data_langs() || code == nullptr)
        return -1;
    ncopystr(data_langs.langs[index].migration, code, kDataLangWidth, 1);
    return 0;
}

const char *get_data_lang_migration(int index)
{
    if (index >= 0 && index < total_data_langs() && data_langs.langs[index].migration[0] != '\0')
        return data_langs.langs[index].migration;
    return get_data_lang(index);
}

void al_read_data_langs_once(void)
{
    if (!g.read)
        read_data_langs();
}

bool al_ensure_pool(int id, const char *name)
{
    return mal_pool_of_id(id) != nullptr || mal_reserve_id(id, 8192, nullptr, "%s", name) == id;
}
