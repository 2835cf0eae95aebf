// Stream callbacks over a fixed memory buffer that take what fits and report every
// write as complete, counting the full length, so that a writer runs to the end and
// the total is the size its output needed.
#include "xmlsmartbuf.h"

namespace {

_XmlSmartBufferStream *smartOf(_XmlStream *s)
{
    return reinterpret_cast<_XmlSmartBufferStream *>(s);
}

long smartRead(_XmlStream *s, void *destination, long length)
{
    long n = xmlBufferStreamRead(s, destination, length);
    smartOf(s)->total += n;
    return n;
}

long smartWrite(_XmlStream *s, const void *source, long length)
{
    if (length <= 0)
        return 0;
    xmlBufferStreamWrite(s, source, length);
    smartOf(s)->total += length;
    return length;
}

int64_t smartTell(_XmlStream *s)
{
    return smartOf(s)->total;
}

int64_t smartSeek(_XmlStream *s, int64_t position)
{
    int64_t p = xmlBufferStreamSeek(s, position);
    smartOf(s)->total = p;
    return p;
}

}  // namespace

const _XmlStreamFunctionTable gXmlSmartBufferStream_FunctionTable = {
    smartRead, smartWrite, smartTell, smartSeek, xmlBufferStreamIsBinaryModeCompatible,
};

_XmlStream *xmlInitSmartBufferStream(_XmlSmartBufferStream *object, void *buffer, long size)
{
    xmlInitBufferStream(&object->buffer, buffer, size);
    object->buffer.head.functions = &gXmlSmartBufferStream_FunctionTable;
    object->total = 0;
    return &object->buffer.head;
}
