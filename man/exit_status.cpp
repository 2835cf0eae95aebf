// Writes the EXIT STATUS entries of a manual page, as roff, from the program's own
// table of exit statuses, so that the manual lists exactly what the program ends with.
#include "adm_exit.h"
#include "orvcrypt_exit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Text as one roff input line: backslashes and hyphens escaped, and a leading
// control character made ordinary text.
std::string roff_text(std::string_view text)
{
    std::string out;
    if (!text.empty() && (text.front() == '.' || text.front() == '\''))
        out += "\\&";
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

template <typename Entry, size_t N>
bool write_entries(FILE *out, const Entry (&table)[N])
{
    for (const Entry &e : table)
        if (std::fprintf(out, ".TP\n.B %d\n%s\n", static_cast<int>(e.status), roff_text(e.meaning).c_str()) < 0)
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: man_exit_status dbadm|orvcrypt OUTPUT\n", stderr);
        return 2;
    }
    std::string_view program = argv[1];
    if (program != "dbadm" && program != "orvcrypt") {
        std::fprintf(stderr, "man_exit_status: no table of exit statuses for %s\n", argv[1]);
        return 2;
    }
    FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "man_exit_status: cannot write %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    bool ok = program == "dbadm" ? write_entries(out, kDbadmExitStatuses) : write_entries(out, kOrvcryptExitStatuses);
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "man_exit_status: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
