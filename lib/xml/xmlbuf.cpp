// Stream callbacks over a fixed memory buffer: transfers are cut at the end of the
// buffer, positions are offsets from its start.
#include "xmlbuf.h"

#include <algorithm>
#include <cstring>

namespace {

_XmlBufferStream *bufferOf(_XmlStream *s)
{
    // The cast relies on head being the first member of _XmlBufferStream, so both pointers hold
    // the same address.
    return reinterpret_cast<_XmlBufferStream *>(s);
}

}  // namespace

long xmlBufferStreamRead(_XmlStream *s, void *destination, long length)
{
    _XmlBufferStream *b = bufferOf(s);
    // A negative length counts as 0 and a long one is cut: with 3 bytes left, a request for 10
    // moves 3, and the next call returns 0.
    long n = std::min(std::max(length, 0L), b->left);
    if (n > 0)
        std::memcpy(destination, b->current, static_cast<size_t>(n));
    b->current += n;
    b->left -= n;
    return n;
}

long xmlBufferStreamWrite(_XmlStream *s, const void *source, long length)
{
    _XmlBufferStream *b = bufferOf(s);
    long n = std::min(std::max(length, 0L), b->left);
    if (n > 0)
        std::memcpy(b->current, source, static_cast<size_t>(n));
    // current and left move by the same n, which keeps current + left at the end of the buffer.
    b->current += n;
    b->left -= n;
    return n;
}

int64_t xmlBufferStreamTell(_XmlStream *s)
{
    _XmlBufferStream *b = bufferOf(s);
    return b->current - b->start;
}

// Positions outside the buffer are brought to its nearest end.
int64_t xmlBufferStreamSeek(_XmlStream *s, int64_t position)
{
    _XmlBufferStream *b = bufferOf(s);
    // With a size of 100, position 250 gives 100 with nothing left, and -5 gives 0 with 100 left.
    int64_t p = std::clamp<int64_t>(position, 0, b->size);
    b->current = b->start + p;
    b->left = b->size - static_cast<long>(p);
    return p;
}

int xmlBufferStreamIsBinaryModeCompatible(_XmlStream *)
{
    return 1;
}

const _XmlStreamFunctionTable gXmlBufferStream_FunctionTable = {
    xmlBufferStreamRead, xmlBufferStreamWrite, xmlBufferStreamTell, xmlBufferStreamSeek,
    xmlBufferStreamIsBinaryModeCompatible,
};

_XmlStream *xmlInitBufferStream(_XmlBufferStream *object, void *buffer, long size)
{
    object->head.functions = &gXmlBufferStream_FunctionTable;
    object->start = static_cast<char *>(buffer);
    object->current = object->start;
    // A negative size makes an empty buffer, on which reads and writes return 0.
    object->size = std::max(size, 0L);
    object->left = object->size;
    return &object->head;
}
