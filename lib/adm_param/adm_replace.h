// Replacing a file whole: the installation document and the driver's configuration
// files are never left half-written. The new content goes to a temporary file beside
// the old one, which is synced and renamed over it; where that cannot keep the file
// what it was (more than one link, no room for a new file in the directory, an owner
// the caller may not give), the file is rewritten in place and its old bytes are put
// back when that fails. TERM, INT and HUP never leave a temporary file behind.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

enum class DbadmReplaceResult {
    Replaced,   // the file holds the new content
    NoAccess,   // the caller may not write the file, or it is no regular file; untouched
    Failed,     // writing failed; the file holds its old content
};

class DbadmFileReplace {
public:
    DbadmFileReplace() = default;
    ~DbadmFileReplace();
    DbadmFileReplace(const DbadmFileReplace &) = delete;
    DbadmFileReplace &operator=(const DbadmFileReplace &) = delete;

    // Opens `name` in the directory dirfd for replacement (dirfd may be an O_PATH
    // descriptor). A missing file is created by commit when create is set, else it is
    // NoAccess like a file the caller may not write. Symbolic links are not followed.
    // NoAccess: false, errno set.
    bool open(int dirfd, const std::string &name, bool create);
    // Whether the file existed when it was opened.
    bool exists() const { return fd_ >= 0; }
    // Reads the file's present content (empty for a missing file); false on an error.
    bool current(std::string &content) const;
    // Puts the new content in place of the file.
    DbadmReplaceResult commit(std::string_view content);

private:
    enum class Temp { Done, Impossible, Failed };
    Temp through_temporary(std::string_view content);
    DbadmReplaceResult in_place(std::string_view content);

    int dirfd_ = -1;
    std::string name_;
    int fd_ = -1;      // the file, read-write; -1 when it is to be created
    struct stat st_ {};
};

// Reads a whole file into content; false (errno set) when it cannot be read.
bool dbadm_read_fd(int fd, std::string &content);
// Writes all bytes at the current offset, retrying short writes; false on failure.
bool dbadm_write_fd(int fd, std::string_view bytes);
