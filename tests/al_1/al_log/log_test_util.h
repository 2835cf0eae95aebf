// Helpers of the logging tests: reading log files back block by block, capturing
// what the process writes to standard error, and a fixture with a log directory.
#pragma once

#include "al_records.h"
#include "al_log.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace log_test {

namespace fs = std::filesystem;
using dbadm_test::read_file;
using dbadm_test::TempDir;

// One block of a log file, the timestamp prefixes taken off.
struct Block {
    char letter = 0;                  // level letter of the prefixes
    std::string user;                 // user name of the prefixes
    std::vector<std::string> lines;   // every line between start and end line
    std::string level;                // "Error", "Warning", "Information"
};

// Length of a UTC timestamp prefix ("2024-01-31T12:00:00Z:E:user: ") at the
// start of line, or 0 when the line does not start with one.
inline size_t utc_prefix_length(const std::string &line, char *letter, std::string *user)
{
    static const char shape[] = "dddd-dd-ddTdd:dd:ddZ:";
    const size_t n = sizeof shape - 1;
    if (line.size() < n + 3)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return 0;
    }
    char l = line[n];
    if ((l != 'E' && l != 'W' && l != 'I') || line[n + 1] != ':')
        return 0;
    size_t end = line.find(": ", n + 2);
    if (end == std::string::npos)
        return 0;
    if (letter)
        *letter = l;
    if (user)
        *user = line.substr(n + 2, end - n - 2);
    return end + 2;
}

// Splits a log file into blocks; every line must carry a prefix with the same
// letter and user within a block, and every block must be closed. Problems are
// appended to errors.
inline std::vector<Block> parse_blocks(const std::string &content, std::vector<std::string> &errors)
{
    std::vector<Block> blocks;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        if (nl == std::string::npos) {
            errors.push_back("unterminated last line: " + content.substr(pos, 80));
            break;
        }
        lines.push_back(content.substr(pos, nl - pos));
        pos = nl + 1;
    }
    const std::string start = "******* S T A R T of ";
    const std::string end = "******* E N D of ";
    bool open = false;
    bool expect_blank = false;
    Block current;
    for (size_t i = 0; i < lines.size(); ++i) {
        char letter = 0;
        std::string user;
        size_t plen = utc_prefix_length(lines[i], &letter, &user);
        if (plen == 0) {
            errors.push_back("line " + std::to_string(i + 1) + " without prefix: " + lines[i].substr(0, 80));
            continue;
        }
        std::string body = lines[i].substr(plen);
        if (expect_blank) {
            expect_blank = false;
            if (body.empty())
                continue;
            errors.push_back("line " + std::to_string(i + 1) + ": no blank line after a block");
        }
        if (!open) {
            if (body.rfind(start, 0) != 0) {
                errors.push_back("line " + std::to_string(i + 1) + " outside a block: " + body.substr(0, 80));
                continue;
            }
            current = Block{};
            current.letter = letter;
            current.user = user;
            current.level = body.substr(start.size(), body.find(' ', start.size()) - start.size());
            open = true;
            continue;
        }
        if (letter != current.letter || user != current.user)
            errors.push_back("line " + std::to_string(i + 1) + ": prefix differs within a block");
        if (body.rfind(start, 0) == 0) {
            errors.push_back("line " + std::to_string(i + 1) + ": block starts inside a block");
            blocks.push_back(current);
            current = Block{};
            current.letter = letter;
            current.user = user;
            continue;
        }
        if (body == end + current.level + " message *******") {
            blocks.push_back(current);
            open = false;
            expect_blank = true;
            continue;
        }
        current.lines.push_back(body);
    }
    if (open)
        errors.push_back("last block not closed");
    if (expect_blank)
        errors.push_back("no blank line after the last block");
    return blocks;
}

// Everything written to standard error while the object exists.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        char name[] = "/tmp/dbadm-stderr-XXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        restore();
        close(fd_);
    }
    std::string text()
    {
        restore();
        std::string out;
        lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};

// A log directory of its own per test, the program named "dbadm" with the
// default destinations of the installation tool, and the settings put back.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_dir_ = tmp_.path() / "log";
        setenv("ORV_LOG", log_dir_.c_str(), 1);
        unsetenv("ORV_LOG_PSET_SUBDIR");
        unsetenv("MIREL_SMOKETEST");
        static bool named = false;
        if (!named) {
            log_set_progname_no_orv("dbadm", 3);
            named = true;
        }
        saved_bootstrap_ = al_bootstrap_info;
        saved_user_ = user_info;
        al_bootstrap_info.log_rotation_count = 1;  // plain file unless a test rotates
        log_set_dest(3);
    }
    void TearDown() override
    {
        al_bootstrap_info = saved_bootstrap_;
        user_info = saved_user_;
        log_set_dest(3);
        log_set_hook(nullptr);
        log_set_log_hook(nullptr);
        unsetenv("ORV_LOG");
    }
    fs::path file(const std::string &name) const { return log_dir_ / name; }
    std::string plain_log() const { return read_file(file("dbadm.log")); }
    std::vector<Block> blocks_of(const fs::path &path)
    {
        std::vector<std::string> errors;
        auto blocks = parse_blocks(read_file(path), errors);
        for (const auto &e : errors)
            ADD_FAILURE() << path << ": " << e;
        return blocks;
    }

    TempDir tmp_;
    fs::path log_dir_;
    BootstrapInfo saved_bootstrap_;
    UserInfo saved_user_;
};

} // namespace log_test
