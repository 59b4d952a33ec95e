// VelITarvoResponse: what a command handler answers for one request, made per request with
// QorInstantiateComponent("VelTarvoResponse", IID_VelITarvoResponse, ...). The request processor
// owns it for the request's life.
// Thread-safety: belongs to one request; not guarded.
#pragma once

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"

inline const QorIID IID_VelITarvoResponse{"VelITarvoResponse"};

class VelITarvoResponse : public virtual QorIUnknown {
 public:
  static const QorIID& IID() { return IID_VelITarvoResponse; }

  virtual HRESULT SetCommandName(const QorUnicodeString& name) = 0;
  virtual HRESULT SetResponseFilePath(const QorUnicodeString& path) = 0;
  virtual HRESULT SetResponseFormat(const QorUnicodeString& format) = 0;  // "XML", "string", ...
  virtual HRESULT SetResponseContent(const QorUnicodeString& content) = 0;
  virtual HRESULT SetStateCode(const QorUnicodeString& state) = 0;  // "StateSuccessful", ...
  virtual HRESULT SetErrorMessage(const QorUnicodeString& message) = 0;
  virtual HRESULT SetErrorCode(const QorUnicodeString& code) = 0;
  virtual HRESULT SetDOResponse(const QorUnicodeString& message) = 0;  // empty: DO not told

  virtual QorUnicodeString GetCommandName() = 0;
  virtual QorUnicodeString GetResponseFilePath() = 0;
  virtual QorUnicodeString GetResponseFormat() = 0;
  virtual QorUnicodeString GetResponseContent() = 0;
  virtual QorUnicodeString GetStateCode() = 0;
  virtual QorUnicodeString GetErrorMessage() = 0;
  virtual QorUnicodeString GetErrorCode() = 0;
  virtual QorUnicodeString GetDOResponse() = 0;
};
QOR_DECLARE_VAR(VelITarvoResponse);
