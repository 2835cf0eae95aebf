// A resource table with every type and attribute for the fuzz targets, and the
// clean-up of the string copies that setting leaves behind.
#pragma once

#include "al_ldres.h"

extern Resource fuzz_resources[];

// Quiet logging and a program name (for class prefixes), once per process.
void fuzz_setup();
// Frees the string copies held by the table's pointer resources.
void fuzz_release_strings();
