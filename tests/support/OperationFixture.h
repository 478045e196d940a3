// The fixture of the tables that run every exported operation once per
// failure they inject: a document opened from a file, handles into it, the
// files an operation may open or write, and out-arguments that start as
// "sentinel". Each run builds one afresh, so that no run sees what an earlier
// one did.
#ifndef KORVAN_TESTS_SUPPORT_OPERATION_FIXTURE_H
#define KORVAN_TESTS_SUPPORT_OPERATION_FIXTURE_H

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Korvan.h"
#include "support/TestFiles.h"

namespace korvan_test {

// The folder of the fixture's files, one for the whole test binary.
inline TempDir& OperationFixtureDir() {
    static TempDir dir;
    return dir;
}

struct OperationFixture {
    std::string file = OperationFixtureDir() / "doc.xml";         // what the document is opened from
    std::string other = OperationFixtureDir() / "other.xml";      // another existing file
    std::string missing = OperationFixtureDir() / "missing.xml";  // never there before a run
    std::string copy = OperationFixtureDir() / "copy.xml";        // SaveAs target, never there before a run
    CXMLDocment doc;
    CXMLNode root, item, empty;  // the root, its first <item>, its <empty/>
    CXMLNodes children;          // the root's child list
    CXMLNode node;               // what an operation hands back
    CXMLNodes list;              // likewise, for a list
    CString out = "sentinel";
    CString out2 = "sentinel";

    // `xml` is the document's file, `otherXml` the other file's content; the
    // root must have an <item> and an <empty/> child.
    OperationFixture(const char* xml, const char* otherXml) {
        WriteFile(file, xml);
        WriteFile(other, otherXml);
        std::remove(missing.c_str());
        std::remove(copy.c_str());
        if (doc.Open(file.c_str()) != 1) throw std::runtime_error("fixture does not open");
        root = doc.GetRoot();
        item = root.GetChild("item");
        empty = root.GetChild("empty");
        children = root.GetChilds();
    }
};

}  // namespace korvan_test

#endif
