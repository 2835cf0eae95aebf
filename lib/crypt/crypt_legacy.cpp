// The legacy form: the plain text, with characters outside 33..126 written as
// "><code}" escapes and padded with backslashes to 31 characters, shifted by a
// pseudo-random sequence whose seed is the first character of the value.
#include "crypt_legacy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

constexpr int kBodyChars = 31;
constexpr int kValueChars = kBodyChars + 1;
constexpr int kFirstPrintable = 33;
constexpr int kLastPrintable = 126;
constexpr int kPrintableSpan = kLastPrintable - kFirstPrintable + 1;  // 94
constexpr int kShiftRange = 93;  // shifts are drawn from 0 to 92
constexpr char kPad = '\\';
constexpr int kMaxCode = 255;

// The shift of the next character. The C library's own generator, seeded with
// srand, so that legacy values written by the other programs of the installation
// on this platform read back here and the other way round.
int next_shift() { return std::rand() % kShiftRange; }

// Length of the escape "><digits}" at the start of text (at most n characters),
// with its code in *code (saturated above kMaxCode); 0 when there is none.
size_t escape_at(const char *text, size_t n, int *code)
{
    if (n < 4 || text[0] != '>' || text[1] != '<')
        return 0;
    size_t i = 2;
    int value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > kMaxCode)
            value = kMaxCode + 1;
        ++i;
    }
    if (i == 2 || i >= n || text[i] != '}')
        return 0;
    *code = value;
    return i + 1;
}

// The intermediate text being built, wiped when it goes away.
struct Body {
    char text[kBodyChars + 1] = {};
    int length = 0;
    Body() = default;
    Body(const Body &) = delete;
    Body &operator=(const Body &) = delete;
    ~Body() { explicit_bzero(text, sizeof text); }

    bool put(char c)
    {
        if (length >= kBodyChars)
            return false;
        text[length++] = c;
        return true;
    }
    bool put_escape(unsigned char c)
    {
        char escape[8];
        int n = std::snprintf(escape, sizeof escape, "><%u}", static_cast<unsigned>(c));
        if (length + n > kBodyChars)
            return false;
        std::memcpy(text + length, escape, static_cast<size_t>(n));
        length += n;
        return true;
    }
};

} // namespace

int legacy_encrypt(const char *plain, char *out, int size)
{
    if (size < kLegacyValueSize)
        return -4;
    Body body;
    size_t length = std::strlen(plain);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(plain[i]);
        int code;
        // A plain ">" that starts what reads as an escape is escaped itself, or
        // decryption would turn that text into a single character.
        bool literal = c >= kFirstPrintable && c <= kLastPrintable && !escape_at(plain + i, length - i, &code);
        if (!(literal ? body.put(static_cast<char>(c)) : body.put_escape(c)))
            return -1;
    }
    // The backslash pads the text, so a trailing one of the plain text is escaped.
    if (body.length > 0 && body.text[body.length - 1] == kPad) {
        --body.length;
        if (!body.put_escape(static_cast<unsigned char>(kPad)))
            return -1;
    }
    while (body.length < kBodyChars)
        body.put(kPad);

    int seed = std::abs(static_cast<int>(getpid()) % 10) * 9 + static_cast<int>(std::time(nullptr) % 10);
    std::srand(static_cast<unsigned>(seed));
    out[0] = static_cast<char>(seed + kFirstPrintable);
    for (int i = 0; i < kBodyChars; ++i) {
        int v = static_cast<unsigned char>(body.text[i]) + next_shift();
        if (v > kLastPrintable)
            v -= kPrintableSpan;
        out[i + 1] = static_cast<char>(v);
    }
    out[kValueChars] = '\0';
    return kValueChars;
}

int legacy_decrypt(const char *value, char *out, int size)
{
    if (std::strlen(value) != static_cast<size_t>(kValueChars) || size < kLegacyPlainSize)
        return -1;
    Body body;
    std::srand(static_cast<unsigned>(static_cast<unsigned char>(value[0]) - kFirstPrintable));
    for (int i = 0; i < kBodyChars; ++i) {
        int v = static_cast<unsigned char>(value[i + 1]) - next_shift();
        if (v < kFirstPrintable)
            v += kPrintableSpan;
        body.text[i] = static_cast<char>(v);
    }
    size_t n = kBodyChars;
    while (n > 0 && body.text[n - 1] == kPad)
        --n;
    size_t j = 0;
    for (size_t i = 0; i < n;) {
        int code = 0;
        size_t escape = escape_at(body.text + i, n - i, &code);
        if (escape && code <= kMaxCode) {
            out[j++] = static_cast<char>(code);
            i += escape;
        } else {
            out[j++] = body.text[i++];
        }
    }
    out[j] = '\0';
    return static_cast<int>(j);
}
