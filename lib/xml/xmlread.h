// Reading XML documents into a context: from a runtime stream, from any stream of
// callbacks or from memory, tokenised by expat, with every name and text converted
// to local text. The result is the first node of the document's top-level list.
#pragma once

#include <cstdint>

#include "xmlkel.h"
#include "xmlobj.h"
#include "xmlstrm.h"

struct Stream;

// Whitespace modes (low half of the options). A non-zero mode also makes the reader
// honour xml:space attributes.
enum : int32_t {
    XmlWhitespaceCompact = 0,    // a line feed ends a text; texts of white space only are dropped
    XmlWhitespacePreserve = 1,   // every text is kept as it is
    XmlWhitespaceNormalize = 2,  // texts are trimmed and inner runs of white space made one space
};

// Reader options, passed by value.
struct XmlParserOptions {
    int32_t whitespace;  // low half: XmlWhitespace*
    int32_t cdata;       // high half: non-zero makes each CDATA section a CDATA node
};

// The message buffer of a read must hold this many bytes; it is emptied at the start
// and receives one line of text when the read fails.
constexpr int XmlReadMessageSize = 128;

// Every form returns the first top-level node (walk the list with xmlGetRSib), or 0
// on failure, in which case nothing read stays in the context. namespaces non-zero
// turns namespace processing on. A converter of null keeps texts in UTF-8.
_XmlNode *xmlRead(Stream *stream, char *message, _XmlContext *context);
_XmlNode *xmlReadExt(Stream *stream, char *message, XmlParserOptions options, int namespaces,
                     _XmlContext *context);
_XmlNode *xmlReadFromAlStream(Stream *stream, char *message, _XmlContext *context, xmlConverter converter);
_XmlNode *xmlReadFromAlStreamExt(Stream *stream, char *message, XmlParserOptions options, int namespaces,
                                 _XmlContext *context, xmlConverter converter);
_XmlNode *xmlReadFromStream(_XmlStream *stream, char *message, _XmlContext *context, xmlConverter converter);
_XmlNode *xmlReadFromStreamExt(_XmlStream *stream, char *message, XmlParserOptions options, int namespaces,
                               _XmlContext *context, xmlConverter converter);

// Documents held in memory: length bytes of text (-1: up to its terminating zero).
_XmlNode *xmlReadBuffer(const char *text, long length, char *message, _XmlContext *context);
_XmlNode *xmlReadBufferExt(const char *text, long length, char *message, XmlParserOptions options,
                           int namespaces, _XmlContext *context);
_XmlNode *xmlReadFromBuffer(const char *text, long length, char *message, _XmlContext *context,
                            xmlConverter converter);
_XmlNode *xmlReadFromBufferExt(const char *text, long length, char *message, XmlParserOptions options,
                               int namespaces, _XmlContext *context, xmlConverter converter);
