// Translation of the few EnterpriseDB/Oracle statement forms the system sends that
// plain PostgreSQL does not accept. Everything else passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace edboci {

struct Translation {
    enum class Action {
        Send,       // send sql (the statement, rewritten or not)
        SendAtomic, // send sql, several statements separated by semicolons, as one
                    // simple query: they take effect together or not at all
        Ignore,     // answer success without sending anything
    };
    Action action = Action::Send;
    std::string sql;
    std::string_view form; // name of the form that matched, empty when none did
};

Translation translate_sql(std::string_view sql);

} // namespace edboci
