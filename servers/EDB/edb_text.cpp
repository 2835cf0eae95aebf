// Conversions and quoting of the texts the driver module sends to the server.
#include "edb_text.h"

#include "kelconv.h"

#include <cctype>
#include <vector>

namespace {

bool is_ascii(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        if (*p >= 0x80)
            return false;
    return true;
}

// A null source gives an empty string with ok left true, so emptiness alone does not signal
// failure; callers that care must test ok.
std::string convert(const char *source, bool to_utf8, bool *ok)
{
    if (ok != nullptr)
        *ok = true;
    if (source == nullptr)
        return {};
    if (is_ascii(source))
        return source;
    const size_t length = std::char_traits<char>::length(source);
    // A KEL character takes at most four bytes, and so does its UTF-8 form.
    std::vector<char> out(4 * length + 1);
    // The converter runs only on text with a byte of 0x80 or above, so length is at least 1; 3
    // source bytes get a buffer of 13.
    KelConversionSettings s{-1, -1, static_cast<int32_t>(out.size()), 0, 0, 0, 0};
    const int r = to_utf8 ? KelConvertKelToUtf8(source, out.data(), &s) : KelConvertUtf8ToKel(source, out.data(), &s);
    if (r < 0 && ok != nullptr)
        *ok = false;
    // KEL_CONV_NO_MAPPING keeps the bytes produced although ok is already false; any other
    // negative result drops them.
    return r < 0 && r != KEL_CONV_NO_MAPPING ? std::string() : std::string(out.data(), static_cast<size_t>(s.produced));
}

// Doubling the quote keeps it inside the quoted text: a"b becomes "a""b", and an empty text
// becomes just the two quotes.
std::string quoted(const std::string &text, char quote)
{
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

} // namespace

std::string edb_to_server(const char *kel, bool *ok)
{
    return convert(kel, true, ok);
}

std::string edb_from_server(const char *utf8, bool *ok)
{
    return convert(utf8, false, ok);
}

std::string edb_lower(const char *text)
{
    std::string out = text != nullptr ? text : "";
    // The cast matters: tolower is undefined for negative values other than EOF, which a signed
    // char above 0x7F would give.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string edb_sql_literal(const char *text)
{
    return quoted(text != nullptr ? text : "", '\'');
}

std::string edb_sql_name(const char *name)
{
    return quoted(edb_to_server(edb_lower(name).c_str()), '\'');
}

std::string edb_sql_identifier(const char *name)
{
    // Lower-casing comes before conversion because it works byte by byte and could damage
    // multi-byte UTF-8 sequences.
    return quoted(edb_to_server(edb_lower(name).c_str()), '"');
}

size_t edb_server_name_length(const char *name, bool *ok)
{
    return edb_to_server(edb_lower(name).c_str(), ok).size();
}

std::string edb_name_problem(const char *name, size_t limit)
{
    if (name == nullptr || *name == '\0')
        return "the name is empty";
    bool ok = true;
    const size_t length = edb_server_name_length(name, &ok);
    // Tested before the length, since a failed conversion can return length 0, which would pass
    // any limit.
    if (!ok)
        return "the name has characters the server cannot receive";
    if (length > limit)
        return "the name is " + std::to_string(length) + " bytes long as the server receives it (UTF-8, lower case); "
               "at most " + std::to_string(limit) + " are kept";
    return {};
}
