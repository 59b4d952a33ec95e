// Shared set-up of the listener controller's tests.
#include "library/controller_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "VelTarvoCmdHdlrBase.h"
#include "VelTarvoCmdHdlrFactory.h"

namespace controller_test {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

bool Gate::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return opened_.wait_for(lock, timeout, [this] { return open_; });
}

namespace {

class ScriptedHandler : public VelTarvoCmdHdlrBase {
 public:
  explicit ScriptedHandler(HandlerScript script) : script_(std::move(script)) {}
  HRESULT ExecuteCommand() override { return script_(_spiRequest, _spiResponse); }

 private:
  HandlerScript script_;
};

}  // namespace

void RegisterScripted(const char* registry, const char* command, HandlerScript script) {
  VelTarvoCmdHdlrFactory::RegisterCommandHandler(
      registry, command, [script]() -> VelITarvoCmdHdlr* { return new ScriptedHandler(script); });
}

HandlerScript Answering(const std::string& command, std::atomic<int>* calls) {
  return [command, calls](VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
    if (calls) ++*calls;
    const std::string path = request->GetDumpDirectory().str() + "/" + command + "_Response.xml";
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
  if (FAILED(socket_.Read(text, timeoutMs))) return false;
  message = text.str();
  return true;
}

bool HangingUpClient::Connect(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool HangingUpClient::Send(const std::string& message) {
  const uint32_t length = htonl(static_cast<uint32_t>(message.size()));
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += message;
  return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(frame.size());
}

void HangingUpClient::HangUp() {
  if (fd_ < 0) return;
  linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd_);
  fd_ = -1;
}

void ControllerTest::SetUp() {
  VelTarvoCmdHdlrFactory::ResetRegistries();
  portDir_ = temp_.File("ports");
  requestDir_ = temp_.File("requests");
  tempDir_ = temp_.File("qortemp");
  for (const std::string& dir : {portDir_, requestDir_, tempDir_}) ::mkdir(dir.c_str(), 0700);
  qorTemp_ = std::make_unique<ScopedEnv>("QorTemp", tempDir_.c_str());
  context_ = new VelTarvoClientContextAdapter;
  context_->SetPortFileDirPath(portDir_.c_str());
}

void ControllerTest::TearDown() {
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
  ASSERT_TRUE(WaitFor([&] { return PortInFile() > 0; })) << "no port file in " << portDir_;
}

bool ControllerTest::StopAndDestroy(std::chrono::milliseconds timeout) {
  VelTarvoController* controller = controller_;
  controller_ = nullptr;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([controller, done] {
    controller->StopMainController(1);
    delete controller;
    done->store(true);
  });
  if (!WaitFor([&] { return done->load(); }, timeout)) {
    stopper.detach();  // the test fails; the process cannot end this thread
    return false;
  }
  stopper.join();
  return true;
}

std::string ControllerTest::CommandRequest(const std::string& attributes, const std::string& body) {
  const std::string file = "command" + std::to_string(++documents_) + ".xml";
  std::ofstream(requestDir_ + "/" + file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><command "
                                          << attributes << ">" << body << "</command>";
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
  return (in >> port) ? port : 0;
}

std::string ControllerTest::WorkingDirectory() const {
  return tempDir_ + "/TARVOREQUEST/TARVOREQUEST_" + std::to_string(PortInFile());
}

}  // namespace controller_test
