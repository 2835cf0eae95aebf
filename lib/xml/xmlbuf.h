// Stream callbacks over a fixed memory buffer: reads and writes move through the
// buffer and stop at its end.
#pragma once

#include "xmlstrm.h"

struct _XmlBufferStream {
    _XmlStream head;
    char *current;  // next byte to read or write
    long left;      // bytes from current to the end of the buffer
    char *start;
    long size;
};

extern const _XmlStreamFunctionTable gXmlBufferStream_FunctionTable;

// Sets up an adapter over size bytes at buffer; returns its stream object.
_XmlStream *xmlInitBufferStream(_XmlBufferStream *object, void *buffer, long size);

// The buffer adapter's operations, shared with the smart buffer adapter.
long xmlBufferStreamRead(_XmlStream *stream, void *destination, long length);
long xmlBufferStreamWrite(_XmlStream *stream, const void *source, long length);
int64_t xmlBufferStreamTell(_XmlStream *stream);
int64_t xmlBufferStreamSeek(_XmlStream *stream, int64_t position);
int xmlBufferStreamIsBinaryModeCompatible(_XmlStream *stream);
