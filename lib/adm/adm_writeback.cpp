// Writing the installation document: create mode writes the new document into the file
// it opened; execute mode replaces the document it read only by a complete new one.
#include "adm_main_int.h"

#include "dbadm.h"

#include "al_strm.h"
#include "xmlobj.h"
#include "xmlwrite.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The document goes to a temporary file beside the original, which replaces the
// original only once it is completely written and on disk: a failed write (full
// disk, I/O error, killed process) never costs the user the document.
class SafeWriter {
public:
    explicit SafeWriter(const char *file) : file_(file) {}
    ~SafeWriter() { discard(); }

    // Removes the temporary file; the original stays as it was.
    void discard()
    {
        if (!tmp_.empty())
            unlink(tmp_.c_str());
        tmp_.clear();
    }

    // Creates the temporary file with the original's mode; false when impossible.
    bool open()
    {
        char resolved[PATH_MAX];
        // A symbolic link is followed: the file it names is replaced, not the link.
        target_ = realpath(file_, resolved) ? resolved : file_;
        struct stat st {};
        if (stat(target_.c_str(), &st) != 0)
            return false;
        std::string dir = target_.substr(0, target_.rfind('/') + 1);
        std::string base = target_.substr(target_.rfind('/') + 1);
        std::string templ = dir + "." + base + ".XXXXXX";
        int fd = mkstemp(templ.data());
        if (fd < 0)
            return false;
        tmp_ = templ;
        if (fchmod(fd, st.st_mode & 07777) != 0 || !(stream_ = sdopen(fd, "wt"))) {
            close(fd);
            return false;
        }
        return true;
    }

    Stream *stream() const { return stream_; }

    // Flushes, syncs and closes the temporary file; false when any of it failed.
    bool complete()
    {
        bool ok = sflush(stream_) == 0 && fsync(static_cast<int>(stream_->handle)) == 0;
        ok = sclose(stream_) == 0 && ok;
        stream_ = nullptr;
        return ok;
    }

    bool replace_original()
    {
        if (rename(tmp_.c_str(), target_.c_str()) != 0)
            return false;
        tmp_.clear();
        return true;
    }

private:
    const char *file_;
    std::string target_;
    std::string tmp_;
    Stream *stream_ = nullptr;
};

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
    SafeWriter out(file);
    if (!out.open()) {
        out.discard();
        reopen_failed(file);
    }
    std::printf(">>dbadmXmlFlushToFile\n");
    bool written = xmlWrite(out.stream(), first, nullptr, 1) >= 0;
    xmlDeleteList(first, nullptr, xmlContext);
    std::printf("<<dbadmXmlFlushToFile\n");
    if (!out.complete() || !written) {
        out.discard();
        write_failed(file);
    }
    if (!out.replace_original()) {
        out.discard();
        reopen_failed(file);
    }
}
