// Control flow of the installation driver: command line, create and execute mode.
#include "adm_main.h"

#include <cstdio>

int dbadm_main(int argc, char **argv)
{
    const char *prog = argc > 0 && argv[0] ? argv[0] : "dbadm";
    std::printf("Usage: %s -C|-x <file> [<environment name>]\n", prog);
    return 4;
}
