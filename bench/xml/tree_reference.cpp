// The reference side of the tree benchmark: the same tree with libxml2's tree API and
// a dictionary for the element and attribute names, as libxml2's parser builds its
// trees (kept in a translation unit of its own: both libraries use xml* names).
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/dict.h>

#include <cstring>

#include "tree_work.h"

namespace tree_bench {

void prepareReference()
{
    xmlInitParser();
}

Phases runReference()
{
    long i = 0;
    double t0 = seconds();
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    // The document owns the dictionary; nodes and attributes made for the document
    // take their names from it.
    doc->dict = xmlDictCreate();
    auto element = [&](const char *tag, xmlNodePtr parent) {
        xmlNodePtr n = xmlNewDocNode(doc, nullptr, BAD_CAST tag, nullptr);
        if (parent)
            xmlAddChild(parent, n);
        else
            xmlDocSetRootElement(doc, n);
        auto [name, value, valid] = attributeValues(i++);
        xmlNewProp(n, BAD_CAST "NAME", BAD_CAST name);
        xmlNewProp(n, BAD_CAST "VALUE", BAD_CAST value);
        xmlNewProp(n, BAD_CAST "VALID", BAD_CAST valid);
        return n;
    };
    xmlNodePtr root = element("RDBMS_INSTALLATION", nullptr);
    for (int g = 0; g < kGroups; ++g) {
        xmlNodePtr group = element("OPTION_SET", root);
        for (int k = 0; k < kItemsPerGroup; ++k)
            element("CONFIGURATION_PARAMETER", group);
    }
    double t1 = seconds();

    uint64_t sum = 0;
    long seen = 0;
    xmlNodePtr n = root;
    while (n) {
        ++seen;
        sum += std::strlen(reinterpret_cast<const char *>(n->name));
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            if (a->children && a->children->content)
                sum += std::strlen(reinterpret_cast<const char *>(a->children->content));
        if (n->children) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next)
            n = n->parent;
        n = n && n != root ? n->next : nullptr;
    }
    double t2 = seconds();

    xmlFreeDoc(doc);  // and its dictionary
    double t3 = seconds();
    return phases(t0, t1, t2, t3, sum + static_cast<uint64_t>(seen));
}

}  // namespace tree_bench
