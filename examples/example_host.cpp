// A tour of Korvan on a small book catalog.
//
//   korvan_example CATALOG EDITED-COPY
//
// Opens CATALOG (examples/catalog.xml), lists its books with an XPath query,
// reads their attributes and turns them into numbers, flags and GUIDs with
// the Cvt functions, edits the document (attributes, element text, a removed
// child, a new book), saves the result to EDITED-COPY and reads that copy
// back. Each step prints what it did. Read it from top to bottom.
//
// It uses the classic forms (IsNull, GetCount and GetItem, Next) and, where
// a C++17 host would, the header's inline conveniences: `if (node)`, a
// `const CXMLNode&` that reads, the range-for over a list and std::string
// passed in and taken out of CString.
//
// Three rules explain most of what follows:
//  * Operations that return int give 1 for success and 0 for failure; those
//    that return a handle give a null handle (IsNull() == 1) for "none".
//  * A few operations throw _com_error when the XML engine itself fails
//    (GetRoot, GetValue, RemoveChild, every CXMLNodes operation, ...).
//  * Strings are CString, in the character set of the process's locale.
#include <clocale>
#include <cstdio>
#include <string>

#include "Korvan.h"

namespace {

// One line per book, from its attributes and its <title> child. The handle
// comes as a const reference: the readers work on a const handle too.
void PrintBook(const CXMLNode& book) {
    CString id, priceText, pagesText, stockText, guidText;
    book.GetAttribute("id", id);  // leaves `id` as it was if there is no such attribute

    // Attribute values are text; the Cvt functions turn text into values.
    // A text-to-value function writes its variable only when it succeeds,
    // so the initial values are the defaults for missing attributes.
    double price = 0;
    int32_t pages = 0;
    bool inStock = false;
    GUID guid = {};
    if (book.GetAttribute("price", priceText)) CvtStringToDouble(priceText, price);
    if (book.GetAttribute("pages", pagesText)) CvtStringToLong(pagesText, pages);
    if (book.GetAttribute("inStock", stockText)) CvtStringToBool(stockText, inStock);  // any letter case
    if (book.GetAttribute("guid", guidText)) CvtStringToGuid(guidText, guid);

    // GetChild evaluates an XPath expression relative to the node: here, the
    // first child element named "title". GetValue reads its text, and str()
    // gives it as a std::string. A handle tests true when it is not null.
    std::string title;
    CXMLNode titleNode = book.GetChild("title");
    CString titleText;
    if (titleNode && titleNode.GetValue(titleText)) title = titleText.str();

    CString normalisedGuid;
    CvtGuidToString(guid, normalisedGuid);  // always lower case
    std::printf("  %-6s %7.2f %5d pages  %-12s %s  %s\n", id.GetString(), price, pages,
                inStock ? "in stock" : "out of stock", normalisedGuid.GetString(), title.c_str());
}

int Tour(const std::string& inputPath, const std::string& outputPath) {
    // --- Open -------------------------------------------------------------
    // Open loads an existing file. Where no readable file exists it starts a
    // new document with only a declaration (and still returns 1), so a host
    // that needs content checks for the root element. A std::string path
    // passes where a CString is taken.
    CXMLDocment doc;
    if (!doc.Open(inputPath)) {
        std::fprintf(stderr, "cannot load %s: %s\n", inputPath.c_str(), doc.GetLastError().GetString());
        return 1;
    }
    CXMLNode root = doc.GetRoot();
    if (root.IsNull()) {
        std::fprintf(stderr, "%s holds no catalog\n", inputPath.c_str());
        return 1;
    }
    CString rootName, catalogName;
    root.GetName(rootName);
    root.GetAttribute("name", catalogName);
    std::printf("Opened %s: <%s> \"%s\"\n", inputPath.c_str(), rootName.GetString(), catalogName.GetString());

    // --- Walk by index ----------------------------------------------------
    // SelectNodes returns a list handle; GetCount counts its elements and
    // GetItem(i) returns the i-th of them.
    CXMLNodes books = doc.SelectNodes("/catalog/book");
    const int32_t bookCount = books.GetCount();
    std::printf("\n%d books, by SelectNodes, GetCount and GetItem:\n", bookCount);
    for (int32_t i = 0; i < bookCount; ++i) PrintBook(books.GetItem(i));

    // Attributes can also be read by position.
    CXMLNode first = books.GetItem(0);
    std::printf("\nAttributes of the first book, by position:\n");
    for (int32_t i = 0; i < first.GetAttributeCount(); ++i) {
        CString name, value;
        first.GetAttribute(i, name, value);
        std::printf("  %s = %s\n", name.GetString(), value.GetString());
    }

    // --- Walk with the cursor ---------------------------------------------
    // A list also has a cursor: Next returns each element in turn, then a
    // null handle. Copies of a list handle share it; Reset rewinds it.
    double total = 0;
    int32_t outOfStock = 0;
    books.Reset();
    for (CXMLNode book = books.Next(); !book.IsNull(); book = books.Next()) {
        CString text;
        double price = 0;
        bool inStock = true;
        if (book.GetAttribute("price", text)) CvtStringToDouble(text, price);
        if (book.GetAttribute("inStock", text)) CvtStringToBool(text, inStock);
        total += price;
        if (!inStock) ++outOfStock;
    }
    CString totalText;
    CvtDoubleToString(total, totalText);  // "%f": six decimals
    std::printf("\nWalked with Next: list prices add up to %s; %d books out of stock\n", totalText.GetString(),
                outOfStock);

    // --- Edit -------------------------------------------------------------
    std::printf("\nEdits:\n");

    // Element text: read, convert, change, write back.
    CXMLNode revision = root.GetChild("revision");
    CString revisionText;
    int32_t revisionNumber = 0;
    revision.GetValue(revisionText);
    CvtStringToLong(revisionText, revisionNumber);
    CvtLongToString(revisionNumber + 1, revisionText);
    revision.SetValue(revisionText);
    std::printf("  revision %d -> %s (GetValue, SetValue)\n", revisionNumber, revisionText.GetString());

    // The signed copy of bk101 is sold: its note goes and its price drops.
    CXMLNode bk101 = doc.SelectSingleNode("/catalog/book[@id='bk101']");
    CXMLNode note = bk101.GetChild("note");
    CString noteText;
    note.GetValue(noteText);
    bk101.RemoveChild(note);
    std::printf("  bk101: removed <note>%s</note> (RemoveChild)\n", noteText.GetString());

    CString priceText;
    double price = 0;
    bk101.GetAttribute("price", priceText);
    CvtStringToDouble(priceText, price);
    CString newPrice;
    CvtDoubleToString(price - 5.0, newPrice);  // "%f" again: 39.950000
    bk101.SetAttribute("price", newPrice);
    std::printf("  bk101: price %s -> %s (SetAttribute)\n", priceText.GetString(), newPrice.GetString());

    // RemoveChild is one of the operations that throw: the note is no longer
    // a child of bk101, so removing it again is an engine failure.
    try {
        bk101.RemoveChild(note);
    } catch (const _com_error& e) {
        std::printf("  bk101: removing the note again throws _com_error: %s\n", e.Description());
    }

    // Restock: an XPath predicate picks the books, SetAttribute updates them.
    // The range-for walks a list as GetItem does over a count taken once at
    // the start, without touching the list's cursor; it may walk the list a
    // call returns.
    CString yes;
    CvtBoolToString(true, yes);
    for (CXMLNode book : doc.SelectNodes("/catalog/book[@inStock='false']")) {
        CString id;
        book.GetAttribute("id", id);
        book.SetAttribute("inStock", yes);
        std::printf("  %s: inStock -> %s\n", id.GetString(), yes.GetString());
    }

    // A new book: AddChild appends an element (with its text, here none),
    // AddAttribute and AddChild fill it in.
    const GUID trialGuid = {0x1b4e28ba, 0x2fa1, 0x11d2, {0x88, 0x3f, 0xb9, 0xa7, 0x61, 0xbd, 0xe3, 0xfb}};
    CString guidText, pagesText, trialPrice;
    CvtGuidToString(trialGuid, guidText);
    CvtLongToString(256, pagesText);
    CvtDoubleToString(11.5, trialPrice);
    CXMLNode added = root.AddChild("book", "");
    added.AddAttribute("id", "bk106");
    added.AddAttribute("guid", guidText);
    added.AddAttribute("price", trialPrice);
    added.AddAttribute("pages", pagesText);
    added.AddAttribute("inStock", yes);
    added.AddChild("title", "The Trial");
    added.AddChild("author", "Kafka, Franz");
    CString markup;
    added.GetXML(markup);
    std::printf("  added %s (AddChild, AddAttribute)\n", markup.GetString());

    // The list from SelectNodes is a snapshot of the query's result; a new
    // query sees the new book.
    CString countText;
    CvtLongToString(doc.SelectNodes("/catalog/book").GetCount(), countText);
    root.SetAttribute("books", countText);
    std::printf("  catalog: books = %s (a new attribute)\n", countText.GetString());

    // --- Save and read back -------------------------------------------------
    // SaveAs writes the whole document to another path, in the encoding its
    // declaration names; Save would overwrite the file it was opened from.
    // Whitespace is kept exactly and none is added, so the new book sits on
    // the catalog's last line in the copy.
    if (!doc.SaveAs(outputPath)) {
        std::fprintf(stderr, "cannot save %s\n", outputPath.c_str());
        return 1;
    }
    std::printf("\nSaved the edited catalog to %s\n", outputPath.c_str());

    CXMLDocment copy(outputPath);  // the constructor with a path opens it
    CXMLNodes copied = copy.SelectNodes("/catalog/book");
    CString copiedRevision;
    copy.SelectSingleNode("/catalog/revision").GetValue(copiedRevision);
    std::printf("Read it back: %d books, revision %s\n", copied.GetCount(), copiedRevision.GetString());
    if (copied.GetCount() != bookCount + 1 || copiedRevision != revisionText) {
        std::fprintf(stderr, "the saved copy does not hold the edits\n");
        return 1;
    }
    for (CXMLNode book : copied) PrintBook(book);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CATALOG EDITED-COPY\n", argv[0]);
        return 2;
    }
    // Korvan hands text over in the character set of LC_CTYPE, so take the
    // user's; in the C locale the library speaks UTF-8. Only LC_CTYPE: the
    // real-number conversions follow LC_NUMERIC, and the catalog's prices
    // are written with a decimal point whatever the user's locale.
    std::setlocale(LC_CTYPE, "");
    try {
        return Tour(argv[1], argv[2]);
    } catch (const _com_error& e) {
        std::fprintf(stderr, "engine failure: %s\n", e.what());
        return 1;
    }
}
