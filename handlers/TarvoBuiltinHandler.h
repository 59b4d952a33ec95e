// TarvoBuiltinHandler: the common base of the built-in command handlers. It answers every command
// with a response document "Response.xml" in the request's directory (root "response", "result" =
// "success", "cname" = the command it ran, then the handler's own attributes) and gives every
// command a first part for asynchronous requests ("synchronous" = "false"): an "accepted"
// document "Accepted.xml" that names the final one, which then carries "stage" = "final". Made by
// the factory for one request. Thread-safety: as VelITarvoCmdHdlr: belongs to one request-processor
// thread.
#pragma once

#include <memory>
#include <string>

#include "TarvoBuiltinRegistries.h"
#include "TarvoResponseDocument.h"
#include "VelTarvoCmdHdlrBase.h"
#include "VelTarvoCmdHdlrFactory.h"

class TarvoBuiltinHandler : public VelTarvoCmdHdlrBase {
 public:
  static constexpr const char* kResponseFile = "Response.xml";
  static constexpr const char* kAcceptedFile = "Accepted.xml";

  explicit TarvoBuiltinHandler(std::shared_ptr<const TarvoBuiltinOptions> options);

  // VelITarvoCmdHdlr
  HRESULT ExecuteCommand() override;
  HRESULT ExecuteAsynchronousCommand() override;

 protected:
  ~TarvoBuiltinHandler() override;

  // The command itself: answers with Answer or fails with Fail.
  virtual HRESULT Run() = 0;

  // An attribute of the command document's root element; empty when absent.
  QorUnicodeString Attribute(const char* name);
  // Writes the response document with the handler's attributes after "result" and "cname", sets
  // the response's file path, format "XML" and state "StateSuccessful". A document that cannot be
  // written fails the command.
  HRESULT Answer(const TarvoAttributes& attributes = {}, const QorUnicodeString& text = "",
                 const char* fileName = kResponseFile);
  // Fails the command with a reason that the connector reads in the failure document.
  HRESULT Fail(const std::string& reason);

  const TarvoBuiltinOptions& options() const { return *_options; }

 private:
  std::shared_ptr<const TarvoBuiltinOptions> _options;
  bool _finalOfAsynchronous = false;  // the first part has answered; Run writes the final document
};

// Makes the creator of a handler class for the factory.
template <class Handler>
VelTarvoCmdHdlrFactory::Creator TarvoHandlerCreator(
    std::shared_ptr<const TarvoBuiltinOptions> options) {
  return [options]() -> VelITarvoCmdHdlr* { return new Handler(options); };
}
