// Stream callbacks of the XML reader and writer: every stream object starts with a
// table of five functions through which the reader reads and positions and the
// writer writes. This module implements the table over the runtime's streams.
#pragma once

#include <cstdint>

struct Stream;
struct _XmlStream;

// Read: bytes read, 0 at the end or on error. Write: bytes written, fewer than asked
// means failure. Tell: the current position in bytes. Seek: to an absolute position
// (what it returns is not looked at by the reader). IsBinaryModeCompatible: non-zero
// when seeking to a byte position counted while reading lands exactly there.
struct _XmlStreamFunctionTable {
    long (*Read)(_XmlStream *stream, void *destination, long length);
    long (*Write)(_XmlStream *stream, const void *source, long length);
    int64_t (*Tell)(_XmlStream *stream);
    int64_t (*Seek)(_XmlStream *stream, int64_t position);
    int (*IsBinaryModeCompatible)(_XmlStream *stream);
};

// The common head of every stream object.
struct _XmlStream {
    const _XmlStreamFunctionTable *functions;
};

// Adapter over a runtime stream.
struct _XmlAlStream {
    _XmlStream head;
    Stream *stream;
};

extern const _XmlStreamFunctionTable gXmlAlStream_FunctionTable;

// Sets up an adapter over a runtime stream; returns its stream object.
_XmlStream *xmlInitAlStream(_XmlAlStream *object, Stream *stream);
