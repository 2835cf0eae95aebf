// Sequences and large objects over ordinary SQL. Sequences live in the group
// account's schema and are made, read and dropped on its session; large objects are
// bytea columns of application tables, read in pieces of at most 65535 bytes. Schema,
// table, column and sequence names enter statements as quoted identifiers only.
//
// The server decompresses a compressed value from its start for every slice and
// rewrites a value whole for every change, so large objects cost what their bytes
// cost only when each is read and written in one statement: a read fetches the range
// asked for at once and cuts its pieces from it; appends to one value are gathered
// and written by the next statement, commit or log-off of their session (or once
// 64 MiB are held). The first append to a value is written at once, so that a key
// without a row is known at once. Held bytes that cannot be written stay held, and
// fail every commit, until a rollback; a log-off that cannot write them rolls back.
#include "edb_native.h"
#include "edb_native_int.h"

#include "edb_text.h"

#include "dbs_mesg.h"
#include "dbs_server.h"

#include "al_log.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Turns sequence and large-object calls into single SQL statements and reduces their outcomes to 0
// or -1, with the reason in dbs_errno. Sequence creation, grants and drops go through
// edb_exec_sql_DBA, while the next value is selected on the owner session. Blob functions work on
// the caller's session and find the row by the table's key column, whose value is bound as the
// last placeholder. Updates share change_row, reads drive their own cursor, and both end in
// blob_result.
constexpr unsigned long long kSequenceMaximum = 9223372036854775805ULL;  // 2^63 - 3

std::string schema()
{
    return dbs_server != nullptr && dbs_server->group_user != nullptr ? dbs_server->group_user : "";
}

// "schema"."name"
std::string qualified(const char *name)
{
    return edb_sql_identifier(schema().c_str()) + "." + edb_sql_identifier(name);
}

// The table's name as the dictionary forms it, quoted part by part.
std::string table_identifier(const EdbTableDesc *table)
{
    // edb_table_name writes up to 128 bytes, terminator included, so this size must not shrink.
    char name[128];
    edb_table_name(table, 1, name);
    // Quoting the combined name would put the dot inside one identifier. Only the part after it is
    // kept, for example "dabc007" for a data table with code abc and number 7, and the schema is
    // quoted separately.
    const char *dot = std::strchr(name, '.');
    const std::string table_part = dot != nullptr ? dot + 1 : name;
    return edb_sql_identifier(schema().c_str()) + "." + edb_sql_identifier(table_part.c_str());
}

// The end of a large-object operation: no row is 111 without a message; any other
// error goes to the log.
int blob_result(int r)
{
    if (r == DBS_END_OF_FILE) {
        dbs_reset_message();
        dbs_errno = DBS_NO_RECORD;
        return -1;
    }
    dbs_errno = r;
    if (r != 0) {
        if (dbs_message_generated())
            DBS_FLUSH_MESSAGE();
        return -1;
    }
    return 0;
}

// Holds a pointer to the value, so the caller's buffer must stay alive until change_row has
// executed the statement.
struct Bind {
    void *value;
    int size;
    int type;
};

// One statement of a large-object operation that changes a row: open, parse, the binds
// (:1, :2, ...), execute once, close. 0, 110 when no row was changed, or the error.
int change_row(EdbSession *session, const std::string &sql, std::initializer_list<Bind> binds)
{
    EdbCursor cursor{};
    int rows = 0;
    int r = edb_open_cursor(&cursor, session);
    if (r != 0)
        return r;
    r = edb_parse(&cursor, session, sql.c_str());
    int number = 0;
    for (const Bind &b : binds)
        if (r == 0)
            r = edb_bind(&cursor, session, ++number, b.value, b.size, b.type, 0, nullptr, nullptr);
    if (r == 0)
        r = edb_multi_execute(&cursor, session, 1, 0, &rows);
    edb_close_cursor(&cursor, session);
    return r == 0 && rows == 0 ? DBS_END_OF_FILE : r;
}

Bind key_of(const EdbTableDesc *table, void *key)
{
    return Bind{key, table->key_length, table->key_type};
}

// Held bytes of a value that are written without waiting for the next statement.
constexpr size_t kAppendHold = size_t{64} << 20;

std::string append_statement(const EdbTableDesc *table, const EdbBlobColumn *column)
{
    // A NULL column counts as empty, so the appended bytes are kept.
    const std::string col = edb_sql_identifier(column->name);
    return "UPDATE " + table_identifier(table) + " SET " + col + " = coalesce(" + col + ", empty_blob()) || :1 WHERE " +
           edb_sql_identifier(table->key_column) + " = :2";
}

} // namespace

