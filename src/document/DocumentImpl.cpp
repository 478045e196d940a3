// Loading, saving and serialising one document, and which engine failures
// each operation turns into 0.
#include "document/DocumentImpl.h"

using korvan::engine::Check;
using korvan::engine::Document;
using korvan::engine::Failed;
using korvan::engine::Node;
using korvan::engine::ParseError;
using korvan::engine::Ref;

namespace {
// What a document started for a missing file holds: its declaration.
const char kDeclarationTarget[] = "xml";
const char kDeclarationData[] = "version='1.0' encoding='gb2312'";
}  // namespace

Ci_XMLDocment::~Ci_XMLDocment() { Close(); }

bool Ci_XMLDocment::CreateEngineDocument() {
    m_document.Reset();
    Ref<Document> created;
    if (Failed(Document::Create(created)) || !created) return false;
    m_document = std::move(created);
    return true;
}

int Ci_XMLDocment::Open(const CString& path) {
    if (!CreateEngineDocument()) return 0;
    try {
        m_path = path;
    } catch (const std::bad_alloc&) {
        m_document.Reset();  // as if the engine document had not been created
        return 0;
    }
    // Only nothing there, or a folder, starts a new document. A file that is
    // there but cannot be read is a failed load, which GetLastError explains.
    if (!Document::StartsNewDocument(m_path)) {
        try {
            bool parsed = false;
            Check(m_document->load(m_path, parsed));
            // A reported failure keeps the document, so GetLastError can describe it.
            return parsed ? 1 : 0;
        } catch (const std::exception&) {  // an engine failure, or memory running out
            m_document.Reset();
            return 0;
        }
    }
    // No file: a new document holding only the declaration. Engine
    // failures here reach the caller; nothing is written to disk.
    Node declaration;
    Check(m_document->createProcessingInstruction(kDeclarationTarget, kDeclarationData, declaration));
    if (declaration) {
        Node documentNode;
        Check(m_document->QueryNode(documentNode));
        Node appended;
        Check(documentNode.appendChild(declaration, appended));
    }
    return 1;
}

int Ci_XMLDocment::OpenXML(const CString& xml) {
    if (!CreateEngineDocument()) return 0;
    try {
        bool parsed = false;
        Check(m_document->loadXML(xml, parsed));
        return parsed ? 1 : 0;
    } catch (const std::exception&) {  // an engine failure, or memory running out
        m_document.Reset();
        return 0;
    }
}

int Ci_XMLDocment::GetXML(CString& xml) {
    xml.Empty();
    if (!m_document) return 0;
    try {
        CString text;
        if (Failed(m_document->get_xml(text))) return 0;
        xml = std::move(text);
        return 1;
    } catch (const std::exception&) {
        xml.Empty();
        return 0;
    }
}

int Ci_XMLDocment::SaveTo(const CString& path) {
    if (!m_document) return 0;
    try {
        Check(m_document->save(path));
        return 1;
    } catch (const _com_error&) {
        return 0;
    }
}

int Ci_XMLDocment::Save() { return SaveTo(m_path); }

int Ci_XMLDocment::SaveAs(const CString& path) { return SaveTo(path); }

int Ci_XMLDocment::Close() {
    m_document.Reset();
    m_path.Empty();
    return 1;
}

int Ci_XMLDocment::Clear() {
    if (!m_document) return 0;
    try {
        Node root;
        Check(m_document->get_documentElement(root));
        if (root) {
            Node documentNode;
            Check(m_document->QueryNode(documentNode));
            Node removed;
            Check(documentNode.removeChild(root, removed));
        }
        return 1;
    } catch (const _com_error&) {
        return 0;
    }
}

CString Ci_XMLDocment::GetLastError() {
    CString text;
    if (!m_document) return text;
    Ref<ParseError> error;
    korvan::engine::EmptyOnFailure(m_document->get_parseError(error));
    if (!error) return text;
    int32_t code = 0, line = 0, column = 0;
    CString reason;
    korvan::engine::EmptyOnFailure(error->get_errorCode(code));
    korvan::engine::EmptyOnFailure(error->get_reason(reason));
    korvan::engine::EmptyOnFailure(error->get_line(line));
    korvan::engine::EmptyOnFailure(error->get_linepos(column));
    // Code 0: the last load succeeded, nothing to describe. A code that could
    // not be read is 0 as well; the reason, when there is one, still tells.
    if (code == 0 && reason.IsEmpty()) return text;
    if (line > 0)
        text.Format("XML error %d at line %d, column %d: %s", code, line, column, reason.GetString());
    else
        text.Format("XML error %d: %s", code, reason.GetString());
    return text;
}
