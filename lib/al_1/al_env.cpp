// User initialisation and the process-wide settings of the runtime.
#include "al_env.h"

unsigned int DEBUG_LEVEL = 0;
