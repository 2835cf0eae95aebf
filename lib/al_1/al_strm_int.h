// Internals shared by the stream modules (al_strm*.cpp); not for other modules.
#pragma once

#include "al_fpath.h"
#include "al_strm.h"

#include <cstddef>

// Memory of stream records, buffers, byte arrays and connections: freeable
// blocks of the base pool with free.
void *strm_alloc(size_t size, bool zero);
void strm_free(void *memory);

// Opens a remote candidate ("host!path"); connection_name is the name used to find
// the file server (the caller's credential form, or the candidate). Records the
// server's name for the file in state->recorded. Null with errno on failure.
Stream *remote_open(const char *candidate, const char *connection_name, const char *mode, ExplosionState *state);

// One request to a file server: code, then the arguments written by the caller
// with the w_* writers; remote_status flushes, reads the 16-bit status and sets
// errno from it (0 or -1).
bool remote_begin(ServerNode *server, uint16_t code);
int remote_status(ServerNode *server);
// Whether the reply stream ended or failed; such a connection is given up (errno
// ECONNRESET).
bool remote_reply_broken(ServerNode *server);
// Sends a NUL-terminated string.
bool remote_put_string(ServerNode *server, const char *text);

// Remote stream operations (the stream's own server and file number).
int remote_lock(Stream *stream, uint16_t code, int type, int64_t start, int64_t length);
int remote_fstat(Stream *stream, struct stat *info);
int remote_binmode(Stream *stream);
// Reads a stat record of the protocol into info.
void remote_read_stat(ServerNode *server, struct stat *info);

// Directory listings of a connection that goes away lose it.
void remote_dirs_forget(ServerNode *server);

// The path part of a remote name (after the "!").
const char *remote_path(const char *name);

// Byte arrays: steps the array's position back over the byte just read.
bool bytearray_unget(Stream *stream, unsigned char byte);
