// What the modules of user initialisation share among themselves.
#pragma once

#include <string>

// Lists of the user file are separated by blanks or tabs.
inline bool al_is_blank(char c) { return c == ' ' || c == '\t'; }

// The whole company number as ORV_COMPNR gave it (the field holds four characters,
// and a longer number must not pass as its first four digits).
const std::string &al_orv_compnr_text(void);

// Reads "lib/data_langs" once per process.
void al_read_data_langs_once(void);

// Makes sure the memory pool with that id exists; false when it cannot be reserved.
bool al_ensure_pool(int id, const char *name);
