// Driver messages and exceptions. One message per process: a 20480-byte text and a
// header (opening place, kind, the driver error when it was opened, log bits). Text
// that no longer fits flushes what is there and starts over, so a long message
// comes out as two blocks rather than being lost.
#include "dbs_mesg.h"

#include "al_log.h"
#include "al_records.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

int dbs_errno = 0;

namespace {

// The log takes one formatted piece per call and starts each on a line of its own;
// whole lines are gathered into pieces of about this size. A longer line goes in one
// piece of its own, which the log cuts only at its own limit.
constexpr size_t kLogPiece = 8000;

struct Message {
    char text[DBS_MESSAGE_SIZE] = {};
    size_t used = 0;
    bool opened = false;  // a message was opened at least once
    const char *file = nullptr;
    int line = 0;
    std::string kind;
    int errno_at_open = 0;
    int bits = 0;
};
Message g;

constexpr const char *kHidden = "<<HIDDEN>>";
constexpr size_t kMaxSecrets = 8;
const char *g_secrets[kMaxSecrets] = {};

void replace_all(std::string &text, const std::string &what)
{
    if (what.empty())
        return;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + std::strlen(kHidden)))
        text.replace(p, what.size(), kHidden);
}

void reset()
{
    g.used = 0;
    g.text[0] = '\0';
}

// Formats at the write position; false when the text did not fit (the buffer then
// ends where it stood).
bool append(const char *format, va_list ap)
{
    const size_t room = DBS_MESSAGE_SIZE - g.used;
    const int n = std::vsnprintf(g.text + g.used, room, format, ap);
    if (n < 0 || static_cast<size_t>(n) >= room) {
        g.text[g.used] = '\0';
        return false;
    }
    g.used += static_cast<size_t>(n);
    return true;
}

void write_text(LogHandle h, const char *text, size_t length)
{
    while (length > 0) {
        // Whole lines up to the piece size; at least one line, however long.
        const char *end = static_cast<const char *>(std::memchr(text, '\n', length));
        size_t piece = end != nullptr ? static_cast<size_t>(end - text) + 1 : length;
        while (piece < length) {
            const char *next = static_cast<const char *>(std::memchr(text + piece, '\n', length - piece));
            const size_t more = next != nullptr ? static_cast<size_t>(next - text) + 1 : length;
            if (more > kLogPiece)
                break;
            piece = more;
        }
        log_printf(h, "%.*s", static_cast<int>(piece), text);
        text += piece;
        length -= piece;
    }
}

const char *exception_kind(int kind)
{
    switch (kind) {
    case DBS_EXC_ILLEGAL: return "Illegal condition";
    case DBS_EXC_UNEXPECTED: return "Unexpected condition";
    case DBS_EXC_NOT_IMPLEMENTED: return "Not implemented";
    default: return "";
    }
}

} // namespace

void dbs_new_message(const char *source_file, int line, const char *kind, int bits)
{
    reset();
    g.opened = true;
    g.file = source_file;
    g.line = line;
    g.kind = kind != nullptr ? kind : "";
    g.errno_at_open = dbs_errno;
    g.bits = bits;
}

void dbs_mesg(const char *format, ...)
{
    if (!g.opened)
        dbs_new_message(__FILE__, __LINE__, "Message", 0);
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    if (!append(format, ap)) {
        dbs_flush_message(nullptr, 0);
        if (!append(format, again)) {
            // Longer than a whole message: what fits goes out, the rest is dropped.
            va_list cut;
            va_start(cut, format);
            std::vsnprintf(g.text, DBS_MESSAGE_SIZE, format, cut);
            va_end(cut);
            g.used = std::strlen(g.text);
            dbs_flush_message(nullptr, 0);
        }
    }
    va_end(again);
    va_end(ap);
}

bool dbs_message_generated(void)
{
    return g.used > 0;
}

void dbs_reset_message(void)
{
    reset();
}