int edb_flush_appends(EdbSession *session)
{
    const auto it = edb_layer.held_appends.find(session);
    if (it == edb_layer.held_appends.end())
        return 0;
    // Out of the table first: the statement below must not flush it again.
    EdbHeldAppend held = std::move(it->second);
    edb_layer.held_appends.erase(it);
    if (held.bytes.empty())
        return 0;
    const int r = change_row(session, held.statement,
                             {Bind{held.bytes.data(), static_cast<int>(held.bytes.size()), EDB_TYPE_RAW},
                              Bind{held.key.data(), static_cast<int>(held.key.size()), held.key_type}});
    if (r == 0)
        return 0;
    // The appends were answered as done: their bytes stay held until they are written
    // or the transaction is rolled back, so a commit tried again cannot commit the
    // value without them.
    edb_layer.held_appends.emplace(session, std::move(held));
    return r == DBS_END_OF_FILE ? DBS_NO_RECORD : r;
}

void edb_discard_appends(EdbSession *session)
{
    edb_layer.held_appends.erase(session);
}

int edb_sequence_create(const char *name, uint64_t start)
{
    const std::string sequence = qualified(name);
    int created = edb_exec_sql_DBA("create sequence %s no cycle maxvalue %llu start with %llu increment by 1",
                                   sequence.c_str(), kSequenceMaximum, static_cast<unsigned long long>(start));
    if (created == -1)
        return -1;
    if (created != 0 && created != DBS_TABLE_EXISTS)
        return -1;
    const std::string role = edb_sql_identifier(("R_" + schema()).c_str());
    const int granted = edb_exec_sql_DBA("grant update on %s to %s", sequence.c_str(), role.c_str());
    if (granted != 0) {
        if (created == 0)
            edb_sequence_delete(name);
        dbs_errno = granted;
        return -1;
    }
    if (created == DBS_TABLE_EXISTS) {
        dbs_errno = DBS_TABLE_EXISTS;
        return -1;
    }
    return 0;
}

int edb_sequence_delete(const char *name)
{
    const std::string sequence = qualified(name);
    const int r = edb_exec_sql_DBA("drop sequence %s", sequence.c_str());
    if (r == 0)
        return 0;
    if (r == DBS_TABLE_MISSING)
        dbs_errno = DBS_SEQUENCE_INACCESSIBLE;
    return -1;
}

int edb_sequence_next_value(const char *name, int64_t *value)
{
    EdbSession *owner = nullptr;
    if (edb_get_owner_session(&owner) != 0)
        return -1;
    // nextval takes the sequence's name as text: the quoted name inside a literal.
    const std::string sql = "select nextval(" + edb_sql_literal(qualified(name).c_str()) + ")";
    const int r = edb_select_one(owner, sql.c_str(), value, sizeof *value, EDB_TYPE_INTEGER, nullptr);
    if (r == 0) {
        dbs_errno = 0;
        return 0;
    }
    dbs_errno = r == DBS_TABLE_MISSING ? DBS_SEQUENCE_INACCESSIBLE : r;
    if (dbs_errno == DBS_SEQUENCE_MAXIMUM)
        LOG_MESG("edb_sequence_next_value", 0, "retrieving next sequence value failed due to overflow (dbs_errno %d)",
                 dbs_errno);
    else
        LOG_MESG("edb_sequence_next_value", 0, "retrieving next sequence value failed: %s (dbs_errno %d)",
                 sql.c_str(), dbs_errno);
    if (dbs_message_generated())
        DBS_FLUSH_MESSAGE();
    return -1;
}

// Sets the column to an empty value, not NULL. A key without a row gives -1 with dbs_errno 111.
int entdb_blob_clear(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key)
{
    const std::string sql = "UPDATE " + table_identifier(table) + " SET " + edb_sql_identifier(column->name) +
                            " = empty_blob() WHERE " + edb_sql_identifier(table->key_column) + " = :1";
    return blob_result(change_row(session, sql, {key_of(table, key)}));
}

int entdb_blob_size(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key,
                    int32_t *size)
{
    // coalesce makes a NULL column report size 0, so 111 is left to mean that the row itself is
    // missing.
    const std::string sql = "select coalesce(LENGTH(" + edb_sql_identifier(column->name) + "), 0) from " +
                            table_identifier(table) + " WHERE " + edb_sql_identifier(table->key_column) + " = :1";
    *size = 0;
    EdbCursor cursor{};
    int r = edb_open_cursor(&cursor, session);
    if (r == 0) {
        r = edb_parse(&cursor, session, sql.c_str());
        if (r == 0)
            r = edb_define(&cursor, session, 1, size, sizeof *size, EDB_TYPE_INTEGER, nullptr, nullptr);
        if (r == 0)
            r = edb_bind(&cursor, session, 1, key, table->key_length, table->key_type, 0, nullptr, nullptr);
        if (r == 0)
            r = edb_execute_fetch_one(&cursor, session);
        edb_close_cursor(&cursor, session);
    }
    return blob_result(r);
}

