// Match expressions and namespace lists over arbitrary text, on a fixed document or
// on one the input carries. Every match is a node of the tree, the first match is the
// first one collected, and both forms of a search list the same matches.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "al_alloc.h"
#include "al_log.h"
#include "kelmode.h"
#include "xmlobj_int.h"
#include "xmlread.h"
#include "xmluse.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr char kDocument[] =
    "<versions xmlns:p=\"urn:p\"><apps><fp_version pacc=\"P1\" n=\"1\"/><fp_version pacc=\"P2\"/>"
    "<p:other p:pacc=\"P2\" x=\"\"/></apps><featureset id=\"fs\"><group><feature name=\"f1\">t</feature>"
    "</group><feature name=\"f2\"/><?pi data?></featureset><a><a><a><a><b/></a></a></a></a></versions>";

int pool()
{
    static const int id = [] {
        al_disable_log_mesg();
        KelSetMode(KEL_MODE_UNICODE);
        // Chains of searches list a node once per way to it; a small limit keeps
        // the runs that explode short, and shows the limit at work.
        XmlObj::matchResultLimit = 4096;
        return mal_reserve_id(0, 16384, xmlColorStrings, "xmlmatch fuzz");
    }();
    return id;
}

// The node ids listed by a result tree, in their order.
std::vector<uint32_t> listed(_XmlNode *result, uint32_t &first)
{
    std::vector<uint32_t> ids;
    first = 0;
    for (_XmlNode *e = xmlGetFChild(result); e; e = xmlGetRSib(e)) {
        char id[16] = "";
        require(xmlGetData(e, id, sizeof id) == 0);
        uint32_t n = static_cast<uint32_t>(std::strtoul(id, nullptr, 10));
        require(xmlValidNode(xmlGetNodeById(n)));
        ids.push_back(n);
        if (!first)
            first = n;
    }
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    // expression \0 namespace list \0 document; the later parts may be missing.
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t end1 = input.find('\0');
    std::string expression = input.substr(0, end1);
    bool withList = end1 != std::string::npos;
    std::string list;
    std::string document = kDocument;
    if (withList) {
        size_t end2 = input.find('\0', end1 + 1);
        list = input.substr(end1 + 1, end2 == std::string::npos ? std::string::npos : end2 - end1 - 1);
        if (end2 != std::string::npos)
            document = input.substr(end2 + 1);
    }

    _XmlContext *ctx = xmlCreateContext(pool());
    char message[XmlReadMessageSize];
    _XmlNode *root = xmlReadBufferExt(document.data(), static_cast<long>(document.size()), message, {0, 1}, 1, ctx);
    if (!root)
        root = xmlReadBufferExt(kDocument, -1, message, {0, 1}, 1, ctx);
    require(root != nullptr);

    const char *ns = withList ? list.c_str() : nullptr;
    // From the root alone, and over the root's children as a list.
    _XmlNode *start[] = {root, xmlGetFChild(root)};
    for (_XmlNode *s : start) {
        if (!s)
            continue;
        _XmlNode *last = s == root ? root : nullptr;
        _XmlNode *found = xmlFindFirstMatchInList(s, last, expression.c_str(), ns);
        _XmlNode *result = xmlFindMatchInList(s, last, expression.c_str(), ns, ctx);
        if (!result)  // more matches than a result tree takes
            continue;
        uint32_t firstListed = 0;
        std::vector<uint32_t> ids = listed(result, firstListed);
        require(xmlGetNodeId(found) == firstListed);
        xmlDeleteList(result, result, ctx);
        if (!ns && s == root) {
            require(xmlFindFirstMatch(s, expression.c_str()) == found);
            _XmlNode *same = xmlFindMatch(s, expression.c_str(), ctx);
            require(same != nullptr);
            uint32_t ignored = 0;
            require(listed(same, ignored) == ids);
            xmlDeleteList(same, same, ctx);
        }
    }
    xmlDeleteContext(ctx);
    return 0;
}
