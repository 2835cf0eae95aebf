// Runs the user-initialisation probe in an installation root and reads back what it
// printed: "key=value" lines and "log: " lines, in order.
#pragma once

#include "orv_fixture.h"
#include "probe_lines.h"

#include <string>
#include <vector>

namespace userinit_test {

namespace fs = std::filesystem;

struct ProbeRun : dbadm_test::ProbeLines {
    int status = -1;
    std::string err;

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
    p.split(r.out);
    return p;
}

} // namespace userinit_test
