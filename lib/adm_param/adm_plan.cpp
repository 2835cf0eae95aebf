// Plan mode's record and its lines (see adm_plan.h).
#include "adm_plan.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Whether plan mode is on, the totals of its decisions so far, and the last failure the
// run would report. The totals count what the summary names: accounts, roles, schemas
// and databases to create; grants (a default tablespace among them); objects to drop;
// what stays as it is.
struct DbadmPlan {
    bool active = false;
    bool verbose = false;
    long created = 0;
    long granted = 0;
    long dropped = 0;
    long kept = 0;
    bool failed = false;
    std::string failure;  // code and text, on one line
    std::set<std::string> written;  // the files named so far, each named once
};
DbadmPlan plan;

} // namespace

void dbadm_plan_start(bool verbose)
{
    plan = DbadmPlan{};
    plan.active = true;
    plan.verbose = verbose;
}

bool dbadm_planning() { return plan.active; }

bool dbadm_plan_verbose() { return plan.active && plan.verbose; }

void dbadm_plan_line(const char *verb, const std::string &what, const std::string &statement, long count)
{
    if (!plan.active)
        return;
    if (plan.verbose && !statement.empty())
        std::printf("PLAN %-7s %s\t%s\n", verb, what.c_str(), statement.c_str());
    else
        std::printf("PLAN %-7s %s\n", verb, what.c_str());
    if (std::strcmp(verb, "create") == 0)
        plan.created += count;
    else if (std::strcmp(verb, "grant") == 0)
        plan.granted += count;
    else if (std::strcmp(verb, "drop") == 0)
        plan.dropped += count;
    else if (std::strcmp(verb, "keep") == 0)
        plan.kept += count;
}

bool dbadm_plan_write(const std::string &path)
{
    if (!plan.active)
        return false;
    if (plan.written.insert(path).second)
        dbadm_plan_line("write", path);
    return true;
}

void dbadm_plan_failure(const char *code, const char *text)
{
    if (!plan.active)
        return;
    std::string one_line = std::string(code ? code : "") + " " + (text ? text : "");
    while (!one_line.empty() && (one_line.back() == '\n' || one_line.back() == ' '))
        one_line.pop_back();
    for (char &c : one_line)
        if (c == '\n')
            c = ' ';
    dbadm_plan_line("fail", one_line);
    plan.failed = true;
    plan.failure = one_line;
}

void dbadm_plan_summary(int result)
{
    if (!plan.active)
        return;
    if (result != 0 && plan.failed)
        std::printf("PLAN: fails with %s\n", plan.failure.c_str());
    else if (result != 0)
        std::printf("PLAN: fails\n");
    else
        std::printf("PLAN: %ld to create, %ld to grant, %ld to drop, %ld kept\n", plan.created, plan.granted,
                    plan.dropped, plan.kept);
}
