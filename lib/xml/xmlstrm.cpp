// The stream callbacks over a runtime stream: block reads and writes, tell and seek
// of the stream layer. Reads never ask for more than one buffer of a buffered stream.
#include "xmlstrm.h"

#include "al_strm.h"

namespace {

Stream *runtimeStream(_XmlStream *s)
{
    return reinterpret_cast<_XmlAlStream *>(s)->stream;
}

long alRead(_XmlStream *s, void *destination, long length)
{
    Stream *stream = runtimeStream(s);
    if (!stream || length <= 0)
        return 0;
    if (stream->bufsize > 0 && static_cast<uint64_t>(length) > stream->bufsize)
        length = static_cast<long>(stream->bufsize);
    long n = sread_blok(destination, static_cast<size_t>(length), stream);
    return n < 0 ? 0 : n;
}

long alWrite(_XmlStream *s, const void *source, long length)
{
    Stream *stream = runtimeStream(s);
    if (!stream)
        return -1;
    if (length <= 0)
        return 0;
    return swrite_blok(source, static_cast<size_t>(length), stream);
}

int64_t alTell(_XmlStream *s)
{
    Stream *stream = runtimeStream(s);
    return stream ? stream_stell(stream, 0) : -1;
}

// The whole 64-bit position goes to the stream: a document past the first 2 GiB of
// a file is positioned as exactly as one at its start.
int64_t alSeek(_XmlStream *s, int64_t position)
{
    Stream *stream = runtimeStream(s);
    return stream ? sseek(stream, position, 0) : -1;
}

int alIsBinaryModeCompatible(_XmlStream *s)
{
    Stream *stream = runtimeStream(s);
    return stream ? stream_isBinModeCompatible(stream) : 0;
}

}  // namespace

const _XmlStreamFunctionTable gXmlAlStream_FunctionTable = {
    alRead, alWrite, alTell, alSeek, alIsBinaryModeCompatible,
};

_XmlStream *xmlInitAlStream(_XmlAlStream *object, Stream *stream)
{
    object->head.functions = &gXmlAlStream_FunctionTable;
    object->stream = stream;
    return &object->head;
}
