// The process-wide connection factory: counted instance and the kinds it makes.
#include "VelTarvoConnectionFactory.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionFactoryTest, OneCountedInstance) {
  VelTarvoConnectionFactory* first = VelTarvoConnectionFactory::GetConnectionFactory();
  VelTarvoConnectionFactory* second = VelTarvoConnectionFactory::GetConnectionFactory();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  VelTarvoConnectionFactory::DeleteConnectionFactory();
  // Still held once: still usable.
  VelITarvoConnection* connection = nullptr;
  ASSERT_EQ(first->CreateConnectionObject("SOCKET", &connection), S_OK);
  connection->Release();
  VelTarvoConnectionFactory::DeleteConnectionFactory();
  VelTarvoConnectionFactory::DeleteConnectionFactory();  // one too many: harmless

  VelTarvoConnectionFactory* again = VelTarvoConnectionFactory::GetConnectionFactory();
  ASSERT_NE(again, nullptr);
  VelTarvoConnectionFactory::DeleteConnectionFactory();
}

TEST(ConnectionFactoryTest, MakesSocketConnectionsOnly) {
  VelTarvoConnectionFactory* factory = VelTarvoConnectionFactory::GetConnectionFactory();
  ASSERT_NE(factory, nullptr);
  VelITarvoConnection* connection = nullptr;
  ASSERT_EQ(factory->CreateConnectionObject("SOCKET", &connection), S_OK);
  ASSERT_NE(connection, nullptr);
  {
    VelITarvoConnection_var handle = connection;  // takes a reference of its own
    connection->Release();                        // the creation reference
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_EQ(handle->GetPort(), 0);
    VelITarvoConnection_var asked;
    void* out = nullptr;
    ASSERT_EQ(handle->QueryInterface(VelITarvoConnection::IID(), &out), S_OK);
    asked.Attach(static_cast<VelITarvoConnection*>(out));
    EXPECT_EQ(asked.ptr(), handle.ptr());
  }
  for (const char* kind : {"socket", "PIPE", "", "SOCKET "}) {
    connection = reinterpret_cast<VelITarvoConnection*>(0x1);
    EXPECT_EQ(factory->CreateConnectionObject(kind, &connection), E_INVALIDARG) << kind;
    EXPECT_EQ(connection, nullptr) << kind;
  }
  EXPECT_EQ(factory->CreateConnectionObject("SOCKET", nullptr), E_INVALIDARG);
  VelTarvoConnectionFactory::DeleteConnectionFactory();
}

}  // namespace
