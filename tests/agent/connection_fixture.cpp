// The connection tests' helpers.
#include "agent/connection_fixture.h"

namespace nettest {

VelITarvoConnection_var NewSocketConnection() {
  VelTarvoConnectionFactory* factory = VelTarvoConnectionFactory::GetConnectionFactory();
  VelITarvoConnection_var handle;
  if (factory == nullptr) return handle;
  VelITarvoConnection* created = nullptr;
  if (SUCCEEDED(factory->CreateConnectionObject("SOCKET", &created))) handle.Attach(created);
  // Gives back the count taken above whether or not the creation worked. The early return skips
  // this because there no instance was obtained.
  VelTarvoConnectionFactory::DeleteConnectionFactory();
  return handle;
}

BlockingCall::BlockingCall(VelITarvoConnection_var connection, std::function<HRESULT()> call)
    : connection_(std::move(connection)), thread_([this, call = std::move(call)]() {
        // The result goes in before the flag, so whoever sees Finished() return true reads the
        // call's own result.
        result_.store(call());
        done_.store(true);
      }) {}

BlockingCall::~BlockingCall() {
  // Closing has to come before the join, which would otherwise wait on a call that is still
  // blocked.
  if (!done_.load() && connection_) connection_->CloseConnection();
  thread_.join();
}

bool BlockingCall::Finished(int timeoutMs) {
  return WaitUntil([this]() { return done_.load(); }, std::chrono::milliseconds(timeoutMs));
}

}  // namespace nettest
