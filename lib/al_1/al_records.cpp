// The process-wide records of the runtime.
#include "al_records.h"

unsigned int DEBUG_LEVEL = 0;

UserInfo user_info;
BootstrapInfo al_bootstrap_info;
