// Keys of the encryption roles: one line per role in the installation's key file,
// the method tag, a colon and 64 hexadecimal digits; "#" starts a comment line.
// Nothing here ever prints or logs what the file holds.
#include "crypt_keys.h"

#include <array>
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
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    long got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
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

void take_line(std::string_view line)
{
    line = trim_right(line);
    if (line.empty() || line.front() == '#')
        return;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view tag = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    for (size_t i = 0; i < kRoleTags.size(); ++i) {
        if (kRoleTags[i] != tag)
            continue;
        auto &key = store.keys[i];
        explicit_bzero(key.data(), key.size());
        // A key of the wrong length is left empty: the methods then fail on its length.
        if (value.size() <= kKeyDigits)
            std::memcpy(key.data(), value.data(), value.size());
        return;
    }
}

void load_keys()
{
    // One byte more than allowed, so that an oversized file is recognised.
    WipedBuffer buf(kMaxKeyFileSize + 1);
    long n = read_installation_key_file(buf.data(), buf.size());
    if (n <= 0)
        return;
    std::string_view text(buf.data(), static_cast<size_t>(n));
    while (!text.empty()) {
        size_t end = text.find('\n');
        take_line(text.substr(0, end));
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
