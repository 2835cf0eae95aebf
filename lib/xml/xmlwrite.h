// Writing XML documents: a range of top-level nodes as UTF-8 text with an XML
// declaration, to a runtime stream, to any stream of callbacks or into memory, with
// or without indentation. Also the check and repair of texts that XML cannot carry.
#pragma once

#include "xmlkel.h"
#include "xmlobj.h"
#include "xmlstrm.h"

struct Stream;

// Results below zero.
enum : long {
    XmlWriteInvalidHandle = -1,     // a handle is invalid, or both first and last are 0
    XmlWriteNoRoom = -2,            // the XML declaration did not fit into the buffer
    XmlWriteOutputFailed = -3,      // a write fell short, the buffer was full, or a conversion failed
    XmlWriteInvalidCharacter = -4,  // a text held a character XML does not allow
    XmlWriteNamespaceFailed = -5,   // the namespace bookkeeping ran out of memory
};

// The range is first..last of one sibling list (first 0: from the first sibling of
// last; last 0: through the last sibling of first). indent non-zero puts elements
// and attributes on lines of their own, indented by tabs. A converter of null writes
// local text as it is. The result is the number of bytes delivered, or one of the
// codes above.
long xmlWrite(Stream *stream, _XmlNode *first, _XmlNode *last, int indent);
long xmlWriteToAlStream(Stream *stream, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter);
long xmlWriteToStream(_XmlStream *stream, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter);

// Into size bytes at buffer: the bytes stored (no terminating zero is added, nothing
// is written beyond size).
long xmlWriteBuffer(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent);
long xmlWriteToBuffer(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent,
                      xmlConverter converter);
// As above, but the result is the full length of the document even when the buffer
// held only its beginning (buffer may be null when size is 0).
long xmlWriteBufferExt(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent);
long xmlWriteToBufferExt(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent,
                         xmlConverter converter);

// Replaces each character of text that XML does not allow by the replacement byte:
// the number replaced, or -1 when a conversion fails. The text is converted to UTF-8
// with toUtf8 and, when something was replaced, back into text with toLocal (within
// its former length). Without converters the text is taken as UTF-8 and repaired in
// place.
int xmlReplaceInvalidLocalCharacters(char *text, char replacement, xmlConverter toUtf8, xmlConverter toLocal);
int xmlReplaceInvalidKelCharacters(char *text, char replacement);
// 1 when the text, converted to UTF-8, holds only characters XML allows; 0 otherwise
// (also when the conversion fails, which is then not logged).
int xmlContainsValidLocalCharactersOnly(const char *text, xmlConverter converter);
int xmlContainsValidKelCharactersOnly(const char *text);
