// Control flow of the installation driver: command line, create and execute mode.
#pragma once

int dbadm_main(int argc, char **argv);