const char *dbs_message_text(void)
{
    return g.text;
}

void dbs_hide_secret(const char *secret)
{
    for (const char *&slot : g_secrets) {
        if (slot == secret)
            return;
        if (slot == nullptr) {
            slot = secret;
            return;
        }
    }
}

std::string dbs_hidden(const char *text)
{
    std::string out = text != nullptr ? text : "";
    for (const char *secret : g_secrets) {
        if (secret == nullptr || *secret == '\0')
            continue;
        std::string literal;
        for (const char *p = secret; *p != '\0'; ++p) {
            literal += *p;
            if (*p == '\'')
                literal += '\'';
        }
        replace_all(out, literal);  // the longer form first
        replace_all(out, secret);
    }
    return out;
}

int dbs_flush_message(const char *source_file, int line)
{
    LogHandle h = log_start_mesg(g.file != nullptr ? g.file : __FILE__, g.line, g.kind.c_str(), g.bits);
    log_printf(h, "dbs_errno = %d, Error %d occurred:\n", g.errno_at_open, dbs_errno);
    if (g.used > 0 && g.text[g.used - 1] != '\n' && g.used + 1 < DBS_MESSAGE_SIZE) {
        g.text[g.used++] = '\n';
        g.text[g.used] = '\0';
    }
    const std::string shown = dbs_hidden(g.text);
    const char *text = shown.c_str();
    size_t length = shown.size();
    if (length > 0 && text[0] == '\n') {
        ++text;
        --length;
    }
    write_text(h, text, length);
    if (source_file != nullptr)
        log_printf(h, "Flushed at %s : #%d.\n", source_file, line);
    log_stop_mesg(h);
    reset();
    return -1;
}

int dbs_exception(const char *source_file, int line, int flags, int n, ...)
{
    dbs_errno = DBS_ILLEGAL_STATE;
    const char *kind = exception_kind(flags & 0x3F);
    dbs_new_message(source_file, line, kind, 0);
    g.errno_at_open = DBS_ILLEGAL_STATE;
    dbs_mesg("\nInternal exception error :");
    dbs_mesg("\n%s, args [%d] : ", kind, n);
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i) {
        const int type = va_arg(ap, int);
        switch (type) {
        case DBS_ARG_OCTAL: dbs_mesg("[0%o] ", va_arg(ap, unsigned int)); break;
        case DBS_ARG_INT: dbs_mesg("[%d] ", va_arg(ap, int)); break;
        case DBS_ARG_HEX: dbs_mesg("[%#x] ", va_arg(ap, unsigned int)); break;
        case DBS_ARG_TEXT: {
            const char *text = va_arg(ap, const char *);
            dbs_mesg("[%s] ", text != nullptr ? text : "(null)");
            break;
        }
        case DBS_ARG_DOUBLE: dbs_mesg("[%f] ", va_arg(ap, double)); break;
        case DBS_ARG_POINTER: dbs_mesg("[%p] ", va_arg(ap, void *)); break;
        case DBS_ARG_CHAR: dbs_mesg("[%c] ", va_arg(ap, int)); break;
        default:
            // The remaining arguments cannot be read without their types.
            va_end(ap);
            return -1;
        }
    }
    va_end(ap);
    if (flags & DBS_EXC_FLUSH)
        dbs_flush_message(source_file, line);
    return -1;
}

int dbs_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = std::vprintf(format, ap);
    va_end(ap);
    return n;
}

const char *user_name(void)
{
    return user_info.user_name;
}

const char *rdbms_user_name(void)
{
    return user_info.user_name;
}

void dbs_timer_on(int) {}
void dbs_timer_off(int) {}
void dbs_stat_event(int) {}
void dbs_prof_start(void) {}
void dbs_prof_stop(void) {}
void dbs_prof_sql(const char *) {}
long dbs_last_timer(void)
{
    return 0;
}
