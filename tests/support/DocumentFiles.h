// Files the document tests start from, and a way to see which file a
// document's Save writes to.
#ifndef KORVAN_TESTS_SUPPORT_DOCUMENT_FILES_H
#define KORVAN_TESTS_SUPPORT_DOCUMENT_FILES_H

#include <string>

#include "Korvan.h"
#include "support/TestFiles.h"

namespace korvan_test {

// The declaration a document started for a missing file receives, and so all
// that GetXML gives for one.
inline constexpr char kNewDocumentXml[] = "<?xml version='1.0' encoding='gb2312'?>\n";
// The same declaration, at the head of documents given as text.
inline constexpr char kGbDeclaration[] = "<?xml version='1.0' encoding='gb2312'?>\n";

// A well-formed file, a malformed one, and two names with nothing there yet,
// in a folder of their own.
struct DocumentFiles {
    TempDir dir;
    std::string good = dir / "good.xml";
    std::string bad = dir / "bad.xml";
    std::string missing = dir / "missing.xml";
    std::string other = dir / "other.xml";
    DocumentFiles() {
        WriteFile(good, "<?xml version='1.0' encoding='gb2312'?>\n<root>good</root>\n");
        WriteFile(bad, "<root>\n<open>\n</root>\n");
    }
};

// Opens `text` into `doc`, or starts a new document for `files.missing` when
// `text` is "": the two ways a table row names the document it starts from.
inline int OpenTextOrNewDocument(CXMLDocment& doc, const char* text, const DocumentFiles& files) {
    return *text ? doc.OpenXML(text) : doc.Open(files.missing.c_str());
}

// Which file Save writes to, read from where a probe document lands: the
// stored path itself is not visible through the interface. "" when Save
// refuses, as it does for an empty stored path. The probe replaces the
// document, so it is the last look a test takes.
inline std::string StoredPathName(CXMLDocment& doc, const TempDir& dir) {
    const char probe[] = "<stored-path-probe/>";
    if (doc.OpenXML(probe) != 1) return "<probe not loaded>";
    if (doc.Save() != 1) return "";
    for (const std::string& name : ListDir(dir.path()))
        if (ReadFile(dir / name).find(probe) != std::string::npos) return name;
    return "<written elsewhere>";
}

}  // namespace korvan_test

#endif
