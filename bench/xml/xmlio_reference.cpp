// The reference side of the XML benchmarks: expat with empty handlers, libxml2's
// parser and its indented writer.
#include "xmlio_reference.h"

#include <expat.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

namespace xml_reference {

namespace {

void XMLCALL startElement(void *, const XML_Char *, const XML_Char **) {}
void XMLCALL endElement(void *, const XML_Char *) {}
void XMLCALL characterData(void *, const XML_Char *, int) {}

XML_Parser emptyParser()
{
    XML_Parser p = XML_ParserCreate(nullptr);
    if (p) {
        XML_SetElementHandler(p, startElement, endElement);
        XML_SetCharacterDataHandler(p, characterData);
    }
    return p;
}

// NOBLANKS: no text nodes for the indentation, as our reader in its default mode;
// COMPACT: short texts inside the node, as our inline fields. The parser context
// interns names in its dictionary, which the document keeps.
constexpr int kReadOptions = XML_PARSE_NOBLANKS | XML_PARSE_COMPACT;

}  // namespace

void initialise()
{
    xmlInitParser();
}

bool expatParse(const char *text, size_t length)
{
    XML_Parser p = emptyParser();
    bool ok = p && XML_Parse(p, text, static_cast<int>(length), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

bool expatParseFile(const char *path, long piece)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    XML_Parser p = emptyParser();
    bool ok = p != nullptr;
    while (ok) {
        void *area = XML_GetBuffer(p, static_cast<int>(piece));
        ssize_t n = area ? read(fd, area, static_cast<size_t>(piece)) : -1;
        if (n < 0) {
            ok = false;
            break;
        }
        ok = XML_ParseBuffer(p, static_cast<int>(n), n == 0) == XML_STATUS_OK;
        if (n == 0)
            break;
    }
    XML_ParserFree(p);
    close(fd);
    return ok;
}

void *libxml2Read(const char *text, size_t length)
{
    return xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr, kReadOptions);
}

void *libxml2ReadFile(const char *path)
{
    return xmlReadFile(path, nullptr, kReadOptions);
}

void *libxml2ReadForWriting(const char *text, size_t length)
{
    return xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr, XML_PARSE_NOBLANKS);
}

void libxml2Free(void *document)
{
    xmlFreeDoc(static_cast<xmlDocPtr>(document));
}

long libxml2Save(void *document, const char *path)
{
    return xmlSaveFormatFile(path, static_cast<xmlDocPtr>(document), 1);
}

}  // namespace xml_reference
