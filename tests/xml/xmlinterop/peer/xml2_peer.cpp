// libxml2's side of the interoperability test.
//   xml2_peer describe FILE   prints what libxml2 reads from FILE (the format below)
//   xml2_peer write FILE      writes a document built with libxml2, indented
// Description: each element as <name attr=value ...>text children...</>, where text
// is the text and CDATA children joined (left out when only white space), and tab,
// line feed, carriage return and backslash are shown as \t, \n, \r and \\.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A null pointer gives an empty string, which describe relies on for attributes whose value comes
// back as null.
std::string shown(const char *text)
{
    std::string out;
    for (const char *p = text; p && *p; ++p) {
        switch (*p) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += *p;
        }
    }
    return out;
}

// An empty string counts as blank too, since the search then finds nothing either.
bool blank(const std::string &text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Handles n and its following siblings, then recurses into the children, so the depth of the calls
// follows the nesting of the document. All direct text of an element comes before its child
// elements: <a x="1">p<b/>q</a> gives <a x=1>pq<b></></>.
void describe(xmlNodePtr n, std::string &out)
{
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        out += "<" + std::string(reinterpret_cast<const char *>(n->name));
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            // The last argument 1 puts the text of entities in place of references to them. The
            // string is a new allocation that must go back through xmlFree.
            xmlChar *v = xmlNodeListGetString(n->doc, a->children, 1);
            out += " " + std::string(reinterpret_cast<const char *>(a->name)) + "=" +
                   shown(reinterpret_cast<const char *>(v));
            xmlFree(v);
        }
        out += ">";
        std::string text;
        for (xmlNodePtr c = n->children; c; c = c->next)
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
                text += reinterpret_cast<const char *>(c->content);
        // The test is on the joined text, so the indentation between elements disappears, but
        // white space beside other text is kept.
        if (!blank(text))
            out += shown(text.c_str());
        describe(n->children, out);
        out += "</>";
    }
}

const xmlChar *x(const char *s)
{
    return reinterpret_cast<const xmlChar *>(s);
}

int write(const char *path)
{
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    xmlNodePtr root = xmlNewNode(nullptr, x("interop"));
    xmlDocSetRootElement(doc, root);
    xmlNewProp(root, x("five"), x("& < > \" '"));
    xmlNewProp(root, x("tab"), x("a\tb"));
    xmlNewProp(root, x("lines"), x("one\ntwo\r\nthree"));
    // The literal is split before "bing" because b is a hex digit and would otherwise become part
    // of the \xB8 escape.
    xmlNewProp(root, x("unicode"), x("\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80"));
    // xmlNewTextChild takes the text as it is, whereas xmlNewChild would read & as the start of an
    // entity reference.
    xmlNewTextChild(root, nullptr, x("five"), x("& < > \" ' ]]>"));
    xmlNewTextChild(root, nullptr, x("tabs"), x("\tleading and\ttrailing\t"));
    xmlNewTextChild(root, nullptr, x("unicode"), x("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80"));
    xmlNodePtr group = xmlNewChild(root, nullptr, x("group"), nullptr);
    xmlNewProp(group, x("empty"), x(""));
    xmlNewChild(group, nullptr, x("empty"), nullptr);
    xmlNodePtr deep = xmlNewChild(group, nullptr, x("deep"), nullptr);
    xmlNewTextChild(deep, nullptr, x("leaf"), x("deep text"));
    xmlNodePtr cdata = xmlNewChild(root, nullptr, x("cdata"), nullptr);
    const char *markup = "<markup> & \"quotes\"";
    // The tree owns each node added to it, so the one xmlFreeDoc at the end releases them all.
    xmlAddChild(cdata, xmlNewCDataBlock(doc, x(markup), static_cast<int>(std::strlen(markup))));
    xmlAddChild(root, xmlNewDocPI(doc, x("instruction"), x("data of it")));
    xmlAddChild(root, xmlNewDocComment(doc, x(" a comment ")));
    int n = xmlSaveFormatFileEnc(path, doc, "UTF-8", 1);
    xmlFreeDoc(doc);
    // The save returns the number of bytes written, or -1 on failure.
    return n > 0 ? 0 : 1;
}

int describeFile(const char *path)
{
    // Without an encoding argument the parser goes by the document itself; XML_PARSE_NONET keeps
    // it from fetching anything over the network.
    xmlDocPtr doc = xmlReadFile(path, nullptr, XML_PARSE_NONET);
    if (!doc) {
        std::fprintf(stderr, "libxml2 cannot read %s\n", path);
        return 1;
    }
    std::string out;
    describe(xmlDocGetRootElement(doc), out);
    std::fputs(out.c_str(), stdout);
    xmlFreeDoc(doc);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "describe") == 0)
        return describeFile(argv[2]);
    // Wrong usage exits with 2, a failed read or write with 1.
    std::fprintf(stderr, "usage: xml2_peer write|describe FILE\n");
    return 2;
}
