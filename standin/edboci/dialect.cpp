// Dialect translation: one table of statement forms, each with the leading words
// that select it and the rewrite that turns it into PostgreSQL.
#include "dialect.h"

#include "sqlscan.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace edboci {

namespace {

using Tokens = std::vector<Token>;

// Byte offset of a token inside the statement it was scanned from.
size_t offset_of(std::string_view sql, const Token &t) { return static_cast<size_t>(t.text.data() - sql.data()); }

// One name: an unquoted word or a quoted name. A quoted name followed by another
// token is closed (an open one runs to the end of the text), so copying the token
// copies exactly one name, whatever quotes or characters it holds.
bool is_name(const Token &k) { return k.kind == Tok::Word || k.kind == Tok::QuotedName; }

// Settings that only an EnterpriseDB server knows; a session setting of one of these
// is accepted and has no effect.
constexpr std::string_view kEdbOnlySettingPrefix = "EDB_";

// ALTER SESSION SET name = value  ->  SET name = value
std::optional<Translation> session_setting(std::string_view sql, const Tokens &t)
{
    if (t.size() < 4 || (t[3].kind != Tok::Word && t[3].kind != Tok::QuotedName))
        return std::nullopt;
    std::string name(t[3].text);
    if (t[3].kind == Tok::QuotedName)
        name = name.substr(1, name.size() - 2);
    if (to_upper(name).starts_with(kEdbOnlySettingPrefix))
        return Translation{Translation::Action::Ignore, {}, {}};
    return Translation{Translation::Action::Send, "SET " + std::string(sql.substr(offset_of(sql, t[3]))), {}};
}

// CREATE DATABASE ... ICU_SHORT_FORM 'LROOT' ...  ->  ... LOCALE_PROVIDER icu ICU_LOCALE 'und' ...
std::optional<Translation> icu_root_locale(std::string_view sql, const Tokens &t)
{
    for (size_t i = 2; i < t.size(); ++i) {
        if (!is_keyword(t[i], "ICU_SHORT_FORM"))
            continue;
        size_t v = i + 1;
        if (v < t.size() && t[v].text == "=")
            ++v;
        if (v >= t.size() || t[v].kind != Tok::String || to_upper(t[v].text) != "'LROOT'")
            return std::nullopt;
        const size_t from = offset_of(sql, t[i]);
        const size_t to = offset_of(sql, t[v]) + t[v].text.size();
        std::string out(sql.substr(0, from));
        out += "LOCALE_PROVIDER icu ICU_LOCALE 'und'";
        out += sql.substr(to);
        return Translation{Translation::Action::Send, std::move(out), {}};
    }
    return std::nullopt;
}

// ALTER USER name DEFAULT TABLESPACE ts  ->  ALTER USER name SET default_tablespace = ts
std::optional<Translation> default_tablespace(std::string_view, const Tokens &t)
{
    const bool terminated = t.size() == 7 && t[6].text == ";";
    if ((t.size() != 6 && !terminated) || !is_name(t[2]) || !is_keyword(t[3], "DEFAULT") ||
        !is_keyword(t[4], "TABLESPACE") || !is_name(t[5]))
        return std::nullopt;
    std::string out = "ALTER USER " + std::string(t[2].text) + " SET default_tablespace = " + std::string(t[5].text);
    return Translation{Translation::Action::Send, std::move(out), {}};
}

// DROP USER name CASCADE  ->  DROP OWNED BY name CASCADE; DROP ROLE name
// Everything the account owns in this database goes, then the account; sent as one
// simple query, both succeed or neither does. Without CASCADE the statement is
// PostgreSQL's own, which refuses an account that still owns objects.
std::optional<Translation> drop_user_cascade(std::string_view, const Tokens &t)
{
    const bool terminated = t.size() == 5 && t[4].text == ";";
    if ((t.size() != 4 && !terminated) || !is_name(t[2]) || !is_keyword(t[3], "CASCADE"))
        return std::nullopt;
    const std::string name(t[2].text);
    return Translation{Translation::Action::SendAtomic, "DROP OWNED BY " + name + " CASCADE; DROP ROLE " + name, {}};
}

struct Form {
    std::string_view name;
    std::array<std::string_view, 3> lead; // leading keywords; empty entries match anything
    std::optional<Translation> (*rewrite)(std::string_view sql, const Tokens &tokens);
};

constexpr std::array kForms = {
    Form{"session setting", {"ALTER", "SESSION", "SET"}, session_setting},
    Form{"ICU root locale", {"CREATE", "DATABASE", ""}, icu_root_locale},
    Form{"default tablespace", {"ALTER", "USER", ""}, default_tablespace},
    Form{"drop user cascade", {"DROP", "USER", ""}, drop_user_cascade},
};

bool leads_with(const Tokens &t, std::span<const std::string_view> lead)
{
    for (size_t i = 0; i < lead.size(); ++i) {
        if (lead[i].empty())
            continue;
        if (i >= t.size() || !is_keyword(t[i], lead[i]))
            return false;
    }
    return true;
}

} // namespace

Translation translate_sql(std::string_view sql)
{
    const Tokens tokens = significant_tokens(sql);
    for (const Form &form : kForms) {
        if (!leads_with(tokens, form.lead))
            continue;
        if (auto done = form.rewrite(sql, tokens)) {
            done->form = form.name;
            return *std::move(done);
        }
    }
    return Translation{Translation::Action::Send, std::string(sql), {}};
}

} // namespace edboci
