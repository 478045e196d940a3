// What the XPath differential check asks, and of which documents: a table of
// expressions over every axis, node test, kind of predicate, union, set
// comparison and function family, filled in with names each document offers;
// the contexts GetChild starts from; the documents (the W3C suite's, the
// fixtures, the fuzz corpora and a repeatable sample of the XML files the
// system's packages brought); and random edits of an open document.
#ifndef KORVAN_TESTS_SUPPORT_XPATH_CASES_H
#define KORVAN_TESTS_SUPPORT_XPATH_CASES_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/TestFiles.h"
#include "support/XPathDifferential.h"

namespace korvan_test::xpath {

// Names and texts of one document, for the table's placeholders: {E} the
// commonest element name, {F} the next, {R} the root's, {A} the commonest
// attribute name, {V} a value of it, {P} a processing instruction's target,
// {T} the start of a text, {I} the first letter of {E}. Only plain ASCII
// names in no namespace, so that the expressions select what they name; a
// document without one gets a name that selects nothing.
struct Vocabulary {
    std::string element = "a", other = "b", root = "r", attribute = "id", value = "v", target = "pi", text = "t";
};

inline bool PlainAscii(const std::string& s, bool name) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool follows = (c >= '0' && c <= '9') || c == '-' || c == '.';
        bool ok = name ? letter || (i > 0 && follows) : c >= 0x20 && c < 0x7f && c != '\'' && c != '"';
        if (!ok) return false;
    }
    return true;
}

inline Vocabulary VocabularyOf(const Order& order) {
    Vocabulary v;
    std::map<std::string, int> elements, attributes;
    bool rootSeen = false, valueSeen = false, targetSeen = false, textSeen = false;
    for (xmlNodePtr n : order.Nodes()) {
        std::string name = C(n->name);
        if (n->type == XML_ELEMENT_NODE && n->ns == nullptr && PlainAscii(name, true)) {
            ++elements[name];
            if (!rootSeen && n->parent && n->parent->type == XML_DOCUMENT_NODE) v.root = name;
        }
        if (n->type == XML_ELEMENT_NODE && n->parent && n->parent->type == XML_DOCUMENT_NODE) rootSeen = true;
        if (n->type == XML_ATTRIBUTE_NODE && reinterpret_cast<xmlAttrPtr>(n)->ns == nullptr && PlainAscii(name, true))
            ++attributes[name];
        if (n->type == XML_PI_NODE && !targetSeen && PlainAscii(name, true)) {
            v.target = name;
            targetSeen = true;
        }
        if (n->type == XML_TEXT_NODE && !textSeen && n->content) {
            std::string t = C(n->content);
            size_t start = t.find_first_not_of(" \t\r\n");
            if (start != std::string::npos) {
                t = t.substr(start, 6);
                if (PlainAscii(t, false)) {
                    v.text = t;
                    textSeen = true;
                }
            }
        }
    }
    auto commonest = [](const std::map<std::string, int>& counts, const std::string& besides) {
        std::string best;
        int most = 0;
        for (const auto& [name, count] : counts)
            if (name != besides && count > most) {
                best = name;
                most = count;
            }
        return best;
    };
    if (!elements.empty()) v.element = commonest(elements, "");
    std::string other = commonest(elements, v.element);
    if (!other.empty()) v.other = other;
    if (!attributes.empty()) v.attribute = commonest(attributes, "");
    for (xmlNodePtr n : order.Nodes()) {
        if (valueSeen || n->type != XML_ATTRIBUTE_NODE || C(n->name) != v.attribute) continue;
        xmlChar* value = xmlNodeListGetString(n->doc, n->children, 1);
        std::string s = C(value);
        xmlFree(value);
        if (s.size() > 20) s.resize(20);
        if (PlainAscii(s, false)) {
            v.value = s;
            valueSeen = true;
        }
    }
    return v;
}