int entdb_blob_append(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key,
                      int32_t count, const void *bytes)
{
    const std::string statement = append_statement(table, column);
    const char *key_bytes = static_cast<const char *>(key);
    const auto it = edb_layer.held_appends.find(session);
    if (it != edb_layer.held_appends.end() && it->second.statement == statement && it->second.key_type == table->key_type &&
        std::equal(it->second.key.begin(), it->second.key.end(), key_bytes, key_bytes + table->key_length)) {
        // More of the value whose appends are held.
        const size_t before = it->second.bytes.size();
        it->second.bytes.append(static_cast<const char *>(bytes), static_cast<size_t>(std::max(count, 0)));
        if (it->second.bytes.size() < kAppendHold)
            return 0;
        const int r = edb_flush_appends(session);
        // This piece failed, so it is not held: only what was answered as done is.
        if (const auto kept = edb_layer.held_appends.find(session); r != 0 && kept != edb_layer.held_appends.end())
            kept->second.bytes.resize(before);
        return blob_result(r);
    }
    // Another value: what is held for the previous one goes first; this value's first
    // piece goes at once, which tells whether its row exists.
    int r = change_row(session, statement,
                       {Bind{const_cast<void *>(bytes), count, EDB_TYPE_RAW}, key_of(table, key)});
    if (r == 0)
        edb_layer.held_appends[session] =
            EdbHeldAppend{statement, std::vector<char>(key_bytes, key_bytes + table->key_length), table->key_type, {}};
    return blob_result(r);
}

int entdb_blob_read(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key,
                    int32_t start, int32_t count, void *buffer, int32_t *bytes_read, int *chunks)
{
    // The range in one statement, with its length: the value is decompressed once,
    // not once per piece. (OFFSET 0 keeps the slice from being taken twice.)
    const std::string sql = "SELECT v, octet_length(v) FROM (SELECT substring( " + edb_sql_identifier(column->name) +
                            " from :1 for :2 ) AS v FROM " + table_identifier(table) + " WHERE " +
                            edb_sql_identifier(table->key_column) + " = :3 OFFSET 0) s";
    *bytes_read = 0;
    if (chunks != nullptr)
        *chunks = 0;
    int32_t offset = start;
    int32_t wanted = count > 0 ? count : 0;
    int64_t length = 0;
    EdbCursor cursor{};
    int r = edb_open_cursor(&cursor, session);
    if (r == 0) {
        r = edb_parse(&cursor, session, sql.c_str());
        if (r == 0)
            r = edb_bind(&cursor, session, 1, &offset, sizeof offset, EDB_TYPE_INTEGER, 0, nullptr, nullptr);
        if (r == 0)
            r = edb_bind(&cursor, session, 2, &wanted, sizeof wanted, EDB_TYPE_INTEGER, 0, nullptr, nullptr);
        if (r == 0)
            r = edb_bind(&cursor, session, 3, key, table->key_length, table->key_type, 0, nullptr, nullptr);
        uint16_t ignored = 0;
        uint16_t rcode = 0;
        // Nothing wanted is still a question (is there a row?): the value goes to a
        // byte of its own, as a buffer of no size cannot be defined.
        char none = 0;
        if (r == 0)
            r = wanted > 0 ? edb_define(&cursor, session, 1, buffer, wanted, EDB_TYPE_RAW, &ignored, &rcode)
                           : edb_define(&cursor, session, 1, &none, 1, EDB_TYPE_RAW, &ignored, &rcode);
        if (r == 0)
            r = edb_define(&cursor, session, 2, &length, sizeof length, EDB_TYPE_INTEGER, nullptr, nullptr);
        if (r == 0)
            r = edb_execute_fetch_one(&cursor, session);
        edb_close_cursor(&cursor, session);
    }
    if (r == 0) {
        *bytes_read = static_cast<int32_t>(std::clamp<int64_t>(length, 0, wanted));
        // The pieces of at most 65535 bytes the bytes read come to, with the empty
        // piece that tells the end when the value ends before the count at a piece's
        // end (or holds nothing).
        if (chunks != nullptr) {
            *chunks = (*bytes_read + EDB_BLOB_CHUNK - 1) / EDB_BLOB_CHUNK;
            if (*bytes_read == 0 || (*bytes_read < count && *bytes_read % EDB_BLOB_CHUNK == 0))
                ++*chunks;
        }
    }
    return blob_result(r);
}
