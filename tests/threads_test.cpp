// Eight threads, each with documents of its own, open (from files and from
// text), edit, query and save in a loop at the same time, while a ninth
// converts values and nothing else. Documents share no state, so every
// thread must see exactly what a single-threaded run would: the engine's
// per-thread pieces (error capture, text conversion, XPath contexts, saving)
// must not leak between threads. Run under the sanitizers too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Korvan.h"
#include "support/DocumentFiles.h"
#include "support/TestFiles.h"

using korvan_test::kGbDeclaration;
using korvan_test::ReadFile;
using korvan_test::Str;
using korvan_test::TempDir;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 30;

// Releases every thread at once, so that their loops overlap.
class StartLine {
public:
    explicit StartLine(int threads) : m_waiting(threads) {}
    void Arrive() {
        m_waiting.fetch_sub(1);
        while (m_waiting.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> m_waiting;
};

// One round of a worker: everything a host does with a document of its own.
// Returns "" or what went wrong.
std::string WorkerRound(int worker, int round, const TempDir& dir) {
    const std::string tag = std::to_string(worker) + "-" + std::to_string(round);
    const std::string file = dir / ("w" + std::to_string(worker) + ".xml");
    const std::string copy = dir / ("w" + std::to_string(worker) + "-copy.xml");
    const std::string missing = dir / ("w" + std::to_string(worker) + "-new-" + std::to_string(round) + ".xml");

    // Open from a file the worker wrote itself, in GB2312 ("\xD6\xD0" is
    // U+4E2D), which puts the text through the thread's own converters.
    WriteFile(file,
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<list owner=\"" + tag +
                  "\"><item n=\"1\">\xD6\xD0</item><item n=\"2\">b</item><!--c--><item n=\"3\">c</item></list>\n");
    CXMLDocment doc;
    if (doc.Open(file.c_str()) != 1) return "open: " + Str(doc.GetLastError());
    CXMLNode root = doc.GetRoot();
    CString value;
    if (root.GetAttribute("owner", value) != 1 || Str(value) != tag) return "owner read as " + Str(value);
    if (doc.SelectSingleNode("//item[1]").GetValue(value) != 1 || Str(value) != "\xE4\xB8\xAD")
        return "first item read as " + Str(value);

    // Edit.
    CXMLNode added = root.AddChild("item", tag.c_str());
    if (added.IsNull() || added.SetAttribute("n", "4") != 1) return "add";
    CXMLNode second = root.GetChild("item[2]");
    if (root.RemoveChild(second) != 1) return "remove";
    if (root.GetChild("item").SetValue(("first " + tag).c_str()) != 1) return "set value";
    if (root.DelAttribute("owner") != 1 || root.AddAttribute("round", std::to_string(round).c_str()) != 1)
        return "attributes";

    // Query, through XPath, the child list and the cursor.
    CXMLNodes items = doc.SelectNodes("//item");
    if (items.GetCount() != 3) return "count " + std::to_string(items.GetCount());
    std::string order;
    for (CXMLNode n = items.Next(); !n.IsNull(); n = items.Next()) {
        n.GetAttribute("n", value);
        order += Str(value);
    }
    if (order != "134") return "order " + order;
    CXMLNodes children = root.GetChilds();
    if (children.GetCount() != 3 || children.GetItem(CString("#comment")).IsNull()) return "children";
    // A rejected expression goes through the error capture of this thread only.
    if (!doc.SelectNodes("//item[").IsNull() || !root.GetChild("p:item").IsNull()) return "bad expression accepted";
    if (second.GetXML(value) != 1 || Str(value) != "<item n=\"2\">b</item>") return "removed node: " + Str(value);

    // Save, and read back from the file and from the text.
    if (doc.Save() != 1 || doc.SaveAs(copy.c_str()) != 1) return "save";
    const std::string expected = XmlOf(doc);
    CXMLDocment fromFile(copy.c_str());
    if (XmlOf(fromFile) != expected) return "file read back as " + XmlOf(fromFile);
    CXMLDocment fromText;
    if (fromText.OpenXML(expected.c_str()) != 1 || XmlOf(fromText) != expected) return "text read back";
    if (ReadFile(file) != ReadFile(copy)) return "Save and SaveAs differ";

    // A parse failure is described to this thread, and nothing of it stays.
    CXMLDocment broken;
    if (broken.OpenXML(("<r>" + tag).c_str()) != 0 || broken.GetLastError().IsEmpty()) return "broken text";
    if (broken.OpenXML("<r/>") != 1 || !broken.GetLastError().IsEmpty()) return "error outlived a good parse";

    // A new document for a missing file, given a root, saved and reopened;
    // handles into the first document outlive it.
    CXMLDocment fresh(missing.c_str());
    if (fresh.IsOpen() != 1 || fresh.CreateRoot("fresh", tag.c_str()).IsNull() || fresh.Save() != 1) return "fresh";
    if (CXMLDocment(missing.c_str()).GetRoot().GetValue(value) != 1 || Str(value) != tag) return "fresh read back";
    std::remove(missing.c_str());
    doc.Close();
    if (added.GetValue(value) != 1 || Str(value) != tag || items.GetCount() != 3) return "handle after Close";
    return "";
}

// The conversions, round trip by round trip; they keep no state at all.
std::string ConversionRound(int round) {
    CString text;
    int32_t l = 0;
    int64_t ll = 0;
    short s = 0;
    double d = 0;
    float f = 0;
    bool b = false;
    GUID g{}, back{};
    g.Data1 = static_cast<uint32_t>(round) * 2654435761u;
    g.Data2 = static_cast<uint16_t>(round);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(round + i);
    const int32_t value = round * 7919 - 100000;
    if (!CvtLongToString(value, text) || !CvtStringToLong(text, l) || l != value) return "long";
    if (!CvtInt64ToString(int64_t{value} * 1000003, text) || !CvtStringToInt64(text, ll) ||
        ll != int64_t{value} * 1000003)
        return "int64";
    if (!CvtShortToString(static_cast<short>(round), text) || !CvtStringToShort(text, s) || s != round) return "short";
    if (!CvtDoubleToString(round + 0.5, text) || !CvtStringToDouble(text, d) || d != round + 0.5) return "double";
    const float real = static_cast<float>(round) + 0.25f;
    if (!CvtFloatToString(real, text) || !CvtStringToFloat(text, f) || f != real) return "float";
    if (!CvtBoolToString(round % 2 == 0, text) || !CvtStringToBool(text, b) || b != (round % 2 == 0)) return "bool";
    if (!CvtGuidToString(g, text) || text.GetLength() != 36 || !CvtStringToGuid(text, back) ||
        std::memcmp(&g, &back, sizeof g) != 0)
        return "guid";
    if (CvtStringToLong("", l) != 0) return "empty text";
    return "";
}

TEST(Threads, EightWorkersAndAConverterRunSideBySide) {
    TempDir dir;
    StartLine start(kWorkers + 1);
    std::vector<std::string> failures(kWorkers + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([w, &dir, &start, &failures] {
            std::string& failed = failures[static_cast<size_t>(w)];
            start.Arrive();
            for (int round = 0; round < kRounds && failed.empty(); ++round) {
                try {
                    std::string failure = WorkerRound(w, round, dir);
                    if (!failure.empty()) failed = "round " + std::to_string(round) + ": " + failure;
                } catch (const std::exception& e) {
                    failed = "round " + std::to_string(round) + " raised " + e.what();
                }
            }
        });
    }
    threads.emplace_back([&start, &failures] {
        start.Arrive();
        // As many rounds as the workers take, more or less: the point is to
        // overlap with them, not to count.
        for (int round = 0; round < kRounds * 200 && failures[kWorkers].empty(); ++round)
            failures[kWorkers] = ConversionRound(round);
    });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t <= kWorkers; ++t) {
        SCOPED_TRACE(t < kWorkers ? "worker " + std::to_string(t) : std::string("converter"));
        EXPECT_EQ(failures[static_cast<size_t>(t)], "");
    }
}

TEST(DocumentThreads, EachThreadWorksOnItsOwnDocument) {
    // Parse failures, error collection, conversion and saving all keep
    // per-thread state; running them side by side must not mix it up.
    TempDir dir;
    constexpr size_t kThreads = 8;
    constexpr int kDocumentRounds = 25;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &dir, &failures] {
            const std::string path = dir / ("doc" + std::to_string(t) + ".xml");
            const std::string text =
                std::string(kGbDeclaration) + "<t n=\"" + std::to_string(t) + "\">\xE4\xB8\xAD\xC3\xA4</t>\n";
            for (int round = 0; round < kDocumentRounds && failures[t].empty(); ++round) {
                CXMLDocment doc;
                if (doc.OpenXML("<broken>") != 0 || doc.GetLastError().IsEmpty()) failures[t] = "bad text accepted";
                if (doc.OpenXML(text.c_str()) != 1) failures[t] = "text refused";
                if (XmlOf(doc) != text) failures[t] = "GetXML: " + XmlOf(doc);
                if (doc.SelectSingleNode(("/t[@n='" + std::to_string(t) + "']").c_str()).IsNull())
                    failures[t] = "selection failed";
                if (doc.SaveAs(path.c_str()) != 1) failures[t] = "save failed";
                CXMLDocment back;
                if (back.Open(path.c_str()) != 1 || XmlOf(back) != text) failures[t] = "read back: " + XmlOf(back);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ("", failures[t]) << "thread " << t;
}

}  // namespace