inline std::string Fill(std::string expression, const Vocabulary& v) {
    const std::pair<const char*, const std::string*> holes[] = {
        {"{E}", &v.element}, {"{F}", &v.other},  {"{R}", &v.root}, {"{A}", &v.attribute},
        {"{V}", &v.value},   {"{P}", &v.target}, {"{T}", &v.text},
    };
    const std::string initial = v.element.substr(0, 1);
    for (size_t at = expression.find('{'); at != std::string::npos; at = expression.find('{', at + 1)) {
        for (const auto& [hole, text] : holes)
            if (expression.compare(at, 3, hole) == 0) expression.replace(at, 3, *text);
        if (expression.compare(at, 3, "{I}") == 0) expression.replace(at, 3, initial);
    }
    return expression;
}

// Expressions asked of the document node (SelectNodes, SelectSingleNode).
inline const std::vector<std::string>& DocumentExpressions() {
    static const std::vector<std::string> table = {
        // Node tests, and paths of names (which the library walks itself).
        "//node()",
        "//*",
        "//text()",
        "//comment()",
        "//processing-instruction()",
        "//processing-instruction('{P}')",
        "//{E}",
        "//{F}",
        "/{R}",
        "/{R}/{E}",
        "{R}",
        "//{E}/{F}",
        ".//{E}",
        "/*",
        "/node()",
        "/",
        "//@*",
        "//@{A}",
        "//{E}/@*",
        "//{E}/text()",
        "/{R}//text()",
        "//*/*",
        // The thirteen axes.
        "//{E}/ancestor::*",
        "//{E}/ancestor::node()",
        "//text()/ancestor::{E}",
        "//{E}/ancestor-or-self::node()",
        "//{E}/ancestor-or-self::{E}",
        "//@*/ancestor-or-self::node()",
        "//{E}/attribute::node()",
        "//*/attribute::{A}",
        "//{E}/child::node()",
        "/child::*/child::*",
        "//{E}/child::text()",
        "//{E}/descendant::node()",
        "/descendant::{E}",
        "//{E}/descendant::comment()",
        "/descendant-or-self::node()",
        "//{E}/descendant-or-self::*",
        "//{E}/descendant-or-self::text()",
        "//{E}/following::node()[1]",
        "//{E}/following::*[2]",
        "(//{E})[1]/following::node()",
        "(//{E})[last()]/following::node()",
        "//text()[1]/following::text()[1]",
        "//@*/following::node()[1]",
        "//{E}/following-sibling::node()",
        "//{E}/following-sibling::*[1]",
        "//comment()/following-sibling::node()",
        "//@*/following-sibling::node()",
        "//namespace::*",
        "/*/namespace::*",
        "//{E}/namespace::xml",
        "//*/namespace::*[1]",
        "//{E}/parent::node()",
        "//text()/..",
        "//@*/..",
        "//comment()/parent::*",
        "//namespace::*/..",
        "//namespace::*[. = ../.]",
        "//namespace::* | //{E}/preceding-sibling::node()",
        "//{E}/preceding::node()[1]",
        "(//{E})[last()]/preceding::node()",
        "//{E}/preceding::*[last()]",
        "//text()/preceding::comment()",
        "//@*/preceding::node()[1]",
        "//{E}/preceding-sibling::node()",
        "//{E}/preceding-sibling::*[1]",
        "//text()/preceding-sibling::*[last()]",
        "//{E}/self::node()",
        "//node()/self::text()",
        "//*/self::{E}",
        "//@*/self::node()",
        // Positional and nested predicates, last().
        "//{E}[1]",
        "//{E}[last()]",
        "//{E}[position() < 3]",
        "//{E}[position() mod 2 = 1]",
        "(//{E})[2]",
        "(//{E})[last()]",
        "(//node())[last()]",
        "(//node())[position() < 40]",
        "//node()[position() < 40]",
        "//node()[last()]",
        "//*[*[1]]",
        "//*[{E}[last()]]",
        "//*[count(*) > 2][1]",
        "//{E}[@{A}][last()]",
        "//*[position() = last() - 1]",
        "(//*)[position() > last() - 3]",
        "//*[node()[2][self::text()]]",
        "//{E}[2]/..",
        "//*[*][last()]/*[1]",
        "(//text())[position() mod 3 = 0]",
        "//*[@*][position() < 5]",
        "//{E}[last()][1]",
        "//*[last() = 1]",
        "//*[position() = 1 and last() > 1]",
        "//*[not(*)]",
        "//{E}/following-sibling::{E}[1]/preceding-sibling::{E}[1]",
        // Unions, overlapping and disjoint; a long plain one, which the
        // library compiles in another form.
        "//{E} | //*",
        "//comment() | //processing-instruction()",
        "//text() | //@*",
        "//{E}/.. | //{E}",
        "(//*)[1] | (//*)[last()]",
        "//@* | //*",
        "//{E}[1] | //{E}[last()] | //{E}[2]",
        "//node() | /",
        "/ | //*",
        "//{F} | //{E} | //{R}",
        "//text() | //comment() | //*",
        "(//{E} | //{F})[last()]",
        // The first or last node of a union whose other branch fails (a
        // prefix bound to nothing, an unknown function), a branch libxml2
        // does not evaluate once the node is found.
        "(//node() | //comment()[p:a])[1]",
        "(. | .//{E}[foo()])[1]",
        "(//node() | //{E}[foo()])[last()]",
        "(descendant-or-self::node() | descendant-or-self::comment()[count(.//comment()/p:a) <= 0][lang('en')])[1]",
        "(//{E} | //text())[position() < 10]",
        "//{E}/node() | //{E}/@*",
        "//namespace::* | //@*",
        "//{E}|//{F}|//{R}|//a|//b|//c|//d|//e|//f|//g|//h|//i|//j|//k|//l|//m|//n",
        // Comparisons of node sets and of a set with a value.
        "//*[@{A} = //@{A}]",
        "//{E}[. = ../{E}]",
        "//{E}[text() != '']",
        "//*[@* > 1]",
        "//{E}[@* = ../@*]",
        "//{E}[text() = ../{E}/text()]",
        "//*[@{A} != ../@{A}]",
        "//*[* = *]",
        "//*[*/@* > *[1]/@*]",
        "//{E}[. = preceding-sibling::{E}]",
        "//*[@{A} = '{V}']",
        "//*[. = '{T}']",
        "//*[@* <= ../@*]",
        // count().
        "//*[count(node()) = 1]",
        "//*[count(ancestor::*) = 2]",
        "//{E}[count(preceding-sibling::{E}) = 1]",
        "//*[count(@*) = 0]",
        "//{E}[count(. | ../{E}) = 1]",
        // id().
        "id('{V}')",
        "id(//@{A})",
        "id(//*/@id)",
        "id('{V} x y')/..",
        "id(' {V}')",
        "id(//@*)",
        "//*[id(@{A})]",
        // String functions.
        "//*[contains(., '{T}')]",
        "//*[starts-with(name(), '{I}')]",
        "//*[string-length(@{A}) > 2]",
        "//*[normalize-space(text()) = '{T}']",
        "//*[substring-before(@{A}, ' ') != '']",
        "//*[translate(name(), 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') = name()]",
        "//*[concat(name(), 'x') = '{E}x']",
        "//*[local-name() = '{E}']",
        "//{E}[string() = string(//{E})]",
        "/*/*[name() = name(../*[last()])]",
        "//*[namespace-uri() != '']",
        "//*[local-name() != name()]",
        "//*[lang('en')]",
        "//node()[string() = string(/descendant::text()[2])]",
        "//*[self::{E} or self::{F}]",
        "//*[boolean(@*) and not(text())]",
        // The same functions with node sets, numbers or nothing where they
        // read strings, the empty string to search for, and arithmetic and
        // comparisons on node sets, which read their string values.
        "//*[contains(*, text())]",
        "//*[contains(., '')]",
        "//*[contains(@{A}, substring(@{A}, 2))]",
        "//*[substring-before(., '') = '']",
        "//*[substring-after(., '{T}') != '']",
        "//*[substring-after(@{A}, '') = @{A}]",
        "//*[starts-with(., text())]",
        "//*[substring(., 2, 3) = substring(text(), 2, 3)]",
        "//*[substring(@{A}, @{A}) != '']",
        "//*[string-length() > 3]",
        "//*[normalize-space() = '{T}']",
        "//*[translate(., '{T}', '') = '']",
        "//*[concat(@{A}, text(), name(*)) != '']",
        "//*[lang(@{A})]",
        "//*[number(@{A}) > 0]",
        "//*[floor(@*) = ceiling(@*)]",
        "//*[round(text()) = 1]",
        "//*[sum(@*) >= 0]",
        "//*[sum(*/@{A}) > 0]",
        "//*[@{A} + 1 > 1]",
        "//*[-@{A} < 0]",
        "//*[- - @* > 0]",
        "//*[@{A} * 2 = @{A} + @{A}]",
        "//*[@* div 2 > 0 or @* mod 2 = 1]",
        "//*[text() - 1 >= 0]",
        "//*[. != '{T}']",
        "//*[text() > '1']",
        "//*[text() = 1]",
        "//*[@{A} = true()]",
        "//*[id(text())]",
        // Values that are not node sets, and expressions libxml2 rejects.
        "count(//*)",
        "string(//{E})",
        "boolean(//{E})",
        "sum(//@{A})",
        "//*[",
        "foo()",
        "//p:a",
        "//{E}[@]",
        "///",
    };
    return table;
}

