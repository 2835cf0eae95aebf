// Time zones: the least the runtime asks of them. A zone directory below the
// installation, and a zone that is set when its rule file exists in that directory;
// local time then follows the zone's rules.
#pragma once

#include <ctime>

// Sets the directory of the zone rule files: 0, or -1 when it is not a directory.
int tz_set_zone_dir(const char *directory);
// Sets the zone of the process: 0, or -1 when there is no zone directory or no rule
// file of that name in it (the local time is then left as it was). Names are
// relative to the zone directory and never leave it.
int tz_set_zone(const char *name);
// As tz_set_zone, and the zone is remembered as the default zone.
int tz_set_default_zone(const char *name);
// The zone set last, and the default zone; empty when none.
const char *tz_get_zone(void);
const char *tz_get_default_zone(void);

// The clock of the runtime's time-of-day checks; tests replace it.
using tz_clock = time_t (*)(void);
void tz_set_clock(tz_clock clock);
time_t tz_now(void);
