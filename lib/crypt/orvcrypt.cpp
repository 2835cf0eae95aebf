// orvcrypt: encrypts a password read from standard input into the form the
// installation document stores ("$1A$" and hexadecimal digits), or with -d
// decrypts such a value, using the key file of the installation root $ORV.
#include "crypt_keys.h"
#include "mirel_crypt.h"
#include "orvcrypt_exit.h"

#include "al_start.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kProgram = "orvcrypt";
constexpr int kExitOk = ORVCRYPT_EXIT_OK;
constexpr int kExitFailed = ORVCRYPT_EXIT_FAILED;
constexpr int kExitUsage = ORVCRYPT_EXIT_USAGE;
// Passwords live in the installation document in fields of this size.
constexpr int kDocumentField = 1025;
// The longest password whose encrypted form fits such a field: 31 blocks.
constexpr int kMaxPassword = ((kDocumentField - 40) / 32 + 1) * 16;
// Far more than any password or encrypted value.
constexpr size_t kMaxInput = 64 * 1024;
constexpr const char *kKeyFile = "/lib/crypt/keys";

constexpr const char *kUsage =
    "usage: orvcrypt [-d]\n"
    "  Reads a password from standard input and prints its encrypted form for the\n"
    "  installation document, with the keys of the installation root named by ORV.\n"
    "  -d  reads an encrypted value from standard input and prints the password.\n";

struct CodeText {
    int code;
    const char *text;
};

constexpr CodeText kEncryptErrors[] = {
    {-1, "no usable key"},
    {-3, "no usable key"},
    {-4, "the password is too long"},
};

constexpr CodeText kDecryptErrors[] = {
    {-1, "the value is not an encrypted value (wrong length, or a method this program cannot decrypt)"},
    {-2, "the value holds a character that is not a hexadecimal digit"},
    {-3, "no usable key"},
    {-5, "no usable key"},
    {-6, "the value is too long"},
};

template <size_t N>
const char *code_text(const CodeText (&table)[N], int code)
{
    for (const CodeText &e : table)
        if (e.code == code)
            return e.text;
    return "the cipher failed";
}

// Bytes that held a secret, wiped when they go away.
class Secret {
public:
    explicit Secret(size_t size = 0) : bytes_(size) {}
    ~Secret() { wipe(); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    std::vector<char> &bytes() { return bytes_; }
    void wipe() { explicit_bzero(bytes_.data(), bytes_.size()); }

private:
    std::vector<char> bytes_;
};

// Turns terminal echo off while a password is typed.
class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
            std::fputc('\n', stderr);
        }
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

int fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
int fail(int status, const char *format, ...)
{
    std::fprintf(stderr, "%s: ", kProgram);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return status;
}

// Reads standard input into text: on a terminal one line typed without echo,
// otherwise everything up to the end, which must be a single line. One line end
// is dropped. Returns an error text, or null.
const char *read_input(Secret &text, const char *prompt)
{
    std::vector<char> &buf = text.bytes();
    buf.assign(kMaxInput + 1, '\0');
    size_t total = 0;
    bool terminal = isatty(STDIN_FILENO);
    {
        std::optional<EchoOff> echo;
        if (terminal) {
            std::fputs(prompt, stderr);
            echo.emplace();
        }
        while (total < kMaxInput) {
            ssize_t n = read(STDIN_FILENO, buf.data() + total, terminal ? 1 : kMaxInput - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return "cannot read standard input";
            if (n == 0)
                break;
            total += static_cast<size_t>(n);
            if (terminal && buf[total - 1] == '\n')
                break;
        }
    }
    if (total >= kMaxInput)
        return "the input is too long";
    if (total > 0 && buf[total - 1] == '\n')
        --total;
    if (total > 0 && buf[total - 1] == '\r')
        --total;
    std::string_view line(buf.data(), total);
    if (line.find('\n') != std::string_view::npos)
        return "the input holds more than one line";
    if (line.find('\0') != std::string_view::npos)
        return "the input holds a NUL byte";
    if (line.empty())
        return "the input is empty";
    buf[total] = '\0';
    return nullptr;
}

// Names the key file and what is wrong with it when a key was not usable.
int key_failure(const char *root, const char *tag)
{
    std::string path = std::string(root) + kKeyFile;
    if (access(path.c_str(), R_OK) != 0)
        return fail(kExitFailed, "cannot read the key file %s: %s", path.c_str(), std::strerror(errno));
    return fail(kExitFailed, "no usable key for %s in %s (the line is missing or not 64 hexadecimal digits)", tag,
                path.c_str());
}

int encrypt(const char *root)
{
    Secret password;
    if (const char *error = read_input(password, "Password: "))
        return fail(kExitUsage, "%s", error);
    int length = static_cast<int>(std::strlen(password.bytes().data()));
    if (MirelGenericEncryptGetBufferSize(length, 1) > kDocumentField)
        return fail(kExitUsage, "the password is too long for the installation document (at most %d characters)",
                    kMaxPassword);
    Secret value(kDocumentField);
    int n = MirelGenericEncrypt(password.bytes().data(), value.bytes().data(), kDocumentField, MIREL_CRYPT_1A, 0);
    if (n == -1 || n == -3)
        return key_failure(root, "$1A$");
    if (n < 0)
        return fail(kExitFailed, "cannot encrypt the password: %s (code %d)", code_text(kEncryptErrors, n), n);
    std::printf("%s\n", value.bytes().data());
    return kExitOk;
}

int decrypt(const char *root)
{
    Secret value;
    if (const char *error = read_input(value, "Encrypted value: "))
        return fail(kExitUsage, "%s", error);
    const char *text = value.bytes().data();
    int length = static_cast<int>(std::strlen(text));
    const CryptMethod *method = getCryptMethod(text);
    int size = MirelGenericDecryptGetBufferSize(length, method != nullptr);
    if (size < MirelGenericDecryptGetBufferSize(length, 0))
        size = MirelGenericDecryptGetBufferSize(length, 0);
    Secret password(static_cast<size_t>(size));
    // Type 0, as the installation document is read: tagged values or the legacy form.
    int n = MirelGenericDecrypt(text, password.bytes().data(), size, MIREL_CRYPT_LEGACY);
    if ((n == -3 || n == -5) && method)
        return key_failure(root, method->tag);
    if (n < 0)
        return fail(kExitFailed, "cannot decrypt the value: %s (code %d)", code_text(kDecryptErrors, n), n);
    std::printf("%s\n", password.bytes().data());
    return kExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    // The key file's warnings reach the log, which this tool never names itself to:
    // it gets the runtime's sources all the same.
    al_start_log();
    bool decrypting = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-d") {
            decrypting = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else {
            // The argument is not echoed: it may be a password given by mistake.
            std::fputs("orvcrypt: unknown argument (passwords are read from standard input only)\n", stderr);
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    const char *root = std::getenv("ORV");
    if (!root || !*root)
        return fail(kExitUsage, "ORV is not set; it must name the installation root");
    int status = decrypting ? decrypt(root) : encrypt(root);
    crypt_keys_forget();
    if (std::fflush(stdout) != 0 && status == kExitOk)
        return fail(kExitFailed, "cannot write standard output: %s", std::strerror(errno));
    return status;
}
