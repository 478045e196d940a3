// CXMLDocment: a handle that shares one Ci_XMLDocment with its copies.
#include "Korvan.h"
#include "document/DocumentImpl.h"

CXMLDocment::CXMLDocment() : m_pImpl(new Ci_XMLDocment) {}

CXMLDocment::CXMLDocment(CString path) : m_pImpl(new Ci_XMLDocment) {
    try {
        m_pImpl->Open(path);
    } catch (...) {
        // No object comes into being: free the implementation again.
        m_pImpl->ReleaseHandle();
        throw;
    }
}

CXMLDocment::CXMLDocment(const CXMLDocment& other) : m_pImpl(other.m_pImpl) { m_pImpl->AddHandle(); }

CXMLDocment::~CXMLDocment() { m_pImpl->ReleaseHandle(); }

CXMLDocment& CXMLDocment::operator=(const CXMLDocment& other) {
    if (m_pImpl != other.m_pImpl) {
        other.m_pImpl->AddHandle();
        Ci_XMLDocment* previous = m_pImpl;
        m_pImpl = other.m_pImpl;
        previous->ReleaseHandle();
    }
    return *this;
}

int CXMLDocment::Open(CString path) { return m_pImpl->Open(path); }
int CXMLDocment::OpenXML(CString xml) { return m_pImpl->OpenXML(xml); }
int CXMLDocment::GetXML(CString& xml) { return m_pImpl->GetXML(xml); }
int CXMLDocment::Save() { return m_pImpl->Save(); }
int CXMLDocment::SaveAs(CString path) { return m_pImpl->SaveAs(path); }
int CXMLDocment::IsOpen() { return m_pImpl->IsOpen(); }
int CXMLDocment::Close() { return m_pImpl->Close(); }
int CXMLDocment::Clear() { return m_pImpl->Clear(); }
CString CXMLDocment::GetLastError() { return m_pImpl->GetLastError(); }
CXMLNode CXMLDocment::GetRoot() { return m_pImpl->GetRoot(); }
CXMLNode CXMLDocment::CreateRoot(CString name, CString text) { return m_pImpl->CreateRoot(name, text); }
CXMLNode CXMLDocment::SelectSingleNode(CString expression) { return m_pImpl->SelectSingleNode(expression); }
CXMLNodes CXMLDocment::SelectNodes(CString expression) { return m_pImpl->SelectNodes(expression); }
