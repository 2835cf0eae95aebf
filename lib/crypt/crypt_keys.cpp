// Keys of the encryption roles: one line per role in the installation's key file,
// the method tag, a colon and 64 hexadecimal digits; "#" starts a comment line.
// Nothing here ever prints or logs what the file holds: the log gets line numbers.
#include "crypt_keys.h"

#include "al_log.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::array<std::string_view, 6> kRoleTags = {"$1S$", "$2S$", "$1C$", "$1A$", "$1X$", "$1R$"};
constexpr size_t kKeyDigits = 64;
// A key file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxKeyFileSize = 64 * 1024;
constexpr const char *kKeyFile = "/lib/crypt/keys";

struct KeyStore {
    bool loaded = false;
    std::array<std::array<char, kKeyDigits + 1>, kRoleTags.size()> keys{};
};

KeyStore store;

// Holds file content and wipes it when it goes away.
class WipedBuffer {
public:
    explicit WipedBuffer(size_t size) : bytes_(size) {}
    ~WipedBuffer() { explicit_bzero(bytes_.data(), bytes_.size()); }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;
    char *data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
};

// Reads the key file below the installation root with plain POSIX calls, so that
// the key bytes pass through no buffer but the caller's wiped one. Returns the number
// of bytes read into buf, or -1 when there is no readable key file.
long read_installation_key_file(char *buf, size_t size)
{
    const char *root = std::getenv("ORV"); // set_orv keeps it equal to the root
    if (!root || !*root)
        return -1;
    std::string path = std::string(root) + kKeyFile;
    // Not blocking in open: a FIFO in the key file's place must not hang the program.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    long got = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_MESG("crypt_role_key", LOG_WARNING, "Key file %s is not a regular file; it is not used", path.c_str());
    } else {
        if (st.st_mode & (S_IRWXG | S_IRWXO))
            LOG_MESG("crypt_role_key", LOG_WARNING,
                     "Key file %s is open to other users (mode %03o); it should be readable by its owner only",
                     path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
        size_t total = 0;
        for (;;) {
            ssize_t n = read(fd, buf + total, size - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                total = size;  // unreadable: treated like an oversized file
                break;
            }
            if (n == 0)
                break;
            total += static_cast<size_t>(n);
            if (total == size)
                break;
        }
        if (total < size)
            got = static_cast<long>(total);
    }
    close(fd);
    return got;
}

std::string_view trim_right(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool is_key(std::string_view value)
{
    if (value.size() != kKeyDigits)
        return false;
    for (char c : value)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// One line of the key file. A line that is no key of a known role (tags compare
// exactly) is logged by its number and ignored: it never replaces a good key.
void take_line(std::string_view line, int number)
{
    line = trim_right(line);
    if (line.empty() || line.front() == '#')
        return;
    size_t colon = line.find(':');
    std::string_view tag = colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    for (size_t i = 0; i < kRoleTags.size(); ++i) {
        if (kRoleTags[i] != tag)
            continue;
        if (!is_key(value)) {
            LOG_MESG("crypt_role_key", LOG_WARNING,
                     "Line %d of the key file is not %zu hexadecimal digits after the method tag; ignored", number,
                     kKeyDigits);
            return;
        }
        std::memcpy(store.keys[i].data(), value.data(), value.size());
        return;
    }
    LOG_MESG("crypt_role_key", LOG_WARNING, "Line %d of the key file names no known method; ignored", number);
}

void load_keys()
{
    // One byte more than allowed, so that an oversized file is recognised.
    WipedBuffer buf(kMaxKeyFileSize + 1);
    long n = read_installation_key_file(buf.data(), buf.size());
    if (n <= 0)
        return;
    std::string_view text(buf.data(), static_cast<size_t>(n));
    for (int number = 1; !text.empty(); ++number) {
        size_t end = text.find('\n');
        take_line(text.substr(0, end), number);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

const char *crypt_role_key(std::string_view tag)
{
    if (!store.loaded) {
        load_keys();
        store.loaded = true;
    }
    for (size_t i = 0; i < kRoleTags.size(); ++i)
        if (kRoleTags[i] == tag)
            return store.keys[i].data();
    return "";
}

void crypt_keys_forget()
{
    explicit_bzero(&store.keys, sizeof store.keys);
    store.loaded = false;
}
