// Shared set-up of the listener controller's tests.
#include "library/controller_fixture.h"

#include <fstream>
#include <thread>

#include "VelTarvoCmdHdlrBase.h"
#include "VelTarvoCmdHdlrFactory.h"

namespace controller_test {

namespace {

// Adapts a script to the handler interface: ExecuteCommand hands the base class's request and
// response to the script, and its HRESULT becomes the command's result.
class ScriptedHandler : public VelTarvoCmdHdlrBase {
 public:
  explicit ScriptedHandler(HandlerScript script) : script_(std::move(script)) {}
  HRESULT ExecuteCommand() override { return script_(_spiRequest, _spiResponse); }

 private:
  HandlerScript script_;
};

}  // namespace

void RegisterScripted(const char* registry, const char* command, HandlerScript script) {
  // The creator keeps its own copy of the script and copies it into every handler it makes. State
  // meant to last from one command to the next must therefore sit behind a captured pointer, as
  // the calls counter does.
  VelTarvoCmdHdlrFactory::RegisterCommandHandler(
      registry, command, [script]() -> VelITarvoCmdHdlr* { return new ScriptedHandler(script); });
}

HandlerScript Answering(const std::string& command, std::atomic<int>* calls) {
  return [command, calls](VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
    if (calls) ++*calls;
    const std::string path =
        test_support::JoinPath(request->GetDumpDirectory().str(), command + "_Response.xml");
    std::ofstream(path) << "<response result=\"success\"/>";
    response->SetResponseFilePath(path.c_str());
    response->SetResponseFormat("XML");
    response->SetStateCode("StateSuccessful");
    return S_OK;
  };
}

HandlerScript AnsweringWithContent(const std::string& content, std::atomic<int>* calls) {
  return [content, calls](VelITarvoRequest_var&, VelITarvoResponse_var& response) {
    if (calls) ++*calls;
    response->SetResponseContent(content.c_str());
    response->SetResponseFormat("string");
    response->SetStateCode("StateSuccessful");
    return S_OK;
  };
}

bool Connector::Receive(std::string& message, int timeoutMs) {
  QorUnicodeString text;
  // On failure message stays as it was, which is why Exchange can return its still empty reply.
  if (FAILED(socket_.Read(text, timeoutMs))) return false;
  message = text.str();
  return true;
}

void ControllerTest::SetUp() {
  VelTarvoCmdHdlrFactory::ResetRegistries();
  portDir_ = temp_.File("ports");
  requestDir_ = temp_.File("requests");
  tempDir_ = temp_.File("qortemp");
  for (const std::string& dir : {portDir_, requestDir_, tempDir_}) {
    test_support::MakePrivateDirectory(dir);
  }
  qorTemp_ = std::make_unique<ScopedEnv>("QorTemp", tempDir_.c_str());
  context_ = new VelTarvoClientContextAdapter;
  context_->SetPortFileDirPath(portDir_.c_str());
}

void ControllerTest::TearDown() {
  // The controller was given context_, so it is stopped and deleted before the test's reference is
  // released.
  if (controller_) {
    EXPECT_TRUE(StopAndDestroy()) << "the controller did not end";
  }
  if (context_) context_->Release();
  context_ = nullptr;
  VelTarvoCmdHdlrFactory::ResetRegistries();
}

void ControllerTest::StartMainListener() {
  controller_ = new VelTarvoController("ControllerMainThread",
                                       static_cast<VelITarvoClientContext*>(context_), -1);
  ASSERT_TRUE(SUCCEEDED(controller_->Run(0)));
  ASSERT_TRUE(WaitUntil([&] { return PortInFile() > 0; })) << "no port file in " << portDir_;
}

bool ControllerTest::StopAndDestroy(std::chrono::milliseconds timeout) {
  VelTarvoController* controller = controller_;
  // Cleared before the stop begins, so TearDown does not stop the same controller again after a
  // test has called this itself.
  controller_ = nullptr;
  // Shared with the helper thread by value: after a timeout this function returns, and the
  // detached thread may still set the flag.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([controller, done] {
    controller->StopMainController(1);
    delete controller;
    done->store(true);
  });
  if (!WaitUntil([&] { return done->load(); }, timeout)) {
    stopper.detach();  // the test fails; the process cannot end this thread
    return false;
  }
  stopper.join();
  return true;
}

std::string ControllerTest::CommandRequest(const std::string& attributes, const std::string& body) {
  const std::string file = "command" + std::to_string(++documents_) + ".xml";
  std::ofstream(test_support::JoinPath(requestDir_, file))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><command " << attributes << ">" << body
      << "</command>";
  return "<request dirname=\"" + requestDir_ + "\" filename=\"" + file + "\"/>";
}

std::string ControllerTest::Exchange(const std::string& thinRequest) {
  Connector connector(PortFile());
  if (!connector.Open()) return "";
  return Exchange(connector, thinRequest);
}

std::string ControllerTest::Exchange(Connector& connector, const std::string& thinRequest) {
  std::string reply;
  if (connector.Send(thinRequest)) connector.Receive(reply);
  return reply;
}

int ControllerTest::PortInFile() const {
  std::ifstream in(PortFile());
  int port = 0;
  // A missing, empty or non-numeric file gives 0, which StartMainListener takes as not ready yet.
  return (in >> port) ? port : 0;
}

std::string ControllerTest::WorkingDirectory() const {
  return test_support::JoinPath(test_support::JoinPath(tempDir_, "TARVOREQUEST"),
                                "TARVOREQUEST_" + std::to_string(PortInFile()));
}

void FakeConnectionControllerTest::StartMainListener() {
  // Read before the controller exists: with two connections already made, Made() is 2, and the
  // main listener's becomes number 2, counted from 0.
  const std::size_t index = fakes_.Made();
  controller_ = new VelTarvoController("ControllerMainThread",
                                       static_cast<VelITarvoClientContext*>(context_), -1);
  ASSERT_TRUE(SUCCEEDED(controller_->Run(0)));
  main_ = fakes_.At(index);
  ASSERT_TRUE(main_) << "the listener made no connection";
  ASSERT_TRUE(main_->WaitForReads(1)) << "the listener never waited for a request";
}

std::string FakeConnectionControllerTest::Exchange(const std::string& thinRequest) {
  const std::size_t before = main_->Replies().size();
  // Noted before delivery, since the current client may change once the listener has the request.
  // With two earlier replies, the code waits for a third and reads replies[2]; one written to
  // another client counts as none.
  const int client = main_->CurrentClient();
  main_->Deliver(thinRequest);
  if (!main_->WaitForReplies(before + 1)) return "";
  const std::vector<Fake::Reply> replies = main_->Replies();
  const Fake::Reply& reply = replies[before];
  return reply.client == client && reply.delivered ? reply.text : "";
}

bool FakeConnectionControllerTest::DeliverAndAwaitNextRead(const std::string& message) {
  // Counted before delivery; a count taken afterwards could already include the next read, and the
  // wait would then expect one too many.
  const std::size_t reads = main_->ReadCount();
  main_->Deliver(message);
  return main_->WaitForReads(reads + 1);
}

}  // namespace controller_test
