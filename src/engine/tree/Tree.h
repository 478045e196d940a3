// tree/: the document as the engine keeps it in memory. The node model over
// libxml2's tree (names, text, edits, attributes), the pins that keep a held
// node alive and the freeing of what nothing holds, the live child lists and
// attribute maps, the one walk over the tree that the other folders share
// (TreeWalk.h), and the prolog: the declaration and the internal subset as
// they were read.
//
// The face of tree/: parse/, write/, xpath/ and the frame's sources may
// include it (it includes the frame and text/); nothing outside src/engine
// does. Inside tree/, the files include each other as they need.
#ifndef KORVAN_ENGINE_TREE_TREE_H
#define KORVAN_ENGINE_TREE_TREE_H

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Internal.h"
#include "engine/Owned.h"
#include "engine/tree/TreeWalk.h"

namespace korvan::engine {

// Pins: the number of Nodes (and static lists) that refer to a node, kept in
// the node's application field (see PinWord in Engine.h). Namespace nodes
// handed out by XPath are our own copies and keep the count in their own
// field. The field is a void*, and is only ever read and written as one:
// reaching it through an integer reference would break the aliasing rules,
// and the optimiser could then reorder a pin against the test that decides
// whether a subtree is freed.

// Frees the detached subtree that holds `n`, unless a Node still refers into
// it or it is part of the document. A `memo` of a count over a node of that
// subtree goes with it.
void CollectIfUnreferenced(xmlNodePtr n, Document::State::ChildCount& memo);

// A copy of an XPath namespace node that a Node can own.
xmlNodePtr CopyNamespaceNode(xmlNsPtr ns);
void FreeNamespaceCopy(xmlNodePtr n);

// Takes and drops a momentary reference, which frees a detached `n` at once
// unless a Node still refers into it.
inline void ReleaseIfUnreferenced(Document* d, xmlNodePtr n) { Node momentary(d, n); }

// Creates the live list objects.
Ref<NodeList> MakeChildList(const Node& parent);
// `allElements`: every node in `nodes` is an element.
Ref<NodeList> MakeStaticList(std::vector<Node>&& nodes, bool allElements);
Ref<AttributeMap> MakeAttributeMap(const Node& element);

// The first of a node's children as its child list shows them: an entity
// reference's children are the declaration's, and the DOM shows none.
inline xmlNodePtr FirstListedChild(xmlNodePtr n) {
    if (IsNamespaceNode(n) || n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return nullptr;
    return n->children;
}

// An attribute's value, entity references replaced, stored into a host
// string; E_OUTOFMEMORY when memory ran out.
HRESULT AttributeValueToHost(xmlNodePtr attribute, CString& value);

// The DOM's name for a node: prefix:local for elements and attributes.
std::string QualifiedName(xmlNodePtr n);
bool HasQualifiedName(xmlNodePtr n, const char* name);

// To be called after every change to the tree's structure: live lists, the
// memos of the last count and attribute map, and the last path selection
// compare the document's generation with the one they were taken at.
inline void NoteTreeChanged(Document* d) { ++d->state().generation; }

// NoteTreeChanged for an edit to a child list, noted for the lists over it
// (see Document::State::ChildEdit): the pointers are only ever compared,
// never followed, once the edit is past.
inline void NoteChildEdit(Document::State& state, Document::State::ChildEdit::Kind kind, const void* parent,
                          const void* node = nullptr, const void* prev = nullptr, const void* next = nullptr) {
    Document::State::ChildEdit& slot = state.childEdits[state.childEditCount % Document::State::kChildEditsKept];
    if (state.childEditCount >= Document::State::kChildEditsKept) state.childEditsLostUpTo = slot.generation;
    slot = {kind, ++state.generation, parent, node, prev, next};
    ++state.childEditCount;
}

// Document order, stamped into the nodes for XPath to sort node sets by
// (OrderStamps.cpp). Each node of the tree, attributes included, keeps its
// place in its `psvi` field, which libxml2 reads only for schema validation
// and for line numbers past 65535 of a parse asked to keep them, neither of
// which the library does. Not in an element's `content`, where libxml2's
// own xmlXPathOrderDocElems puts it: with that, libxml2's comparison of two
// nodes (2.9 to 2.15 alike) takes a shortcut that compares a text, comment
// or instruction as the element it follows, and so puts it before that
// element's descendants; its sorts then came out of document order.

// The place stamped into `n`, counted from 1 in document order; 0 for a
// node without one (made after the stamping, or of a kind that is not
// stamped: the document, a DTD and what is in it, a namespace node).
inline uintptr_t OrderStamp(xmlNodePtr n) {
    switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_ENTITY_REF_NODE:
            return reinterpret_cast<uintptr_t>(n->psvi);
        case XML_ATTRIBUTE_NODE:
            return reinterpret_cast<uintptr_t>(reinterpret_cast<xmlAttrPtr>(n)->psvi);
        default:
            return 0;
    }
}

// Stamps every node of `doc`'s tree with its place; the number of elements.
long StampDocumentOrder(xmlDocPtr doc);

// Whether `n` or anything below it carries a stamp.
bool HoldsStamps(xmlNodePtr n);

// To be called when `n`, detached until now, joins `d`'s tree: a branch
// that holds stamped nodes brings the places they had before, where they no
// longer stand.
inline void NoteAttached(Document* d, xmlNodePtr n) {
    if (HoldsStamps(n)) d->state().order.stamped = false;
}

// Why a namespace declaration binding `prefix` (null: the default namespace)
// to `href` could not be written in a start tag and read back as it is, with
// the code libxml2 gives it there; code 0 when it could. A prefix must be a
// name without a colon, a namespace name must not hold '<' or '&' (libxml2
// writes it unescaped) or a tab or line break (changed when read back),
// "xml" and the XML namespace go only with each other, nothing may bind
// "xmlns" or the xmlns namespace, and a prefix needs a name.
ParseErrorInfo UnwritableNamespaceBinding(const char* prefix, const char* href);

// libxml2 gives an element the namespace declarations that the DTD declares
// for its type as attribute defaults (`defaults`, see NamespaceDefault),
// when it reads a start tag that does not declare them itself. An element
// made in memory has none of them, and would gain them when its document is
// saved and read back: a default namespace would take it out of no
// namespace, a prefix would be bound where it was not. So each one the
// element `element` (in no namespace, about to join `parent`, or to be the
// root when that is null) does not declare is declared on it as what it
// means there: the default namespace as none, a prefix as what `parent`
// binds it to or, where it is bound to nothing, as the default binds it. A
// default no start tag could hold is left for the save to refuse (it reads
// the file back); "xml" is never declared (libxml2 writes no declaration of
// it). False when memory ran out.
bool DeclareDefaultedNamespaces(xmlNodePtr element, xmlNodePtr parent, const NamespaceDefaults& defaults);

// The xml namespace as `scope` sees it, or null when memory ran out.
// libxml2 2.9 declares it on the document the first time it is asked for,
// and does not check the copies of its prefix and name: a record missing
// either is completed here, or every xml: attribute would lose its prefix.
inline xmlNsPtr XmlNamespace(xmlDocPtr doc, xmlNodePtr scope) {
    xmlNsPtr ns = xmlSearchNs(doc, scope, reinterpret_cast<const xmlChar*>("xml"));
    if (ns == nullptr) return nullptr;
    if (ns->prefix == nullptr) ns->prefix = xmlStrdup(reinterpret_cast<const xmlChar*>("xml"));
    if (ns->href == nullptr) ns->href = xmlStrdup(XML_XML_NAMESPACE);
    return ns->prefix && ns->href ? ns : nullptr;
}

// A text node holding `length` bytes of UTF-8, or null when memory ran out
// (libxml2 would hand back a node that silently lacks its text).
inline xmlNodePtr NewText(xmlDocPtr doc, const unsigned char* text, size_t length) {
    OwnedNode node(xmlNewDocTextLen(doc, text, static_cast<int>(length)));
    if (node && node->content == nullptr && length > 0) return nullptr;
    return node.release();
}

// The prolog (Prolog.cpp). The XML declaration is kept in the tree as the
// document's first child, a processing instruction named "xml", so that
// hosts see and keep it like any node; libxml2 itself keeps none.
//
// The internal subset of a document type declaration is kept as it was
// read. libxml2 writes the subset back from the declarations it built, which
// is not always what it read: it drops a parameter-entity reference it did
// not load, writes an attribute default that fails its declared type in a
// form that does not parse, and lists notations in the order of a hash
// table with a random seed. The library offers no way to edit a DTD, so the
// text as read is the subset, and writing it out again keeps a saved file
// readable and its bytes the same from run to run.

// Adds the declaration's data (without "<?xml" and "?>") to the document as
// its first child; false when memory ran out.
bool InsertDeclaration(xmlDocPtr doc, const std::string& data);

// The document's declaration, its first child, or null when it has none.
xmlNodePtr DeclarationOf(xmlDocPtr doc);

// The value of the pseudo-attribute `name` ("version", "encoding",
// "standalone") in a declaration's data: where it starts in `data`, with
// its length in `length`, or null when `data` (which may be null) names
// none.
const char* PseudoAttribute(const char* data, const char* name, size_t& length);

// The encoding the document's declaration names, or UTF-8.
std::string DeclaredEncoding(xmlDocPtr doc);

// Stores `text` as the subset of `doc`'s DTD as read. It lives in the DTD
// itself, under a name no entity can have, so it goes wherever the tree
// goes and is freed with it. False when it cannot be stored.
bool KeepInternalSubset(xmlDocPtr doc, const std::string& text);

// The subset of `dtd` as read, or null.
const xmlChar* InternalSubsetAsRead(xmlDtdPtr dtd);

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_TREE_TREE_H
