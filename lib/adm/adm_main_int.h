// The pieces of main's control flow: the calls into the driver module with their
// implementation checks, the action loop, and the write-back of the document.
#pragma once

#include "adm_exit.h"

struct _XmlNode;
struct Stream;

// ---- calls into the driver (adm_dispatch) -------------------------------------------------

// The driver's initialisation; 1 when it fails.
int dbadmInitialize();
// The driver's storage generation; 1 when it fails. Ends the process with status 1 when
// it succeeded without naming the storage file.
int dbadmGenerateStorage(int set);
// Discovery of create mode with its implementation checks; 0 or 1.
int dbadm_run_discovery(const char *environment);
// Performs the ACTION attributes in order; 1 when an action failed, else 0.
int dbadm_action_loop(int set);
// The implementation check after a successful driver call of `action`: ends the process
// with status 1, after the fixed text, when a call the action requires was not made.
void dbadm_check_implementation(const char *action);

// ---- the document file (adm_writeback) ------------------------------------------------------

// Opens the document of execute mode for reading: the name is resolved once and the
// document locked for the run (a second run on it waits), then read. Null when it
// cannot be opened.
Stream *dbadm_open_document(const char *file);
// Locks the document of create mode for the run, before the file is emptied.
void dbadm_lock_new_document(const char *file);

// Writes the top-level list from `first` to the stream of create mode and closes it;
// ends the process with status 7 when the write fails.
void dbadm_write_new_document(Stream *stream, _XmlNode *first, const char *file);
// Replaces the document that dbadm_open_document opened with the tree from `first`,
// keeping its mode, owner and group, so that the original stays whole whatever fails;
// ends the process with status 6 (the caller may not write it) or 7 (writing failed).
void dbadm_write_back_document(_XmlNode *first, const char *file);
