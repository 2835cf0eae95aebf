// Splits SQL text into tokens (words, quoted names, literals, comments, Oracle-style
// placeholders) so that rewriting never touches what sits inside quotes or comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace edboci {

enum class Tok {
    Space,       // white space
    Comment,     // -- line or /* block */ comment
    Word,        // keyword or unquoted name
    QuotedName,  // "name"
    String,      // 'text', E'text', $tag$text$tag$
    Number,
    Placeholder, // :name or :1
    Other,       // operators, punctuation, $1
};

struct Token {
    Tok kind;
    std::string_view text;
};

std::vector<Token> scan_sql(std::string_view sql);

// True for tokens that carry meaning (not white space or comments).
inline bool significant(const Token &t) { return t.kind != Tok::Space && t.kind != Tok::Comment; }

// The tokens that carry meaning, in order.
std::vector<Token> significant_tokens(std::string_view sql);

// Case-insensitive comparison of a word token with an upper-case keyword.
bool is_keyword(const Token &t, std::string_view upper_keyword);

// The first n words of the statement, upper case, separated by one blank
// ("DROP USER"); fewer when the statement has fewer leading words.
std::string leading_words(std::string_view sql, int n);

std::string to_upper(std::string_view s);

// The statement with its placeholders numbered $1, $2, ... in order of first use;
// names holds the placeholder names (upper case, without the colon), and the same
// name used twice is the same parameter.
std::string number_placeholders(std::string_view sql, std::vector<std::string> &names);

} // namespace edboci
