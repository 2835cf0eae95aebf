// Helpers of the dbadm end-to-end tests.
#include "dbadm_e2e.h"

#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// These helpers prepare an installation document, run dbadm on it and watch it from outside.
// Document edits the XML as plain text, so whatever a test does not change stays byte for byte as
// create mode wrote it. In the fixture, filled() starts from a fresh create run and execute()
// saves a document and runs it with -C; both overwrite the one file doc(). BackgroundRun and
// HeldLock serve overlapping runs: hold a lock, start dbadm, wait until it is blocked, then
// release.
extern char **environ;

namespace dbadm_test {

namespace {

// Returns the position of the '<' that opens the element, which the attribute searches take as
// their start. An empty name means the root element. The closing quote is part of the search text,
// so a name that only begins with the wanted one does not match.
size_t element_with_name(const std::string &doc, const std::string &name)
{
    if (name.empty()) {
        size_t pos = doc.find("<RDBMS_INSTALLATION");
        if (pos == std::string::npos)
            throw std::runtime_error("no root element");
        return pos;
    }
    size_t pos = doc.find("NAME=\"" + name + "\"");
    if (pos == std::string::npos)
        throw std::runtime_error("no element named " + name);
    return doc.rfind('<', pos);
}

} // namespace

// Replaces the attribute's value in the start tag at start, or adds the attribute if the tag lacks
// it. The tag is taken to end at the first '>', so no attribute value in it may contain one. The
// value is inserted as given, without XML escaping.
void Document::set_attr_in(size_t start, const std::string &attr, const std::string &value)
{
    size_t end = text_.find('>', start);
    std::string key = attr + "=\"";
    for (size_t pos = text_.find(key, start); pos != std::string::npos && pos < end; pos = text_.find(key, pos + 1)) {
        // Looking for VALUE=" also hits the end of FIXEDVALUE=". The character before that hit is
        // 'D' and not white space, so the search goes on to the real VALUE.
        char before = text_[pos - 1];
        if (before != '\t' && before != ' ' && before != '\n')
            continue;  // part of a longer attribute name
        size_t vstart = pos + key.size();
        size_t vend = text_.find('"', vstart);
        text_.replace(vstart, vend - vstart, value);
        return;
    }
    // A new attribute goes last, before the end of the start tag.
    size_t close = end;
    // In an empty element the attribute must land before the slash: <ACTION/> becomes <ACTION
    // A="v"/>.
    if (text_[close - 1] == '/')
        --close;
    text_.insert(close, " " + key + value + "\"");
}

Document &Document::root(const std::string &attr, const std::string &value)
{
    set_attr_in(element_with_name(text_, ""), attr, value);
    return *this;
}

Document &Document::param(const std::string &name, const std::string &attr, const std::string &value)
{
    set_attr_in(element_with_name(text_, name), attr, value);
    return *this;
}

// Adds the parameter as the last entry of the first option set, so repeated calls keep their
// order. An entry that already has this name is not replaced; a second one is added.
Document &Document::config(const std::string &name, const std::string &value)
{
    std::string element = "\t\t<CONFIGURATION_PARAMETER VALID=\"TRUE\" NAME=\"" + name +
                          "\" FIXEDVALUE=\"FALSE\" VALUE=\"" + value +
                          "\" DEFAULTVALUE=\"\" MINIMUM=\"\" MAXIMUM=\"\" MANDATORY=\"TRUE\" TYPE=\"CHAR\"/>\n";
    size_t pos = text_.find("\t</OPTION_SET>");
    if (pos == std::string::npos)
        throw std::runtime_error("no option set");
    text_.insert(pos, element);
    return *this;
}

// The names become empty attributes: A and B give <ACTION A="" B=""/>, and an empty list leaves
// the element as it was. An empty <ACTION/> must still be in the text, otherwise replace() throws.
Document &Document::actions(const std::vector<std::string> &names)
{
    std::string element = "<ACTION";
    for (const auto &n : names)
        element += " " + n + "=\"\"";
    element += "/>";
    return replace("<ACTION/>", element);
}

Document &Document::replace(const std::string &from, const std::string &to)
{
    size_t pos = text_.find(from);
    // Throwing keeps a test from going on with an unchanged document when the expected text is not
    // there.
    if (pos == std::string::npos)
        throw std::runtime_error("text not found: " + from);
    text_.replace(pos, from.size(), to);
    return *this;
}

// Follows the same search rule as Document::set_attr_in. A missing attribute and an empty one both
// give an empty string, while an unknown element throws.
std::string attr_of(const std::string &doc, const std::string &name, const std::string &attr)
{
    size_t start = element_with_name(doc, name);
    size_t end = doc.find('>', start);
    std::string key = attr + "=\"";
    for (size_t pos = doc.find(key, start); pos != std::string::npos && pos < end; pos = doc.find(key, pos + 1)) {
        char before = doc[pos - 1];
        if (before != '\t' && before != ' ' && before != '\n')
            continue;
        size_t vstart = pos + key.size();
        return doc.substr(vstart, doc.find('"', vstart) - vstart);
    }
    return {};
}

void DbadmTest::SetUp()
{
    OrvFixture::SetUp();
}

RunResult DbadmTest::create(const std::string &environment)
{
    std::vector<std::string> args{"-x", doc().string()};
    // Without a name the argument is left out altogether, rather than passed as an empty one.
    if (!environment.empty())
        args.push_back(environment);
    return run_dbadm(args);
}

std::string DbadmTest::encrypt(const std::string &password)
{
    RunResult r = run_in_root(build_dir() / "bin" / "orvcrypt", {}, {}, password + "\n");
    if (r.status != 0)
        throw std::runtime_error("orvcrypt failed: " + r.err);
    std::string value = r.out;
    // The line end has to go, because the value is placed inside a PASSWORD attribute.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

// The settings exist only in the returned Document; doc() still holds the plain result of create
// mode until execute() writes the text there.
Document DbadmTest::filled(const std::vector<std::string> &actions)
{
    RunResult r = create();
    if (r.status != 0)
        throw std::runtime_error("create mode failed: " + r.out);
    Document d(read_file(doc()));
    d.root("ORV", root().string())
        .param("zadaz.edb.optset", "CURRENT", "TRUE")
        .param("zadaz.edb.aut_dba", "PASSWORD", encrypt(kDbaPassword))
        .param("zadaz.edb.aut_group", "VALUE", "halvo")
        .param("zadaz.edb.aut_group", "PASSWORD", encrypt(kGroupPassword))
        .param("zadaz.edb.aut_user", "VALUE", "Installer")
        .param("zadaz.edb.aut_user", "PASSWORD", encrypt(kUserPassword))
        .config("zadaz.edb.database", "halvodb")
        .config("zadaz.edb.tablespace", "halvo_ts")
        .config("zadaz.edb.cfg_arr_f", "100")
        .config("zadaz.edb.cfg_arr_i", "50")
        .actions(actions);
    return d;
}

RunResult DbadmTest::execute(const Document &d, const EnvChanges &env)
{
    write_file(doc(), d.text());
    return run_dbadm({"-C", doc().string()}, env);
}

BackgroundRun::BackgroundRun(const fs::path &program, const std::vector<std::string> &args, const EnvChanges &env,
                             const fs::path &cwd, fs::path output)
    : output_(std::move(output))
{
    // Arguments and environment are built before the child starts, which leaves the child with
    // only its descriptors to set up and the program to execute.
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv = c_strings(argv_s);
    std::vector<std::string> env_s = environment_with(env);
    std::vector<char *> envp = c_strings(env_s);

    // O_CLOEXEC closes this descriptor when the program is executed, while the copies made by dup2
    // stay open. Both copies share one file offset, so standard output and error follow each other
    // in the file instead of overwriting.
    int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot create " + output_.string());
    pid_ = start_child([&] {
        dup2(out, 1);
        dup2(out, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        return exec_program(argv.data(), envp.data(), cwd);
    });
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    close(out);
}

BackgroundRun::~BackgroundRun()
{
    // A negative status_ means the child has not been collected yet. It is killed and waited for,
    // so that neither a running process nor a zombie outlives the object.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        wait();
    }
}

void BackgroundRun::signal(int sig)
{
    // Once the child has been collected, its process number may belong to another process, so no
    // signal is sent any more.
    if (pid_ > 0 && status_ < 0)
        ::kill(pid_, sig);
}

bool BackgroundRun::running()
{
    if (status_ >= 0)
        return false;
    int st = 0;
    // WNOHANG makes this a poll. If the child has ended, this call also collects it, so the status
    // must be stored here for a later wait().
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // An exit code is kept as it is, and death by a signal becomes 128 plus its number, as in
        // a shell: SIGKILL, 9, gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return r == 0;
}

int BackgroundRun::wait()
{
    if (status_ >= 0)
        return status_;
    const int status = wait_child(pid_);
    // A failed wait is not stored, so status_ keeps meaning "not collected".
    if (status < 0)
        return -1;
    status_ = status;
    return status_;
}

HeldLock::HeldLock(const fs::path &path)
{
    // The file must already exist. Without O_CLOEXEC a program started meanwhile would inherit the
    // descriptor, and the lock would outlast release().
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || flock(fd_, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + path.string());
    inode_ = st.st_ino;
}

void HeldLock::release()
{
    // Closing the only descriptor drops the flock. Setting it to -1 afterwards makes a second call
    // do nothing.
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool HeldLock::wait_for_waiters(int count) const
{
    // /proc/locks lists a blocked request as "N: -> FLOCK ADVISORY WRITE pid maj:min:inode 0 EOF".
    const std::string inode = ":" + std::to_string(inode_);
    // 3000 tries with pauses of 10 ms give the waiters about 30 seconds before the result is
    // false. The file is opened anew each time to get the current list.
    for (int tries = 0; tries < 3000; ++tries) {
        std::ifstream locks("/proc/locks");
        std::string line;
        int waiting = 0;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string field;
            bool blocked = false, ours = false;
            while (fields >> field) {
                blocked = blocked || field == "->";
                // The field must end in a colon and the inode and hold two colons: for inode 1234,
                // "08:01:1234" matches but "08:01:91234" does not.
                ours = ours || (field.size() > inode.size() &&
                                field.compare(field.size() - inode.size(), inode.size(), inode) == 0 &&
                                std::count(field.begin(), field.end(), ':') == 2);
            }
            waiting += blocked && ours;
        }
        if (waiting >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> names_in(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make them comparable.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult DbadmTest::execute_as_nobody(const fs::path &document)
{
    // Nobody may pass through the temporary directory to the root and the document.
    for (fs::path p = document.parent_path(); p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(root().parent_path(), fs::perms::others_exec, fs::perm_options::add);
    // Changing the user needs privileges, so the calling test must run as root. The cleared groups
    // keep the caller's memberships from granting access, and USER still says root although the
    // process runs as 65534.
    return run_program("/usr/bin/setpriv",
                       {"--reuid=65534", "--regid=65534", "--clear-groups", dbadm_binary().string(), "-C",
                        document.string()},
                       {{"ORV", root().string()}, {"USER", "root"}, {"ORV_USER", std::nullopt}}, {},
                       document.parent_path());
}

// Works on a copy, so the caller's document keeps the mark. The mark must be present with exactly
// these tabs and newlines, otherwise replace() throws.
Document DbadmTest::without_discovery_mark(Document d)
{
    d.replace("<PRIVATE_ATTRIBUTES\n\t\tDiscoveryDone=\"TRUE\"\n\t/>", "<PRIVATE_ATTRIBUTES/>");
    return d;
}

std::unique_ptr<BackgroundRun> DbadmTest::start_dbadm(const std::vector<std::string> &args, const EnvChanges &env)
{
    static int runs = 0;
    EnvChanges e = env;
    // Fills in ORV only if the caller has no entry for it, so an entry that removes the variable
    // is respected too.
    e.try_emplace("ORV", root().string());
    // The counter runs on through all tests of the process and gives each run an output file of
    // its own.
    fs::path output = root().parent_path() / ("background-" + std::to_string(++runs) + ".out");
    return std::make_unique<BackgroundRun>(dbadm_binary(), args, e, work(), output);
}

EnvChanges DbadmTest::fsync_fault(const std::string &fault, const std::string &match)
{
    // AddressSanitizer stops a program at start if another library is loaded ahead of its runtime,
    // as LD_PRELOAD does here. The option turns that check off and goes after existing options,
    // because a later setting wins.
    std::string asan = "verify_asan_link_order=0";
    if (const char *old = std::getenv("ASAN_OPTIONS"); old && *old)
        asan = std::string(old) + ":" + asan;
    return {{"LD_PRELOAD", DBADM_FAULT_FSYNC_LIB},
            {"DBADM_FAULT_FSYNC", fault},
            {"DBADM_FAULT_FSYNC_MATCH", match},
            {"ASAN_OPTIONS", asan}};
}

std::vector<fs::path> DbadmTest::all_files() const
{
    std::vector<fs::path> files;
    for (const fs::path &top : {root(), work()})
        for (const auto &e : fs::recursive_directory_iterator(top))
            if (e.is_regular_file() && !e.is_symlink())
                files.push_back(e.path());
    return files;
}

} // namespace dbadm_test
