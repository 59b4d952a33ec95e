#include "fake_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "XmlReader.h"
#include "framework/scoped_temp_dir.h"

namespace connect_test {
namespace {

constexpr int kWaitMs = 30000;

bool ReadExactly(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    ssize_t n = read(fd, out + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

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
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen";
    return;
  }
  port_ = ntohs(address.sin_port);
  ScopedTempDir::WriteAll(dir + "/vutengine.port", std::to_string(port_) + "\n");
}

FakeListener::~FakeListener() {
  if (client_ >= 0) shutdown(client_, SHUT_RDWR);
  Join();
  if (client_ >= 0) close(client_);
  if (listener_ >= 0) close(listener_);
}

void FakeListener::Serve(std::function<void(FakeListener&)> script) {
  thread_ = std::thread([this, script = std::move(script)] {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ >= 0) script(*this);
  });
}

void FakeListener::Join() {
  if (thread_.joinable()) thread_.join();
}

bool FakeListener::Read(Received& request) {
  unsigned char header[4];
  if (client_ < 0 || !ReadExactly(client_, reinterpret_cast<char*>(header), 4)) return false;
  std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                       (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  request = Received();
  request.text.assign(size, '\0');
  if (size > (1u << 20) || !ReadExactly(client_, request.text.data(), size)) return false;
  tarvo::connect::detail::XmlDocument document;
  std::string error;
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
  std::rename((path + ".part").c_str(), path.c_str());
  Send("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response dirname=\"" + dir + "\" filename=\"" +
       name + "\">SomeThing</response>");
}

void FakeListener::Send(const std::string& message, bool frame) {
  std::string bytes;
  if (frame) {
    const auto size = static_cast<std::uint32_t>(message.size());
    bytes = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
             static_cast<char>(size >> 8), static_cast<char>(size)};
  }
  bytes += message;
  std::size_t done = 0;
  while (client_ >= 0 && done < bytes.size()) {
    ssize_t n = send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void FakeListener::CloseClient() {
  if (client_ >= 0) shutdown(client_, SHUT_RDWR);
}

std::string Document(const std::string& attributes, const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response " + attributes +
         (children.empty() ? "/>" : ">" + children + "</response>");
}

}  // namespace connect_test
