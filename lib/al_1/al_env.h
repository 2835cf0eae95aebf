// User initialisation and the process-wide settings of the runtime.
#pragma once

// Trace mask tested by every trace of the library (octal in the environment).
extern unsigned int DEBUG_LEVEL;
