// Owning handles for libxml2's objects. Each frees its object, when it goes,
// with the libxml2 function made for that kind, so that every early return,
// and an exception on the way out, frees exactly once and nothing is freed by
// hand. release() hands an object on to an owner of libxml2's own (a tree, a
// cache) once it has taken it.
#ifndef KORVAN_ENGINE_OWNED_H
#define KORVAN_ENGINE_OWNED_H

#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <cstring>
#include <memory>

namespace korvan::engine {

template <class T, void (*Free)(T*)>
struct FreeWith {
    void operator()(T* object) const {
        if (object) Free(object);
    }
};

using OwnedDoc = std::unique_ptr<xmlDoc, FreeWith<xmlDoc, xmlFreeDoc>>;
using OwnedNode = std::unique_ptr<xmlNode, FreeWith<xmlNode, xmlFreeNode>>;
using OwnedNodeList =
    std::unique_ptr<xmlNode, FreeWith<xmlNode, xmlFreeNodeList>>;  // a node and its following siblings
using OwnedAttribute = std::unique_ptr<xmlAttr, FreeWith<xmlAttr, xmlFreeProp>>;
using OwnedNamespace = std::unique_ptr<xmlNs, FreeWith<xmlNs, xmlFreeNs>>;  // one record, not its `next`
using OwnedEnumeration = std::unique_ptr<xmlEnumeration, FreeWith<xmlEnumeration, xmlFreeEnumeration>>;
using OwnedInputBuffer =
    std::unique_ptr<xmlParserInputBuffer, FreeWith<xmlParserInputBuffer, xmlFreeParserInputBuffer>>;
using OwnedParserContext = std::unique_ptr<xmlParserCtxt, FreeWith<xmlParserCtxt, xmlFreeParserCtxt>>;
using OwnedXPathContext = std::unique_ptr<xmlXPathContext, FreeWith<xmlXPathContext, xmlXPathFreeContext>>;
using OwnedXPathExpression = std::unique_ptr<xmlXPathCompExpr, FreeWith<xmlXPathCompExpr, xmlXPathFreeCompExpr>>;
using OwnedXPathObject = std::unique_ptr<xmlXPathObject, FreeWith<xmlXPathObject, xmlXPathFreeObject>>;
using OwnedNodeSet = std::unique_ptr<xmlNodeSet, FreeWith<xmlNodeSet, xmlXPathFreeNodeSet>>;

// A hash table whose entries belong to someone else: it goes, they stay.
struct FreeTableOnly {
    void operator()(xmlHashTable* table) const {
        if (table) xmlHashFree(table, nullptr);
    }
};
using OwnedHashTable = std::unique_ptr<xmlHashTable, FreeTableOnly>;

// A save context. Closing one writes out what it still holds and tells
// whether all of it went, so a save that finishes closes it through
// release(); the owner closes one left behind, whose outcome no one asks.
struct CloseSave {
    void operator()(xmlSaveCtxt* save) const {
        if (save) xmlSaveClose(save);
    }
};
using OwnedSaveContext = std::unique_ptr<xmlSaveCtxt, CloseSave>;

// A string that libxml2 allocated for the caller. xmlFree is a variable (the
// allocator libxml2 was set up with), so it is read when the string goes.
struct FreeXmlString {
    void operator()(xmlChar* s) const {
        if (s) xmlFree(s);
    }
};
class XmlString {
public:
    explicit XmlString(xmlChar* s = nullptr) : m_s(s) {}
    xmlChar* get() const { return m_s.get(); }
    explicit operator bool() const { return m_s != nullptr; }
    const char* c_str() const { return m_s ? reinterpret_cast<const char*>(m_s.get()) : ""; }
    size_t size() const { return m_s ? std::strlen(c_str()) : 0; }
    xmlChar* release() { return m_s.release(); }

private:
    std::unique_ptr<xmlChar, FreeXmlString> m_s;
};

}  // namespace korvan::engine

#endif
