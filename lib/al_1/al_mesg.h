// The runtime library's message table: built-in texts of the library's messages,
// looked up by key so that every module reports the same words.
#pragma once

enum AlMessageKey : int {
    AL_RESNOTFND,
    AL_BADRESTYPE,
    AL_MAXRES,
    AL_UNEXEOL,
    AL_VRCN,
    AL_MAXVRC,
    AL_MESSAGE_COUNT
};

// The text of a message key (a printf format); never null.
const char *al_message(AlMessageKey key);
