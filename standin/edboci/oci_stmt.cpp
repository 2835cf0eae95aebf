// Statements of the client library: prepare with Oracle-style placeholders, bind by
// name, define by position, execute, and array fetch into the defined buffers.
#include "oci_internal.h"

#include "dialect.h"
#include "sqlscan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace edboci {

namespace {

// PostgreSQL type numbers of the values the client sends and reads.
constexpr unsigned kBoolOid = 16;
constexpr unsigned kByteaOid = 17;
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kInt4Oid = 23;
// Given to SQLT_AFC binds, so the server compares them as blank-padded text, where trailing blanks
// do not count.
constexpr unsigned kBpcharOid = 1042;

constexpr sb2 kIndicatorNull = -1;
constexpr sb2 kIndicatorTooLong = -2; // truncated, and the length does not fit the indicator
constexpr ub2 kRcodeNull = 1405;
constexpr ub2 kRcodeTruncated = 1406;

// Bind and define both screen types here. The switch in build_params has no default, so a type
// added to this list needs a case there as well.
bool supported_type(ub2 dty) { return dty == SQLT_CHR || dty == SQLT_INT || dty == SQLT_STR || dty == SQLT_BIN || dty == SQLT_AFC; }
// The default branches of the integer switches in build_params and store_integer move 8 bytes, so
// any other size has to be turned away here first.
bool integer_size(sb4 size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// The parameters for one execution: element i of every bound array.
bool build_params(Stmt *st, ub4 i, ErrorH *err, Params &p)
{
    const size_t n = st->placeholders.size();
    p = Params{};
    // p.values will hold pointers into these strings, so p.data gets its full size before the loop
    // and must not grow afterwards.
    p.data.resize(n);
    p.values.assign(n, nullptr);
    p.lengths.assign(n, 0);
    p.formats.assign(n, 0);
    // Type 0 is PostgreSQL's "unspecified", which SQLT_CHR and SQLT_STR values keep.
    p.types.assign(n, 0);
    for (size_t k = 0; k < n; ++k) {
        const Bind *b = nullptr;
        // Both sides are upper case already, and OCIBindByName keeps one Bind for a name, so at
        // most one candidate matches.
        for (const auto &cand : st->binds)
            if (cand->name == st->placeholders[k])
                b = cand.get();
        if (b == nullptr) {
            client_failure(err, Cause::NotAllBound, ":" + st->placeholders[k]);
            return false;
        }
        // Elements lie b->size bytes apart: with size 10, element 2 starts at byte 20. The alen
        // and ind arrays are indexed by the same i.
        const char *v = static_cast<const char *>(b->value) + static_cast<size_t>(i) * static_cast<size_t>(b->size);
        // Only SQLT_CHR, SQLT_AFC and SQLT_BIN use this length; a string ends at its zero byte and
        // an integer has its fixed size.
        const size_t len = b->alen ? b->alen[i] : static_cast<size_t>(b->size);
        std::string &d = p.data[k];
        switch (b->dty) {
        // Text is passed on as a C string, so it ends at the first zero byte even when the given
        // length is larger.
        case SQLT_CHR: d.assign(v, strnlen(v, len)); break;
        case SQLT_AFC:
            d.assign(v, strnlen(v, len));
            p.types[k] = kBpcharOid;
            break;
        case SQLT_STR: d.assign(v, strnlen(v, static_cast<size_t>(b->size))); break;
        case SQLT_BIN:
            // Binary data may contain zero bytes, so all len bytes are copied and the length is
            // passed explicitly, with format 1 for libpq's binary form.
            d.assign(v, len);
            p.types[k] = kByteaOid;
            p.formats[k] = 1;
            p.lengths[k] = static_cast<int>(len);
            break;
        case SQLT_INT: {
            long long x = 0;
            switch (b->size) {
            case 1: x = *reinterpret_cast<const signed char *>(v); break;
            // Copied with memcpy because the caller's buffer need not be aligned for the integer
            // type. Going through a signed type keeps negative values negative.
            case 2: { std::int16_t y; std::memcpy(&y, v, 2); x = y; break; }
            case 4: { std::int32_t y; std::memcpy(&y, v, 4); x = y; break; }
            default: { std::int64_t y; std::memcpy(&y, v, 8); x = y; break; }
            }
            d = std::to_string(x);
            p.types[k] = b->size == 8 ? kInt8Oid : kInt4Oid;
            break;
        }
        }
        // A null pointer is how libpq is told of SQL NULL. Indicator values other than -1 leave
        // the value as it is.
        const bool null = b->ind != nullptr && b->ind[i] == kIndicatorNull;
        p.values[k] = null ? nullptr : d.c_str();
    }
    return true;
}

// How a fetched value was converted. fetch_rows carries on after Truncated and reports it at the
// end, while InvalidNumber and Overflow stop the fetch.
enum class Conv { Ok, Truncated, InvalidNumber, Overflow };

// Tries an exact integer first and falls back to floating point for the rest: "42" is read
// directly, "12.5" becomes 13 and "-2.5" becomes -3, as halves round away from zero. A boolean's t
// and f give 1 and 0. Use out only after Conv::Ok, since "12abc" leaves 12 in it and still returns
// InvalidNumber.
Conv read_integer(std::string_view text, bool is_bool, long long &out)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (is_bool && (text == "t" || text == "f")) {
        out = text == "t";
        return Conv::Ok;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // For "12.5" from_chars succeeds with 12 and stops at the point, so the end has to be compared
    // too.
    if (ec == std::errc() && end == text.data() + text.size())
        return Conv::Ok;
    if (ec == std::errc::result_out_of_range)
        return Conv::Overflow;
    // Numbers with a fraction are rounded, as Oracle converts them.
    const std::string s(text);
    char *stop = nullptr;
    const long double d = std::strtold(s.c_str(), &stop);
    // Rejects empty text, trailing characters such as "12abc", and NaN or infinity, which strtold
    // accepts.
    if (s.empty() || stop != s.c_str() + s.size() || !std::isfinite(d))
        return Conv::InvalidNumber;
    const long double r = std::round(d);
    // Tested before the cast, because converting a floating value outside the integer's range is
    // undefined. "1e30" ends here.
    if (r < static_cast<long double>(std::numeric_limits<long long>::min()) ||
        r > static_cast<long double>(std::numeric_limits<long long>::max()))
        return Conv::Overflow;
    out = static_cast<long long>(r);
    return Conv::Ok;
}

// Writes x in the width of the define, or leaves dst untouched when it does not fit: 300 with size
// 1 is an Overflow, -128 is stored.
Conv store_integer(long long x, void *dst, sb4 size)
{
    auto fits = [x](auto type_tag) {
        using T = decltype(type_tag);
        return x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max();
    };
    switch (size) {
    case 1: if (!fits(std::int8_t{})) return Conv::Overflow; { std::int8_t y = static_cast<std::int8_t>(x); std::memcpy(dst, &y, 1); } break;
    case 2: if (!fits(std::int16_t{})) return Conv::Overflow; { std::int16_t y = static_cast<std::int16_t>(x); std::memcpy(dst, &y, 2); } break;
    case 4: if (!fits(std::int32_t{})) return Conv::Overflow; { std::int32_t y = static_cast<std::int32_t>(x); std::memcpy(dst, &y, 4); } break;
    default: { std::int64_t y = x; std::memcpy(dst, &y, 8); } break;
    }
    return Conv::Ok;
}

// Copies one fetched value into slot `slot` of a define.
Conv fetch_value(const Stmt *st, const Define &d, int row, int col, size_t slot)
{
    // Slots lie d.size bytes apart. The three status arrays are optional, and a null one stays
    // null so that set() skips it.
    char *dst = static_cast<char *>(d.value) + slot * static_cast<size_t>(d.size);
    sb2 *ind = d.ind ? d.ind + slot : nullptr;
    ub2 *rlen = d.rlen ? d.rlen + slot : nullptr;
    ub2 *rcode = d.rcode ? d.rcode + slot : nullptr;
    const PGresult *res = st->result;
    const char *raw = PQgetvalue(res, row, col);
    size_t raw_len = static_cast<size_t>(PQgetlength(res, row, col));
    // With the environment's empty-string setting on, a zero-length value counts as NULL for text
    // and integer defines, but SQLT_BIN keeps it as a value of length 0.
    const bool null = PQgetisnull(res, row, col) || (raw_len == 0 && d.dty != SQLT_BIN && st->env->empty_strings_null());
    auto set = [&](sb2 i, size_t l, ub2 c) {
        if (ind) *ind = i;
        // The length field has 16 bits, so longer lengths are reported as 65535.
        if (rlen) *rlen = static_cast<ub2>(std::min<size_t>(l, 0xFFFF));
        if (rcode) *rcode = c;
    };
    if (null) {
        // Only a SQLT_STR buffer is changed for NULL, to an empty string; with other types the
        // caller must look at the indicator before reading the buffer.
        if (d.dty == SQLT_STR && d.size > 0)
            dst[0] = '\0';
        set(kIndicatorNull, 0, kRcodeNull);
        return Conv::Ok;
    }
    if (d.dty == SQLT_INT) {
        long long x = 0;
        Conv c = read_integer(std::string_view(raw, raw_len), PQftype(res, col) == kBoolOid, x);
        if (c == Conv::Ok)
            c = store_integer(x, dst, d.size);
        // After a failed conversion the indicator, length and return code of this slot keep their
        // former contents.
        if (c == Conv::Ok)
            set(0, static_cast<size_t>(d.size), 0);
        return c;
    }
    std::string bytes;
    // PQunescapeBytea turns the text form of a bytea back into bytes in memory of its own, freed
    // with PQfreemem. raw then points into the local string, which therefore has to live until the
    // memcpy below.
    if (d.dty == SQLT_BIN && PQftype(res, col) == kByteaOid) {
        size_t n = 0;
        unsigned char *u = PQunescapeBytea(reinterpret_cast<const unsigned char *>(raw), &n);
        if (u) {
            bytes.assign(reinterpret_cast<char *>(u), n);
            PQfreemem(u);
        }
        raw = bytes.data();
        raw_len = bytes.size();
    }
    // One byte is set aside for the terminator of a SQLT_STR, so size 10 has room for 9
    // characters.
    const size_t room = d.dty == SQLT_STR ? (d.size > 0 ? static_cast<size_t>(d.size) - 1 : 0) : static_cast<size_t>(d.size);
    const size_t n = std::min(raw_len, room);
    std::memcpy(dst, raw, n);
    size_t len = n;
    if (d.dty == SQLT_STR && d.size > 0)
        dst[n] = '\0';
    // "ab" in a buffer of 5 becomes "ab" and three blanks, and the reported length is 5.
    if (d.dty == SQLT_AFC) { // blank-padded to the full size
        std::memset(dst + n, ' ', room - n);
        len = room;
    }
    // The indicator tells the full length and rlen the copied one: 12 bytes into a SQLT_CHR of
    // size 10 give indicator 12, length 10 and code 1406. For 40000 bytes the indicator is -2.
    if (raw_len > room) {
        set(raw_len <= 0x7FFF ? static_cast<sb2>(raw_len) : kIndicatorTooLong, len, kRcodeTruncated);
        return Conv::Truncated;
    }
    set(0, len, 0);
    return Conv::Ok;
}

// Copies up to nrows rows from next_row onwards into the defines, for OCIStmtFetch and for a query
// executed with iterations. Slots start at 0 on each call, so a fetch overwrites the rows of the
// one before; next_row carries the position across calls.
sword fetch_rows(Stmt *st, ErrorH *err, ub4 nrows)
{
    // Statements that are not queries and ignored ones keep no result, so fetching from them fails
    // here as well. The detail is the text saved by a failed execute.
    if (!st->executed || st->result == nullptr) {
        return client_failure(err, Cause::NotExecuted, st->exec_failure);
    }
    const int total = PQntuples(st->result);
    // Moving next_row to the end makes a later fetch of one or more rows return OCI_NO_DATA.
    if (nrows == 0) { // ends the result
        st->next_row = total;
        return OCI_SUCCESS;
    }
    const int cols = PQnfields(st->result);
    // Checked before a row is copied, so a define beyond the last column fails without using up
    // rows. The column count is not known before execution, which is why OCIDefineByPos cannot
    // test it.
    for (size_t k = 0; k < st->defines.size(); ++k)
        if (st->defines[k] && static_cast<int>(k) >= cols)
            return client_failure(err, Cause::BadPosition, "position " + std::to_string(k + 1));
    const ub4 wanted = nrows;
    const ub4 avail = static_cast<ub4>(total - st->next_row);
    // With 3 rows and nrows 2, the first call copies 2 rows and succeeds; the second copies the
    // last one and returns OCI_NO_DATA, so that code can come with rows.
    const ub4 n = std::min(wanted, avail);
    bool truncated = false;
    for (ub4 slot = 0; slot < n; ++slot) {
        for (size_t k = 0; k < st->defines.size(); ++k) {
            if (!st->defines[k])
                continue;
            switch (fetch_value(st, *st->defines[k], st->next_row, static_cast<int>(k), slot)) {
            case Conv::Ok: break;
            case Conv::Truncated: truncated = true; break;
            // Returning here skips the increments below: next_row still points at the failing row,
            // and row_count holds the complete rows before it.
            case Conv::InvalidNumber: return client_failure(err, Cause::InvalidNumber, "column " + std::to_string(k + 1));
            case Conv::Overflow: return client_failure(err, Cause::IntegerOverflow, "column " + std::to_string(k + 1));
            }
        }
        ++st->next_row;
        ++st->row_count;
    }
    // Running out of rows takes precedence over truncation. A cut value in such a batch shows only
    // in its own indicator and return code.
    if (n < wanted) {
        note_condition(err, Cause::NoData);
        return OCI_NO_DATA;
    }
    if (truncated) {
        note_condition(err, Cause::Truncated);
        return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

// The handles of a call on a prepared statement. rc is OCI_SUCCESS when they are
// usable, else what the call returns at once.
struct PreparedCall {
    ErrorH *err;
    Stmt *st;
    sword rc;
};

// Shared start of bind and define. The error is cleared only once both handles are known to be
// valid, and err or st may be null when rc is OCI_INVALID_HANDLE, so callers return rc before
// touching them.
PreparedCall prepared_call(OCIStmt *stmtp, OCIError *errhp)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *st = as_handle<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (err == nullptr || st == nullptr)
        return {err, st, OCI_INVALID_HANDLE};
    clear_error(err);
    return {err, st, st->prepared ? OCI_SUCCESS : client_failure(err, Cause::NotPrepared)};
}

} // namespace

Stmt::~Stmt() { drop_result(); }

// The statement owns its PGresult. The row position is reset with it, since it means nothing for
// another result, and calling again without a result is harmless.
void Stmt::drop_result()
{
    if (result != nullptr)
        PQclear(result);
    result = nullptr;
    next_row = 0;
}

} // namespace edboci

using namespace edboci;

EDBOCI_EXPORT sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len, ub4 language,
                                   ub4 mode)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *st = as_handle<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (err == nullptr || st == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    // The old statement's state goes before the new text is checked, so a failed prepare leaves
    // the handle unprepared. Clearing binds and defines destroys their objects, which ends the
    // OCIBind and OCIDefine handles given out earlier.
    st->drop_result();
    st->prepared = st->executed = st->ignored = st->together = false;
    st->binds.clear();
    st->defines.clear();
    st->placeholders.clear();
    st->exec_failure.clear();
    st->row_count = 0;
    st->cursor_type = EDB_CURSOR_DEFAULT;
    if (language < 1 || language > 3 || mode != OCI_DEFAULT)
        return client_failure(err, Cause::NotSupported, "language " + std::to_string(language) + ", mode " + std::to_string(mode));
    if (stmt == nullptr)
        return client_failure(err, Cause::EmptyStatement);
    const std::string_view text(reinterpret_cast<const char *>(stmt), stmt_len);
    // Text of only blanks and comments counts as empty too.
    if (significant_tokens(text).empty())
        return client_failure(err, Cause::EmptyStatement);
    const Translation tr = translate_sql(text);
    // Taken from the caller's text, not the translated one; a failed execute hands these words to
    // statement_failure.
    st->lead = leading_words(text, 2);
    st->ignored = tr.action == Translation::Action::Ignore;
    st->together = tr.action == Translation::Action::SendAtomic;
    // Needs the placeholder list emptied above, because numbering continues from the names already
    // in it. ":a, :b, :a" becomes "$1, $2, $1" with the names A and B.
    st->sql = number_placeholders(tr.sql, st->placeholders);
    const std::string first = leading_words(st->sql, 1);
    st->is_query = first == "SELECT" || first == "WITH" || first == "VALUES" || first == "TABLE" || first == "SHOW" ||
                   first == "EXPLAIN";
    // Set last, so the early returns above leave the statement unprepared.
    st->prepared = true;
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIBindByName(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, const OraText *placeholder,
                                  sb4 placeh_len, void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp,
                                  ub2 *, ub4, ub4 *, ub4 mode)
{
    auto [err, st, rc] = prepared_call(stmtp, errhp);
    if (rc != OCI_SUCCESS)
        return rc;
    std::string_view name = placeholder && placeh_len > 0
                                ? std::string_view(reinterpret_cast<const char *>(placeholder), static_cast<size_t>(placeh_len))
                                : std::string_view();
    // The colon is optional and case does not matter: ":Id" and "id" both look for ID. An empty
    // name matches no placeholder and fails below.
    if (name.starts_with(":"))
        name.remove_prefix(1);
    const std::string upper = to_upper(name);
    if (std::find(st->placeholders.begin(), st->placeholders.end(), upper) == st->placeholders.end())
        return client_failure(err, Cause::BadBindName, ":" + std::string(name));
    if (mode != OCI_DEFAULT)
        return client_failure(err, Cause::NotSupported, "bind mode " + std::to_string(mode));
    if (!supported_type(dty) || value_sz < 0 || (dty == SQLT_INT && !integer_size(value_sz)) ||
        (valuep == nullptr && value_sz > 0))
        return client_failure(err, Cause::BadDataType, "type " + std::to_string(dty) + ", size " + std::to_string(value_sz));
    // Only the caller's pointers are kept. build_params reads through them at execution, so the
    // buffers must still exist then, and new contents are picked up without binding again.
    auto b = std::make_unique<Bind>(Bind{upper, valuep, value_sz, dty, static_cast<sb2 *>(indp), alenp});
    auto it = std::find_if(st->binds.begin(), st->binds.end(), [&](const auto &x) { return x->name == upper; });
    // Binding a name again replaces its Bind and ends the former handle. Handles of other names
    // stay valid when the vector grows, as the objects are allocated one by one.
    Bind *kept = it != st->binds.end() ? (*it = std::move(b)).get() : st->binds.emplace_back(std::move(b)).get();
    if (bindp)
        *bindp = reinterpret_cast<OCIBind *>(kept);
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position, void *valuep,
                                   sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4 mode)
{
    auto [err, st, rc] = prepared_call(stmtp, errhp);
    if (rc != OCI_SUCCESS)
        return rc;
    if (position == 0)
        return client_failure(err, Cause::BadPosition, "position 0");
    if (mode != OCI_DEFAULT)
        return client_failure(err, Cause::NotSupported, "define mode " + std::to_string(mode));
    if (!supported_type(dty) || value_sz < 0 || valuep == nullptr || (dty == SQLT_INT && !integer_size(value_sz)))
        return client_failure(err, Cause::BadDataType, "type " + std::to_string(dty) + ", size " + std::to_string(value_sz));
    // Positions count from 1. Skipped ones stay null, and fetch_rows passes over them.
    if (st->defines.size() < position)
        st->defines.resize(position);
    st->defines[position - 1] = std::make_unique<Define>(Define{valuep, value_sz, dty, static_cast<sb2 *>(indp), rlenp, rcodep});
    if (defnp)
        *defnp = reinterpret_cast<OCIDefine *>(st->defines[position - 1].get());
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 rowoff,
                                   const OCISnapshot *, OCISnapshot *, ub4 mode)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *svc = as_handle<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    auto *st = as_handle<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (err == nullptr || svc == nullptr || st == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    // Dropped before the checks, so a refused execute does not leave rows of the previous one to
    // fetch.
    st->drop_result();
    st->executed = false;
    st->exec_failure.clear();
    st->row_count = 0;
    if (!st->prepared)
        return client_failure(err, Cause::NotPrepared);
    if (mode != OCI_DEFAULT)
        return client_failure(err, Cause::NotSupported, "execute mode " + std::to_string(mode));
    PGconn *conn = connection_of(svc);
    if (conn == nullptr)
        return client_failure(err, Cause::NotLoggedOn);
    // Zero iterations make sense for a query only: it runs, and its rows wait for OCIStmtFetch.
    if (!st->is_query && iters == 0)
        return client_failure(err, Cause::ZeroIterations);
    // Reports success without sending anything, though a logged-on connection is still required.
    if (st->ignored) {
        st->executed = true;
        return OCI_SUCCESS;
    }
    const TxClass cls = tx_class(st->sql);
    Params params;
    // For a query iters is the number of rows to fetch, so it runs once. For other statements it
    // counts array elements: rowoff 2 and iters 3 run elements 2, 3 and 4.
    const ub4 runs = st->is_query ? 1 : iters;
    for (ub4 k = 0; k < runs; ++k) {
        if (!build_params(st, rowoff + k, err, params))
            return OCI_ERROR;
        PGresult *res = run_statement(conn, cls, st->sql, params, st->together);
        if (!result_ok(res)) {
            const sword rc = statement_failure(err, conn, res, st->lead);
            // Kept for a later fetch, whose error names what went wrong.
            st->exec_failure = res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn);
            // libpq ends its messages with a line break, which would otherwise end up inside the
            // later fetch error.
            while (!st->exec_failure.empty() && st->exec_failure.back() == '\n')
                st->exec_failure.pop_back();
            // Freed only now, because the message copied above lies inside the result.
            PQclear(res);
            return rc;
        }
        if (st->is_query) {
            // Ownership passes to the statement, and drop_result frees it later.
            st->result = res;
        } else {
            // The counts of all runs are added up. PQcmdTuples gives an empty string for commands
            // without a count, which adds 0.
            st->row_count += static_cast<ub4>(std::strtoul(PQcmdTuples(res), nullptr, 10));
            PQclear(res);
        }
    }
    // Has to come before fetch_rows, which refuses a statement not marked as executed.
    st->executed = true;
    // A query executed with iterations fetches that many rows at once.
    return st->is_query && iters > 0 ? fetch_rows(st, err, iters) : OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *st = as_handle<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (err == nullptr || st == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    if ((orientation != OCI_FETCH_NEXT && orientation != OCI_DEFAULT) || mode != OCI_DEFAULT)
        return client_failure(err, Cause::NotSupported, "fetch orientation " + std::to_string(orientation));
    // An unprepared or unexecuted statement is turned away in there, by the executed flag.
    return fetch_rows(st, err, nrows);
}
