/*
 * Plays the agent's side of a connection for one test. The constructor listens and publishes the
 * port, Serve starts a thread that accepts one client and runs the test's script, and the script
 * calls Read, Answer and Send on that client. Read follows a thin request to the command document
 * on disk, and Answer goes the other way, from a document on disk to the thin response. The
 * client's socket is shared between the two threads, so it is closed only after the script's
 * thread has been joined.
 */
#include "fake_listener.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "XmlReader.h"
#include "framework/scoped_temp_dir.h"
#include "support/loopback.h"
#include "support/os.h"
#include "support/wait.h"

namespace connect_test {
namespace {

constexpr auto kWait = test_support::kGenerousWait;

// A missing attribute and an empty one both give "".
std::string AttributeOf(const tarvo::connect::detail::XmlDocument& document,
                        const std::string& name) {
  for (const auto& [key, value] : document.attributes) {
    if (key == name) return value;
  }
  return "";
}

}  // namespace

std::string Received::Attribute(const std::string& name) const {
  tarvo::connect::detail::XmlDocument document;
  std::string error;
  if (!tarvo::connect::detail::ParseXmlDocument(commandText, document, error)) return "";
  return AttributeOf(document, name);
}

FakeListener::FakeListener(const std::string& dir) {
  listener_ = test_support::ListenOnLoopback(0, 4, &port_);
  if (listener_ < 0) {
    ADD_FAILURE() << "cannot listen";
    return;
  }
  // The port is written once the socket listens, so whoever finds the file can connect. FindAgent
  // refuses a port file without the line feed.
  ScopedTempDir::WriteAll(test_support::JoinPath(dir, "vutengine.port"),
                          std::to_string(port_) + "\n");
}

FakeListener::~FakeListener() {
  // The shutdown wakes a script that is blocked on the client. Closing has to wait for Join, or
  // the script could use a descriptor number already given to another file.
  if (client_ >= 0) test_support::ShutdownSocket(client_);
  Join();
  if (client_ >= 0) test_support::CloseSocket(client_);
  if (listener_ >= 0) test_support::CloseSocket(listener_);
}

void FakeListener::Serve(std::function<void(FakeListener&)> script) {
  // Call Join before another Serve: assigning to a thread that is still joinable ends the program.
  thread_ = std::thread([this, script = std::move(script)] {
    if (!test_support::WaitReadable(listener_, test_support::DeadlineIn(kWait))) return;
    client_ = test_support::AcceptClient(listener_);
    if (client_ >= 0) script(*this);
  });
}

void FakeListener::Join() {
  if (thread_.joinable()) thread_.join();
}

bool FakeListener::Read(Received& request) {
  request = Received();
  if (client_ < 0 ||
      !test_support::ReadFrame(client_, request.text, test_support::DeadlineIn(kWait))) {
    return false;
  }
  tarvo::connect::detail::XmlDocument document;
  std::string error;
  // A frame that does not parse still counts as read: text holds it and the other fields stay
  // empty.
  if (tarvo::connect::detail::ParseXmlDocument(request.text, document, error)) {
    request.dirname = AttributeOf(document, "dirname");
    request.filename = AttributeOf(document, "filename");
    request.portfilepath = AttributeOf(document, "portfilepath");
    request.commandText = ScopedTempDir::ReadAll(request.dirname + "/" + request.filename);
  }
  return true;
}

void FakeListener::Answer(const std::string& dir, const std::string& name,
                          const std::string& content) {
  const std::string path = dir + "/" + name;
  ScopedTempDir::WriteAll(path + ".part", content);
  std::error_code ignored;
  std::filesystem::rename(std::filesystem::u8path(path + ".part"), std::filesystem::u8path(path),
                          ignored);
  Send("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response dirname=\"" + dir + "\" filename=\"" +
       name + "\">SomeThing</response>");
}

void FakeListener::Send(const std::string& message, bool frame) {
  if (client_ >= 0) test_support::SendAll(client_, frame ? test_support::Frame(message) : message);
}

void FakeListener::CloseClient() {
  // The socket is shut down but stays open, so client_ remains valid until the destructor closes
  // it.
  if (client_ >= 0) test_support::ShutdownSocket(client_);
}

std::string Document(const std::string& attributes, const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response " + attributes +
         (children.empty() ? "/>" : ">" + children + "</response>");
}

}  // namespace connect_test
