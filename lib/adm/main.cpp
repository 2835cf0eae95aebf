// Program entry of dbadm; the control flow lives in adm_main.
#include "adm_main.h"

int main(int argc, char **argv)
{
    return dbadm_main(argc, argv);
}