// Expressions asked of a node through GetChild: relative ones, with a few
// that start at the top.
inline const std::vector<std::string>& NodeExpressions() {
    static const std::vector<std::string> table = {
        "node()",
        "*",
        "text()",
        "@*",
        "..",
        ".",
        "{E}",
        "{F}",
        "*[last()]",
        "node()[last()]",
        "ancestor::node()",
        "ancestor-or-self::*",
        "descendant::node()",
        "descendant-or-self::text()",
        "following::node()",
        "following-sibling::node()",
        "preceding::node()",
        "preceding-sibling::node()",
        "parent::node()",
        "self::node()",
        "namespace::*",
        "attribute::*",
        "child::comment()",
        "following::text()",
        "preceding::*[1]",
        "(preceding::node())[last()]",
        "(following::node() | preceding::node())[1]",
        "../node()[last()]",
        "//{E}",
        "/",
        "ancestor::*[last()]",
        "descendant::*[position() = last()]",
        "id('{V}')",
        "{E}/{F}",
        ".//{E}",
        "(ancestor::* | following::*)[last()]",
    };
    return table;
}

// The nodes GetChild starts from and whose GetChilds are compared: the
// document node, the root, the element halfway through the document, and
// the first text, attribute, comment and instruction there are.
inline std::vector<CXMLNode> ContextsOf(CXMLDocment& doc) {
    std::vector<CXMLNode> contexts;
    auto add = [&](CXMLNode n) {
        if (!n.IsNull()) contexts.push_back(n);
    };
    add(doc.SelectSingleNode("/"));
    add(doc.GetRoot());
    CXMLNodes elements = doc.SelectNodes("//*");
    if (!elements.IsNull() && elements.GetCount() > 2) add(elements.GetItem(elements.GetCount() / 2));
    add(doc.SelectSingleNode("//text()"));
    add(doc.SelectSingleNode("//@*"));
    add(doc.SelectSingleNode("//comment()"));
    add(doc.SelectSingleNode("//processing-instruction()"));
    return contexts;
}

