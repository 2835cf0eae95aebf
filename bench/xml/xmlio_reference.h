// The reference parsers and writer of the XML benchmarks, behind names of our own.
#pragma once

#include <cstddef>

namespace xml_reference {

// Sets up what each library sets up once per process (libxml2's globals), so that
// a fresh process's first read pays only for the read.
void initialise();

// expat with handlers that do nothing; false when the text is not well-formed.
// From memory in one call, as a buffer is read; from a file in pieces of piece
// bytes read into expat's own buffer, as a stream is read.
bool expatParse(const char *text, size_t length);
bool expatParseFile(const char *path, long piece);

// libxml2: a document parsed from memory or from a file with the options that give
// the tree our reader builds (white space between elements dropped, short texts
// kept in the node) and its dictionary for names (null on failure), freed, and
// saved with indentation to a file (bytes written, or -1).
void *libxml2Read(const char *text, size_t length);
void *libxml2ReadFile(const char *path);
void *libxml2ReadForWriting(const char *text, size_t length);
void libxml2Free(void *document);
long libxml2Save(void *document, const char *path);

}  // namespace xml_reference
