// A plugin of the kind a host application loads at run time: it links Korvan
// and is itself opened and closed with dlopen/dlclose, taking libKorvan.so
// (and, unless the host holds it, libxml2) in and out of the process with it.
#include <string>

#include "Korvan.h"

namespace {

// Every step returns 1 on the expected outcome, so one 0 fails the run.
int Exercise(const char* savePath) {
    CXMLNode survivor;
    {
        CXMLDocment doc;
        if (!doc.OpenXML("<shelf><book id='1'>Dune</book><book id='2'>Emma</book></shelf>")) return 0;
        CXMLNodes books = doc.SelectNodes("/shelf/book");
        if (books.GetCount() != 2) return 0;

        CString id;
        int32_t number = 0;
        if (!books.GetItem(1).GetAttribute("id", id) || !CvtStringToLong(id, number) || number != 2) return 0;

        CString text;
        if (!CvtLongToString(number + 1, text)) return 0;
        CXMLNode added = doc.GetRoot().AddChild("book", "Ulysses");
        if (added.IsNull() || !added.SetAttribute("id", text)) return 0;

        // An engine failure crosses the library boundary as an exception.
        CXMLNode stranger = doc.SelectSingleNode("/shelf/book/..");
        bool thrown = false;
        try {
            added.RemoveChild(stranger);
        } catch (const _com_error&) {
            thrown = true;
        }
        if (!thrown) return 0;

        if (!doc.SaveAs(savePath)) return 0;
        CXMLDocment reread(savePath);
        if (reread.SelectNodes("//book").GetCount() != 3) return 0;

        // A node handle keeps its engine node alive after the document goes.
        survivor = added;
    }
    CString markup;
    return survivor.GetXML(markup) && std::string(markup.GetString()) == "<book id=\"3\">Ulysses</book>" ? 1 : 0;
}

}  // namespace

// Text through an element, in the character set of the calling thread's
// locale, both ways: 1 when it comes back as it went in.
extern "C" __attribute__((visibility("default"))) int korvan_plugin_text(const char* text) {
    try {
        CXMLDocment doc;
        if (!doc.OpenXML("<r/>")) return 0;
        CXMLNode root = doc.GetRoot();
        CString value;
        if (!root.SetValue(text)) return 0;
        root.GetValue(value);
        return std::string(value.GetString()) == text ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) int korvan_plugin_run(const char* savePath) {
    try {
        return Exercise(savePath);
    } catch (...) {
        return 0;
    }
}