// Regular files under `root` whose names end in one of `endings`, at most
// `maxBytes` long, sorted; links are not followed.
inline void FindFiles(const std::string& root, const std::vector<std::string>& endings, off_t maxBytes,
                      std::vector<std::string>& out) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = root + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            FindFiles(path, endings, maxBytes, out);
        } else if (S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= maxBytes) {
            for (const std::string& ending : endings)
                if (name.size() > ending.size() &&
                    name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                    out.push_back(path);
                    break;
                }
        }
    }
}

// `count` of `items` (all of them for a count of 0 or more than there are),
// chosen with a fixed seed so that every run takes the same, kept in their
// order.
inline std::vector<std::string> Sample(const std::vector<std::string>& items, size_t count, unsigned seed) {
    if (count == 0 || count >= items.size()) return items;
    std::vector<size_t> picks(items.size());
    for (size_t i = 0; i < picks.size(); ++i) picks[i] = i;
    std::mt19937 random(seed);
    std::shuffle(picks.begin(), picks.end(), random);
    picks.resize(count);
    std::sort(picks.begin(), picks.end());
    std::vector<std::string> out;
    for (size_t i : picks) out.push_back(items[i]);
    return out;
}

// Whether a file's first byte, after a byte order mark and blanks, is '<'.
inline bool StartsWithMarkup(const std::string& path) {
    std::string head = ReadFile(path).substr(0, 512);
    size_t at = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    at = head.find_first_not_of(" \t\r\n", at);
    return at != std::string::npos && head[at] == '<';
}

