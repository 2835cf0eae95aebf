// Stream callbacks over a fixed memory buffer that count what did not fit: writes
// never fail, and the total tells the size the whole output needed.
#pragma once

#include <cstdint>

#include "xmlbuf.h"

struct _XmlSmartBufferStream {
    _XmlBufferStream buffer;
    int64_t total;  // bytes written (or read) through the adapter, stored or not
};

extern const _XmlStreamFunctionTable gXmlSmartBufferStream_FunctionTable;

// Sets up an adapter over size bytes at buffer (null when size is 0); returns its
// stream object.
_XmlStream *xmlInitSmartBufferStream(_XmlSmartBufferStream *object, void *buffer, long size);
