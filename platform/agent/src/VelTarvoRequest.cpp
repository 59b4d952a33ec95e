// The request component ("VelTarvoRequest"): the values that the parse of a command document and
// the request processor record for one request. Portable code.
#include <functional>
#include <utility>

#include "QorBaseUnknown.h"
#include "VelITarvoRequest.h"
#include "VelTarvoAgentComponentClasses.h"

namespace {

class VelTarvoRequest : public QorBaseUnknown, public VelITarvoRequest {
 public:
  // QorIUnknown
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<VelTarvoRequest, VelITarvoRequest>(this, iid, out);
  }

  // VelITarvoRequest, set
  HRESULT SetRequestUniqueDirectory(const QorUnicodeString& dir) override {
    return Store(uniqueDirectory_, dir);
  }
  HRESULT SetDumpDirectory(const QorUnicodeString& dir) override {
    return Store(dumpDirectory_, dir);
  }
  HRESULT SetDumpDirectoryHandle(const VelTarvoDirectoryHandle& dir) override {
    dumpDirectoryHandle_ = dir;
    return S_OK;
  }
  HRESULT SetRequestFilePath(const QorUnicodeString& path) override {
    return Store(requestFilePath_, path);
  }
  HRESULT SetXMLContent(QorUnicodeString content) override {
    xmlContent_ = std::move(content);  // the document's text may be large: never copied
    xmlContentSource_ = nullptr;
    return S_OK;
  }
  HRESULT SetXMLContentSource(std::function<QorUnicodeString()> write) override {
    xmlContentSource_ = std::move(write);
    xmlContent_ = QorUnicodeString();
    return S_OK;
  }
  HRESULT SetCommandName(const QorUnicodeString& name) override {
    return Store(commandName_, name);
  }
  HRESULT SetIntegrationName(const QorUnicodeString& name) override {
    return Store(integrationName_, name);
  }
  HRESULT SetSecurityContext(const QorUnicodeString& name) override {
    return Store(securityContext_, name);
  }
  HRESULT SetDocument(QorIDOMDocument_var document) override {
    document_ = std::move(document);
    return S_OK;
  }
  HRESULT SetRootElement(QorIDOMElement_var root) override {
    rootElement_ = std::move(root);
    return S_OK;
  }
  HRESULT SetEncrypted(const unsigned char& encrypted) override {
    return Store(encrypted_, encrypted);
  }
  HRESULT SetSecurityContextSupported(const unsigned char& supported) override {
    return Store(securityContextSupported_, supported);
  }
  HRESULT SetSSOLogin(const unsigned char& ssoLogin) override { return Store(ssoLogin_, ssoLogin); }
  HRESULT SetCancelOperation(const unsigned char& cancel) override {
    return Store(cancelOperation_, cancel);
  }
  HRESULT SetModeExtended(const unsigned char& extended) override {
    return Store(modeExtended_, extended);
  }
  HRESULT SetAsynchronous() override {
    asynchronous_ = 1;
    return S_OK;
  }
  HRESULT SetFailureCleanupFilePath(const QorUnicodeString& path) override {
    return Store(failureCleanupFilePath_, path);
  }

  // VelITarvoRequest, read
  QorUnicodeString GetRequestUniqueDirectory() override { return uniqueDirectory_; }
  QorUnicodeString GetDumpDirectory() override { return dumpDirectory_; }
  VelTarvoDirectoryHandle GetDumpDirectoryHandle() override { return dumpDirectoryHandle_; }
  QorUnicodeString GetRequestFilePath() override { return requestFilePath_; }
  const QorUnicodeString& GetXMLContent() override {
    if (xmlContentSource_) {
      // Made once; what it held (the document) is let go of with it.
      xmlContent_ = std::exchange(xmlContentSource_, nullptr)();
    }
    return xmlContent_;
  }
  QorUnicodeString GetCommandName() override { return commandName_; }
  QorUnicodeString GetIntegrationName() override { return integrationName_; }
  QorUnicodeString GetSecurityContext() override { return securityContext_; }
  QorIDOMDocument_var GetDocument() override { return document_; }
  QorIDOMElement_var GetRootElement() override { return rootElement_; }
  unsigned char IsEncrypted() override { return encrypted_; }
  unsigned char IsSecurityContextSupported() override { return securityContextSupported_; }
  unsigned char IsSSOLogin() override { return ssoLogin_; }
  unsigned char IsCancelOperation() override { return cancelOperation_; }
  unsigned char IsModeExtended() override { return modeExtended_; }
  // The mark of SetAsynchronous, not the extended mode: "synchronous" = "false" is what asks for
  // the two-part flow.
  unsigned char IsAsynchronous() override { return asynchronous_; }
  QorUnicodeString GetFailureCleanupFilePath() override { return failureCleanupFilePath_; }

 protected:
  // Not public, so code outside the class can neither delete a request directly nor place one on
  // the stack.
  ~VelTarvoRequest() override = default;

 private:
  static HRESULT Store(QorUnicodeString& member, const QorUnicodeString& value) {
    member = value;
    return S_OK;
  }
  // Turns any non-zero value into 1, for example 2 into 1. The type of the member passed in
  // selects this overload or the string one above.
  static HRESULT Store(unsigned char& member, unsigned char value) {
    member = value ? 1 : 0;
    return S_OK;
  }

  QorUnicodeString uniqueDirectory_;
  QorUnicodeString dumpDirectory_;
  VelTarvoDirectoryHandle dumpDirectoryHandle_;
  QorUnicodeString requestFilePath_;
  QorUnicodeString xmlContent_;
  std::function<QorUnicodeString()> xmlContentSource_;  // set: xmlContent_ is still to be made
  QorUnicodeString commandName_;
  QorUnicodeString integrationName_;
  QorUnicodeString securityContext_;
  QorUnicodeString failureCleanupFilePath_;
  QorIDOMDocument_var document_;
  QorIDOMElement_var rootElement_;
  unsigned char encrypted_ = 0;
  unsigned char securityContextSupported_ = 0;
  unsigned char ssoLogin_ = 0;
  unsigned char cancelOperation_ = 0;
  unsigned char modeExtended_ = 0;
  unsigned char asynchronous_ = 0;
};

}  // namespace

// Each call makes a new, separate request. The cast fixes the base through which the pointer
// becomes a QorIUnknown: the VelITarvoRequest one.
QorIUnknown* VelTarvoCreateRequest() {
  return static_cast<VelITarvoRequest*>(new VelTarvoRequest);
}
