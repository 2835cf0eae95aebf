// The installation's KEL character-set mode (native or Unicode), its zero-width
// factor and installation locale, determined once per process from the
// installation file "lib/kel_mbstore6.2".
#pragma once

// Modes; 0 means not yet determined.
enum : int { KEL_MODE_UNKNOWN = 0, KEL_MODE_NATIVE = 1, KEL_MODE_UNICODE = 2 };

extern int gKelMode;
extern int gKelZeroWidth;
extern char gKelInstallLocale[256];

int KelGetMode();
int KelSetMode(int mode);
int KelGetZeroWidthFactor();
const char *KelGetInstallLocale();
