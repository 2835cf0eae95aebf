// Start-up of a program of the runtime (see al_start.h): the program names itself,
// the log gets its sources and the program, the user names are settled. This sits
// above the log and the modules it needs, so that the log includes none of them.
#include "al_start.h"

#include "al_alloc.h"
#include "al_gtenv.h"
#include "al_log.h"
#include "al_usrname.h"
#include "kelconv.h"
#include "kelmode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

LogSources runtime_sources()
{
    LogSources sources;
    sources.directory = get_pset_log;
    sources.temporary_directory = get_orv_tmp;
    sources.variable = getvar;
    sources.output_text = KelConvertForLog;
    return sources;
}

void list_alloc_symbols()
{
    const char *show = std::getenv("MIREL_DISPLAY_ALLOC_SYMBOLS");
    if (show == nullptr || std::strcmp(show, "1") != 0)
        return;
    const void *symbols[] = {
        reinterpret_cast<const void *>(&mal_allocater),   reinterpret_cast<const void *>(&mal_allocater_c),
        reinterpret_cast<const void *>(&mal_realloc),     reinterpret_cast<const void *>(&mal_free_loc),
        reinterpret_cast<const void *>(&mal_strsave),     reinterpret_cast<const void *>(&mal_memsave),
        reinterpret_cast<const void *>(&mal_free_id_loc), nullptr,
    };
    for (size_t i = 0; i < sizeof symbols / sizeof symbols[0]; ++i)
        std::fprintf(stderr, "list_of_alloc_symbols[%d] = %p\n", static_cast<int>(i), symbols[i]);
}

void set_progname(const char *name, int default_dest, bool need_user)
{
    al_start_log();
    log_register_program(name, default_dest);
    // Multi-tenant resources: this installation is never a tenant, nothing to set up.
    const int found = initUsernames(need_user ? 1 : 0);
    if (!found && need_user) {
        LOG_MESG("log_set_progname", 0, "Could not find Mirel user name; exiting.");
        std::exit(1);
    }
    list_alloc_symbols();
}

} // namespace

void al_start_log(void) { log_set_sources(runtime_sources()); }

void log_set_progname(const char *name, int default_dest) { set_progname(name, default_dest, true); }

void log_set_progname_ex(const char *name, int default_dest, int kel_mode)
{
    KelSetMode(kel_mode);
    set_progname(name, default_dest, true);
}

void log_set_progname_no_orv(const char *name, int default_dest) { set_progname(name, default_dest, false); }