// The XML files the system's installed packages brought, as candidates:
// by their usual endings, under the folders packages install them to, up to
// `maxBytes` each, starting with markup. Which of them are well formed the
// library decides when it opens them.
inline std::vector<std::string> SystemXmlFiles(off_t maxBytes) {
    const std::vector<std::string> endings = {".xml", ".xsd", ".xsl",   ".xslt",   ".svg",   ".wadl", ".rdf",
                                              ".rss", ".ui",  ".glade", ".policy", ".xhtml", ".kml",  ".conf"};
    std::vector<std::string> found, files;
    for (const char* root : {"/etc", "/usr/share"}) FindFiles(root, endings, maxBytes, found);
    for (const std::string& path : found)
        if (StartsWithMarkup(path)) files.push_back(path);
    return files;
}

// At most `count` files of each folder, chosen with a fixed seed: one
// package's many files of one kind (MIME types, say) would otherwise crowd
// out the others in a sample.
inline std::vector<std::string> FewPerFolder(const std::vector<std::string>& files, size_t count, unsigned seed) {
    std::map<std::string, std::vector<std::string>> byFolder;
    for (const std::string& path : files) byFolder[path.substr(0, path.rfind('/'))].push_back(path);
    std::vector<std::string> out;
    for (const auto& [folder, inFolder] : byFolder)
        for (const std::string& path : Sample(inFolder, count, seed)) out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
}

// A few random edits of `doc` through the library's own operations: new
// children, removed children and attributes, new text, new attributes, and
// elements moved elsewhere (taken out, then appended to another element),
// which keep what they had of the document order. Nodes are picked by the
// library's own selections; any node it hands out is good for an edit.
inline void EditAtRandom(CXMLDocment& doc, std::mt19937& random, int edits, const Vocabulary& words) {
    auto pick = [&](CXMLNodes list) {
        if (list.IsNull() || list.GetCount() <= 0) return CXMLNode();
        return list.GetItem(static_cast<int32_t>(random() % static_cast<unsigned>(list.GetCount())));
    };
    for (int i = 0; i < edits; ++i) try {
            CXMLNode element = pick(doc.SelectNodes("//*"));
            if (element.IsNull()) return;
            switch (random() % 7) {
                case 0:
                    element.AddChild(random() % 2 ? words.element.c_str() : "added", random() % 2 ? "" : "new text");
                    break;
                case 1: {
                    CXMLNode child = pick(element.GetChilds());
                    if (!child.IsNull()) element.RemoveChild(child);
                    break;
                }
                case 2:
                    element.SetValue(random() % 2 ? words.text.c_str() : "");
                    break;
                case 3:
                    element.SetAttribute(random() % 2 ? words.attribute.c_str() : "added", words.value.c_str());
                    break;
                case 4:
                    element.DelAttribute(words.attribute.c_str());
                    break;
                case 5: {
                    // A move: out of its parent, then the last child of an
                    // element that is not inside it.
                    CXMLNode target = pick(doc.SelectNodes("//*"));
                    CXMLNode parent = element.GetParent();
                    if (target.IsNull() || parent.IsNull() || RawNode(parent)->type != XML_ELEMENT_NODE) break;
                    bool inside = false;
                    for (xmlNodePtr up = RawNode(target); up; up = up->parent)
                        inside = inside || up == RawNode(element);
                    if (inside) break;
                    const korvan::engine::Node& moved = korvan::NodeRecord::Of(element);
                    korvan::engine::Node removed, added;
                    if (korvan::engine::Succeeded(korvan::NodeRecord::Of(parent).removeChild(moved, removed)))
                        korvan::engine::OutcomeNotLookedAt(korvan::NodeRecord::Of(target).appendChild(moved, added));
                    break;
                }
                default: {
                    CXMLNode text = doc.SelectSingleNode("(//text())[" + std::to_string(1 + random() % 8) + "]");
                    if (!text.IsNull() && !text.GetParent().IsNull()) text.GetParent().RemoveChild(text);
                    break;
                }
            }
        } catch (const _com_error&) {
            // An edit the library refuses is no edit; the next one goes on.
        }
}

}  // namespace korvan_test::xpath

#endif
