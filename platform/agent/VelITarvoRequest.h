// VelITarvoRequest: one request's parsed command document and flags, made per request with
// QorInstantiateComponent("VelTarvoRequest", IID_VelITarvoRequest, ...). The request processor owns
// it for the request's life; its command handler reads it.
// Thread-safety: belongs to one request; not guarded.
#pragma once

#include <functional>

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"
#include "QorXMLDOM.h"
#include "VelTarvoDirectoryHandle.h"

inline const QorIID IID_VelITarvoRequest{"VelITarvoRequest"};

class VelITarvoRequest : public virtual QorIUnknown {
 public:
  static const QorIID& IID() { return IID_VelITarvoRequest; }

  // Set by the library.
  virtual HRESULT SetRequestUniqueDirectory(const QorUnicodeString& dir) = 0;
  virtual HRESULT SetDumpDirectory(const QorUnicodeString& dir) = 0;
  // The dump directory (the request directory) as the request processor opened and checked it:
  // handlers write the response document relative to it, never by its path again.
  virtual HRESULT SetDumpDirectoryHandle(const VelTarvoDirectoryHandle& dir) = 0;
  virtual HRESULT SetRequestFilePath(const QorUnicodeString& path) = 0;
  virtual HRESULT SetXMLContent(QorUnicodeString content) = 0;  // kept as given (moved in)
  virtual HRESULT SetCommandName(const QorUnicodeString& name) = 0;
  virtual HRESULT SetIntegrationName(const QorUnicodeString& name) = 0;
  virtual HRESULT SetSecurityContext(const QorUnicodeString& name) = 0;
  virtual HRESULT SetDocument(QorIDOMDocument_var document) = 0;
  virtual HRESULT SetRootElement(QorIDOMElement_var root) = 0;
  virtual HRESULT SetEncrypted(const unsigned char& encrypted) = 0;
  virtual HRESULT SetSecurityContextSupported(const unsigned char& supported) = 0;
  virtual HRESULT SetSSOLogin(const unsigned char& ssoLogin) = 0;
  virtual HRESULT SetCancelOperation(const unsigned char& cancel) = 0;
  virtual HRESULT SetModeExtended(const unsigned char& extended) = 0;
  // Marks the request asynchronous ("synchronous" = "false"): IsAsynchronous reports this mark.
  virtual HRESULT SetAsynchronous() = 0;
  // A file that the request processor deletes when the request fails (a handler registers it).
  virtual HRESULT SetFailureCleanupFilePath(const QorUnicodeString& path) = 0;

  // Read by the library and by handlers.
  virtual QorUnicodeString GetRequestUniqueDirectory() = 0;
  virtual QorUnicodeString GetDumpDirectory() = 0;
  virtual VelTarvoDirectoryHandle GetDumpDirectoryHandle() = 0;  // none open until set
  virtual QorUnicodeString GetRequestFilePath() = 0;
  virtual const QorUnicodeString& GetXMLContent() = 0;  // valid while the request lives
  virtual QorUnicodeString GetCommandName() = 0;
  virtual QorUnicodeString GetIntegrationName() = 0;
  virtual QorUnicodeString GetSecurityContext() = 0;
  virtual QorIDOMDocument_var GetDocument() = 0;
  virtual QorIDOMElement_var GetRootElement() = 0;
  virtual unsigned char IsEncrypted() = 0;
  virtual unsigned char IsSecurityContextSupported() = 0;
  virtual unsigned char IsSSOLogin() = 0;
  virtual unsigned char IsCancelOperation() = 0;
  virtual unsigned char IsModeExtended() = 0;
  virtual unsigned char IsAsynchronous() = 0;
  virtual QorUnicodeString GetFailureCleanupFilePath() = 0;  // empty by default

  // Set by the library, in place of SetXMLContent: GetXMLContent's text is made by write when it
  // is first asked for (write is called once, then let go of), so that a large document is not
  // held twice, as tree and as text, while nobody reads its text. SetXMLContent replaces it.
  virtual HRESULT SetXMLContentSource(std::function<QorUnicodeString()> write) = 0;
};
QOR_DECLARE_VAR(VelITarvoRequest);
