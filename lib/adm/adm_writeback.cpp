// The installation document's file: found and locked once at the start of a run, and
// written. Create mode writes the new document into the file it opened; execute mode
// replaces the document it read only by a complete new one, in the same file it read
// however the name's symbolic links change during the run.
#include "adm_main_int.h"

#include "adm_plan.h"
#include "adm_replace.h"
#include "dbadm.h"

#include "al_strm.h"
#include "xmlobj.h"
#include "xmlwrite.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The document of execute mode as resolved at the start: its directory, held open, and
// its name in it. Unresolved (a remote name) it cannot be written back.
struct DocumentFile {
    bool resolved = false;
    int dirfd = -1;
    std::string name;
};
DocumentFile document;

// The lock of the run, held until the process ends.
int documentLock = -1;

bool split_path(const std::string &path, std::string &dir, std::string &name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
    return !name.empty();
}

void lock_fd(int fd)
{
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return;
    documentLock = fd;
}

// Locks the document for the run: the directory that holds it, a stable object (the
// document itself is replaced by a new file); where that directory cannot be read,
// the document itself (fd, duplicated and kept). Every run locks the same object, so a
// second run on the document waits for the first and then reads what it wrote.
// Whether the lock of the run is the directory's, which every run on any document in
// it takes.
bool directoryLocked = false;

void lock_document(const std::string &dir, int fd)
{
    if (documentLock >= 0)
        return;
    int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    directoryLocked = lock >= 0;
    if (lock < 0 && fd >= 0)
        lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock >= 0)
        lock_fd(lock);
    else
        directoryLocked = false;
}

// Whether the entry is a temporary file of the document: "." + name + "." and six
// hexadecimal digits, as the replacement makes them.
bool temporary_of(const char *entry, const std::string &name)
{
    const std::string prefix = "." + name + ".";
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0)
        return false;
    const char *suffix = entry + prefix.size();
    for (int i = 0; i < 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(suffix[i])) || std::isupper(static_cast<unsigned char>(suffix[i])))
            return false;
    return suffix[6] == '\0';
}

// Removes the temporary files of the document that a run killed while writing it left
// behind. Only while the directory's lock is held: then no other run writes one.
void remove_left_temporaries(int dirfd, const std::string &name)
{
    if (!directoryLocked || documentLock < 0)
        return;
    const int listing = openat(documentLock, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0)
            close(listing);
        return;
    }
    while (const struct dirent *e = readdir(dir)) {
        struct stat st {};
        if (temporary_of(e->d_name, name) && fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            unlinkat(dirfd, e->d_name, 0);
    }
    closedir(dir);
}

// The name as the streams would open it: file name expansion applied.
std::string physical_name(const char *file)
{
    const char *exploded = get_explode_fname(file);
    return exploded ? exploded : file;
}

// Renders the document in the indented layout; false when the writer fails.
bool render(_XmlNode *first, std::string &bytes)
{
    Stream *memory = sopenVariableByteArray("wb", 65536, 0);
    if (!memory)
        return false;
    bool ok = xmlWrite(memory, first, nullptr, 1) >= 0 && sflush(memory) == 0;
    char *base = nullptr;
    size_t length = 0;
    if (ok && getByteArrayProperties(memory, &base, &length) == 0 && (base || length == 0))
        bytes.assign(base ? base : "", length);
    else
        ok = false;
    sclose(memory);
    return ok;
}

[[noreturn]] void write_failed(const char *file)
{
    std::printf("Cannot write XML file: %s\n", file);
    dbadm_exit(DBADM_EXIT_WRITE);
}

[[noreturn]] void reopen_failed(const char *file)
{
    std::printf("Cannot re-open XML file: %s\n", file);
    dbadm_exit(DBADM_EXIT_REOPEN);
}

} // namespace

void dbadm_lock_new_document(const char *file)
{
    std::string physical = physical_name(file);
    char resolved[PATH_MAX];
    std::string dir, name;
    if (realpath(physical.c_str(), resolved)) {
        split_path(resolved, dir, name);
    } else {
        // A new file: its directory.
        std::string parent = physical.find('/') == std::string::npos ? "." : physical.substr(0, physical.rfind('/'));
        if (parent.empty())
            parent = "/";
        if (!realpath(parent.c_str(), resolved))
            return;
        dir = resolved;
    }
    lock_document(dir, -1);
}

Stream *dbadm_open_document(const char *file)
{
    Stream *first = sopen(file, "rt");
    if (!first)
        return nullptr;
    if (first->flags & (SF_REMOTE | SF_PROCESS | SF_BYTEARRAY))
        return first;  // no local file: read as it is, and it cannot be written back

    // The name is resolved once, here; from now on the document is the name in the
    // directory held open, whatever becomes of symbolic links on the way to it.
    char physical[1024];
    get_last_exploded_fname(physical, sizeof physical);
    char resolved[PATH_MAX];
    std::string dir, name;
    if (!realpath(physical, resolved) || !split_path(resolved, dir, name))
        return first;
    int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return first;
    lock_document(dir, sfileno(first));
    sclose(first);

    // Read after the lock: a run that held it may have replaced the file.
    int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        close(dirfd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Stream *stream = sdopen(fd, "rt");
    if (!stream) {
        close(fd);
        close(dirfd);
        return nullptr;
    }
    document = DocumentFile{true, dirfd, name};
    if (!dbadm_planning())
        remove_left_temporaries(dirfd, name);
    return stream;
}

void dbadm_write_new_document(Stream *stream, _XmlNode *first, const char *file)
{
    std::printf(">>dbadmXmlFlushToFile\n");
    bool written = xmlWrite(stream, first, nullptr, 1) >= 0 && sflush(stream) == 0;
    xmlDeleteList(first, nullptr, xmlContext);
    std::printf("<<dbadmXmlFlushToFile\n");
    if (sclose(stream) != 0 || !written)
        write_failed(file);
}

void dbadm_write_back_document(_XmlNode *first, const char *file)
{
    // Only a caller who may write the document replaces it.
    DbadmFileReplace out;
    if (!document.resolved || !out.open(document.dirfd, document.name, false))
        reopen_failed(file);
    std::printf(">>dbadmXmlFlushToFile\n");
    std::string bytes;
    bool rendered = render(first, bytes);
    xmlDeleteList(first, nullptr, xmlContext);
    std::printf("<<dbadmXmlFlushToFile\n");
    if (!rendered || out.commit(bytes) != DbadmReplaceResult::Replaced)
        write_failed(file);
}
