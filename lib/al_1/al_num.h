// Number conversion of the runtime library that does not depend on the process
// locale: resource files and settings always use a decimal point.
#pragma once

// The decimal number at the start of text (leading blanks skipped, a sign
// accepted); 0 when there is none.
double mirel_atof(const char *text);

// The number-conversion compatibility mode of the legacy release: set by user
// initialisation from the release levels, reset at its start.
void al_set_number_compat_mode(int on);
int al_get_number_compat_mode(void);
