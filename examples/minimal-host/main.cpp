// minimal-host: the smallest useful host of the Tarvo client helper library. It registers one
// command of its own ("hello") in the default registry, runs the main listener with its port file
// in the directory given on the command line, and stops on SIGINT or SIGTERM. Unless QorTemp says
// otherwise, the listener's temporary files go into that directory too, and are removed at the end.
//
//   minimal-host PORT_FILE_DIR        then, from another terminal:
//   tarvo-connect --port-file-dir PORT_FILE_DIR hello who=world
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "QorListValQorUnicodeString.h"
#include "QorThreads.h"
#include "QorXMLFactory.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoCmdHdlrBase.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoController.h"

namespace {

// Answers <response result="success" cname="hello" greeting="hello, WHO"/> in the request's
// directory.
class HelloHandler : public VelTarvoCmdHdlrBase {
 public:
  HRESULT ExecuteCommand() override {
    QorUnicodeString who = "stranger";
    if (QorIDOMElement_var root = _spiRequest->GetRootElement()) {
      QorUnicodeString given;
      root->GetAttribute("who", given);
      if (!given.IsEmpty()) who = given;
    }
    QorIXMLDOMDocumentBuilder_var builder;
    QorIDOMDocument_var document;
    QorIDOMElement_var response;
    if (FAILED(CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM)) ||
        FAILED(builder->CreateDocument(document)) ||
        FAILED(document->CreateElement("response", response)) ||
        FAILED(document->AppendChild(QorIDOMNode_var(response)))) {
      _spiResponse->SetErrorMessage("hello: cannot build the response");
      return E_FAIL;
    }
    response->SetAttribute("result", "success");
    response->SetAttribute("cname", _commandName);
    response->SetAttribute("greeting", QorUnicodeString("hello, ") + who);
    QorListValQorUnicodeString names;
    QorListValQorUnicodeString values;
    names.Append("QorEncoding");
    values.Append("UTF-8");
    QorUnicodeString path = _spiRequest->GetDumpDirectory() + "/Response.xml";
    if (FAILED(builder->WriteToFile(document, path, names, values))) {
      _spiResponse->SetErrorMessage("hello: cannot write the response");
      return E_FAIL;
    }
    _spiResponse->SetResponseFilePath(path);
    _spiResponse->SetResponseFormat("XML");
    _spiResponse->SetStateCode("StateSuccessful");
    return S_OK;
  }
};

constexpr const char* kUsage =
    "usage: minimal-host PORT_FILE_DIR\n"
    "Runs a listener with one command of its own (hello) and its port file in PORT_FILE_DIR;\n"
    "SIGINT or SIGTERM stops it.\n";

// What the listener leaves in its temporary directory: its working directory and the failure
// document of a request it could not hand on.
void RemoveListenerFiles(const std::string& tempDir) {
  std::error_code ignored;
  std::filesystem::remove_all(tempDir + "/TARVOREQUEST", ignored);
  std::filesystem::remove(tempDir + "/Response.xml", ignored);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Block the stop signals before the library starts any thread; wait for them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // The port-file directory doubles as the temporary directory unless QorTemp names one; then
  // what the listener leaves there is this program's to remove.
  const char* given = std::getenv("QorTemp");
  const bool ownTemp = given == nullptr || std::string(given) == argv[1];
  if (given == nullptr) setenv("QorTemp", argv[1], 1);

  VelTarvoCmdHdlrFactory::RegisterCommandHandler(
      VelTarvoCmdHdlrFactory::kDefaultRegistry, "hello",
      []() -> VelITarvoCmdHdlr* { return new HelloHandler; });

  auto* context = new VelTarvoClientContextAdapter;
  context->SetPortFileDirPath(argv[1]);
  auto* controller = new VelTarvoController("ControllerMainThread",
                                            static_cast<VelITarvoClientContext*>(context), -1);
  if (FAILED(controller->Run(0))) {
    std::fprintf(stderr, "minimal-host: cannot start the listener\n");
    return 1;
  }
  int received = 0;
  sigwait(&stop, &received);
  controller->StopMainController(1);
  delete controller;  // closes the connection, removes the port file
  context->Release();
  // Request threads finish on their own; returning from main while one still runs would destroy
  // what it uses. One that is still at work after a while is cut short instead.
  const bool settled = QorThreads::WaitUntilNoBodyRuns(std::chrono::milliseconds(1500));
  if (ownTemp) RemoveListenerFiles(argv[1]);
  if (!settled) {
    std::fflush(stdout);
    _exit(0);
  }
  return 0;
}
