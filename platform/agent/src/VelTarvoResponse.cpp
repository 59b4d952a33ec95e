// The response component ("VelTarvoResponse"): what a command handler answers for one request.
// Portable code.
#include "QorBaseUnknown.h"
#include "VelITarvoResponse.h"
#include "VelTarvoAgentComponentClasses.h"

namespace {

// Holds the answer as independent texts. Setters overwrite without checking and return S_OK, and
// no lock guards the members, so threads that share a response must order their own calls.
class VelTarvoResponse : public QorBaseUnknown, public VelITarvoResponse {
 public:
  // QorIUnknown
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<VelTarvoResponse, VelITarvoResponse>(this, iid, out);
  }

  // VelITarvoResponse
  HRESULT SetCommandName(const QorUnicodeString& name) override {
    return Store(commandName_, name);
  }
  // Stores the path alone; no file is created or written here, and the response content is not
  // affected.
  HRESULT SetResponseFilePath(const QorUnicodeString& path) override {
    return Store(responseFilePath_, path);
  }
  HRESULT SetResponseFormat(const QorUnicodeString& format) override {
    return Store(responseFormat_, format);
  }
  HRESULT SetResponseContent(const QorUnicodeString& content) override {
    return Store(responseContent_, content);
  }
  // State code, error code and error message are not derived from one another: setting an error
  // code leaves the state as it was, so the handler has to set a consistent group itself.
  HRESULT SetStateCode(const QorUnicodeString& state) override { return Store(stateCode_, state); }
  HRESULT SetErrorMessage(const QorUnicodeString& message) override {
    return Store(errorMessage_, message);
  }
  HRESULT SetErrorCode(const QorUnicodeString& code) override { return Store(errorCode_, code); }
  // Kept apart from the response content; setting either leaves the other unchanged.
  HRESULT SetDOResponse(const QorUnicodeString& message) override {
    return Store(doResponse_, message);
  }

  // The getters return copies, which stay valid after the response is gone. A text that was never
  // set reads the same as one set to empty.
  QorUnicodeString GetCommandName() override { return commandName_; }
  QorUnicodeString GetResponseFilePath() override { return responseFilePath_; }
  QorUnicodeString GetResponseFormat() override { return responseFormat_; }
  QorUnicodeString GetResponseContent() override { return responseContent_; }
  QorUnicodeString GetStateCode() override { return stateCode_; }
  QorUnicodeString GetErrorMessage() override { return errorMessage_; }
  QorUnicodeString GetErrorCode() override { return errorCode_; }
  QorUnicodeString GetDOResponse() override { return doResponse_; }

 protected:
  // Not public, so outside code cannot delete a response directly or place one on the stack.
  ~VelTarvoResponse() override = default;

 private:
  static HRESULT Store(QorUnicodeString& member, const QorUnicodeString& value) {
    member = value;
    return S_OK;
  }

  QorUnicodeString commandName_;
  QorUnicodeString responseFilePath_;
  QorUnicodeString responseFormat_;
  QorUnicodeString responseContent_;
  QorUnicodeString stateCode_;
  QorUnicodeString errorMessage_;
  QorUnicodeString errorCode_;
  QorUnicodeString doResponse_;
};

}  // namespace

// Each call makes a new response with all texts empty, handed out through its VelITarvoResponse
// base.
QorIUnknown* VelTarvoCreateResponse() {
  return static_cast<VelITarvoResponse*>(new VelTarvoResponse);
}
