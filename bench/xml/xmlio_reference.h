// The reference parsers and writer of the XML benchmarks, behind names of our own.
#pragma once

#include <cstddef>

namespace xml_reference {

// expat with handlers that do nothing; false when the text is not well-formed.
bool expatParse(const char *text, size_t length);

// libxml2: a document parsed from memory (null on failure), freed, and saved with
// indentation to a file (bytes written, or -1).
void *libxml2Read(const char *text, size_t length, bool noBlanks);
void libxml2Free(void *document);
long libxml2Save(void *document, const char *path);

}  // namespace xml_reference
