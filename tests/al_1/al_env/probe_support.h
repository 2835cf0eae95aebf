// Runs the user-initialisation probe in an installation root and reads back what it
// printed: "key=value" lines and "log: " lines, in order.
#pragma once

#include "orv_fixture.h"

#include <string>
#include <vector>

namespace userinit_test {

namespace fs = std::filesystem;

struct ProbeRun {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;

    // The value of the last "key=" line, or "<missing>".
    std::string operator[](const std::string &key) const
    {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind(key + "=", 0) == 0)
                return it->substr(key.size() + 1);
        return "<missing>";
    }
    // Every value of "key=" lines, in order.
    std::vector<std::string> all(const std::string &key) const
    {
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (l.rfind(key + "=", 0) == 0)
                out.push_back(l.substr(key.size() + 1));
        return out;
    }
    std::vector<std::string> logs() const { return all_prefixed("log: "); }
    bool logged(const std::string &text) const
    {
        for (const std::string &l : logs())
            if (l == text)
                return true;
        return false;
    }
    std::string dump() const
    {
        std::string out = "status " + std::to_string(status) + "\n";
        for (const std::string &l : lines)
            out += l + "\n";
        return out + err;
    }

private:
    std::vector<std::string> all_prefixed(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
};

inline ProbeRun run_probe(const fs::path &root, const std::vector<std::string> &args,
                          const dbadm_test::EnvChanges &env = {}, const fs::path &cwd = {})
{
    dbadm_test::EnvChanges e = env;
    e.try_emplace("ORV", root.string());
    // The KEL conversion library that the XML reader loads lies in the build's shlib.
    e.try_emplace("ORV_SHLIB", (dbadm_test::build_dir() / "shlib").string());
    // The tests name their users; nothing of the caller's session leaks in.
    for (const char *v : {"ORV_USER", "USER", "IPC_BOOT_USER", "USERNAME", "LOGNAME", "ORV_DATA_LANG", "MIRELTZ",
                          "ORV_COMPNR", "PACKAGE_COMB", "GETCWD", "BMASK", "USE_BMASK_AS_ABSOLUTE", "DEBUG_LEVEL",
                          "MIREL_SCM_GRP", "TERMINAL", "ORV_LOG", "ORV_TMP", "ORV_REM", "EXTENDED_COMPANY_RANGE"})
        e.try_emplace(v, std::nullopt);
    dbadm_test::RunResult r = dbadm_test::run_program(USERINIT_PROBE, args, e, {}, cwd);
    ProbeRun p;
    p.status = r.status;
    p.err = r.err;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        if (nl == std::string::npos)
            nl = r.out.size();
        p.lines.push_back(r.out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return p;
}

} // namespace userinit_test
