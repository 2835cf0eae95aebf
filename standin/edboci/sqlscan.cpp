// SQL tokenizer for the dialect translation and the placeholder rewriting of the
// client library: PostgreSQL lexical rules, with ":name" read as a bind placeholder.
#include "sqlscan.h"

#include <algorithm>
#include <cctype>

namespace edboci {

namespace {

// Bytes from 0x80 up count as letters, which keeps names with multi-byte UTF-8 characters in one
// piece.
bool word_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
// A dollar sign is allowed after the first character, so "a$b$" is one word and does not open a
// dollar quote.
bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// End of a quoted section starting at pos (the opening quote); doubled quotes
// stand for one, and with backslash escapes a backslash hides the next byte.
size_t quoted_end(std::string_view s, size_t pos, char quote, bool backslash)
{
    // For 'it''s' the doubled quote is skipped and the end is after the last one. An unclosed
    // section runs to the end of the text; the same return covers a backslash as last byte, where
    // i steps past the end.
    size_t i = pos + 1;
    while (i < s.size()) {
        if (backslash && s[i] == '\\') {
            i += 2;
            continue;
        }
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// Length of the dollar-quote tag at pos ("$$" or "$tag$"), or 0 when there is none.
size_t dollar_tag(std::string_view s, size_t pos)
{
    size_t i = pos + 1;
    if (i < s.size() && s[i] == '$')
        return 2;
    // A tag cannot start with a digit, so "$1" yields 0 and stays an ordinary parameter.
    if (i >= s.size() || !(std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '_'))
        return 0;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
        ++i;
    return i < s.size() && s[i] == '$' ? i + 1 - pos : 0;
}

size_t block_comment_end(std::string_view s, size_t pos)
{
    int depth = 0;
    size_t i = pos;
    while (i + 1 < s.size()) {
        if (s[i] == '/' && s[i + 1] == '*') {
            ++depth;
            i += 2;
        } else if (s[i] == '*' && s[i + 1] == '/') {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return s.size();
}

} // namespace

// The tokens cover the text without gaps, so joining them gives it back unchanged;
// number_placeholders relies on that. They are views into s, which must outlive them.
std::vector<Token> scan_sql(std::string_view s)
{
    std::vector<Token> out;
    size_t i = 0;
    // Moves i on to end, so each branch has to pass an end beyond i or the loop would not finish.
    auto push = [&](Tok kind, size_t end) {
        out.push_back({kind, s.substr(i, end - i)});
        i = end;
    };
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (std::isspace(c)) {
            size_t j = i;
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j])))
                ++j;
            push(Tok::Space, j);
        } else if (c == '-' && next == '-') {
            // The line break is left out of the comment and becomes part of the next white space.
            size_t j = s.find('\n', i);
            push(Tok::Comment, j == std::string_view::npos ? s.size() : j);
        } else if (c == '/' && next == '*') {
            push(Tok::Comment, block_comment_end(s, i));
        } else if ((c == 'E' || c == 'e') && next == '\'') {
            // Tested before words, or the E would be split off and the backslash escapes missed.
            // The quote itself is at i + 1.
            push(Tok::String, quoted_end(s, i + 1, '\'', true));
        } else if (c == '\'') {
            push(Tok::String, quoted_end(s, i, '\'', false));
        } else if (c == '"') {
            push(Tok::QuotedName, quoted_end(s, i, '"', false));
        } else if (c == '$' && dollar_tag(s, i) > 0) {
            const std::string_view tag = s.substr(i, dollar_tag(s, i));
            const size_t close = s.find(tag, i + tag.size());
            push(Tok::String, close == std::string_view::npos ? s.size() : close + tag.size());
        } else if (word_start(c)) {
            size_t j = i + 1;
            while (j < s.size() && word_char(static_cast<unsigned char>(s[j])))
                ++j;
            push(Tok::Word, j);
        } else if (std::isdigit(c) || (c == '.' && std::isdigit(static_cast<unsigned char>(next)))) {
            // Letters are taken in for forms like 1e5. "1.5e-3" comes out as three tokens, which
            // does no harm as the text is kept.
            size_t j = i + 1;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                ++j;
            push(Tok::Number, j);
        } else if (c == ':' && next == ':') {
            // Both colons are taken together; otherwise the second one in "x::int" would start a
            // placeholder named int.
            push(Tok::Other, i + 2); // type cast
        } else if (c == ':' && (std::isalnum(static_cast<unsigned char>(next)) || next == '_')) {
            size_t j = i + 1;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            push(Tok::Placeholder, j);
        } else {
            push(Tok::Other, i + 1);
        }
    }
    return out;
}

std::vector<Token> significant_tokens(std::string_view sql)
{
    std::vector<Token> out;
    for (const Token &t : scan_sql(sql))
        if (significant(t))
            out.push_back(t);
    return out;
}

std::string to_upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_keyword(const Token &t, std::string_view upper_keyword)
{
    // Quoted names have a kind of their own, so "select" in double quotes is not taken for the
    // keyword.
    return t.kind == Tok::Word && to_upper(t.text) == upper_keyword;
}

std::string leading_words(std::string_view sql, int n)
{
    std::string out;
    for (const Token &t : significant_tokens(sql)) {
        // Stops at the first token that is not a word: "(SELECT 1)" gives an empty string, and
        // "DROP USER x" with n = 2 gives "DROP USER".
        if (n-- <= 0 || t.kind != Tok::Word)
            break;
        if (!out.empty())
            out += ' ';
        out += to_upper(t.text);
    }
    return out;
}

std::string number_placeholders(std::string_view sql, std::vector<std::string> &names)
{
    std::string out;
    for (const Token &t : scan_sql(sql)) {
        if (t.kind != Tok::Placeholder) {
            out += t.text;
            continue;
        }
        // Upper case makes :id and :ID one parameter, and matches the form OCIBindByName looks up.
        const std::string name = to_upper(t.text.substr(1));
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end())
            it = names.insert(names.end(), name);
        // The number is the place in names counted from 1, so a name seen before gets its earlier
        // number again.
        out += '$' + std::to_string(it - names.begin() + 1);
    }
    return out;
}

} // namespace edboci
