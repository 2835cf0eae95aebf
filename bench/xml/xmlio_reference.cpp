// The reference side of the XML benchmarks: expat with empty handlers, libxml2's
// parser and its indented writer.
#include "xmlio_reference.h"

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace xml_reference {

namespace {

void XMLCALL startElement(void *, const XML_Char *, const XML_Char **) {}
void XMLCALL endElement(void *, const XML_Char *) {}
void XMLCALL characterData(void *, const XML_Char *, int) {}

}  // namespace

bool expatParse(const char *text, size_t length)
{
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, startElement, endElement);
    XML_SetCharacterDataHandler(p, characterData);
    bool ok = XML_Parse(p, text, static_cast<int>(length), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

void *libxml2Read(const char *text, size_t length, bool noBlanks)
{
    return xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr, noBlanks ? XML_PARSE_NOBLANKS : 0);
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
