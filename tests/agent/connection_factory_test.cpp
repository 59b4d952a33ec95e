// The process-wide connection factory: counted instance and the kinds it makes.
#include "VelTarvoConnectionFactory.h"

#include <gtest/gtest.h>

#include "support/agent/fake_server_connection.h"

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

// A test's maker takes the place of the socket connection for kind "SOCKET" only, until it is
// taken out again; a maker that makes nothing is a failed creation.
TEST(ConnectionFactoryTest, AnInstalledMakerTakesThePlaceOfTheSocketConnection) {
  VelTarvoConnectionFactory* factory = VelTarvoConnectionFactory::GetConnectionFactory();
  ASSERT_NE(factory, nullptr);
  QorVar<test_support::FakeServerConnection> fake;
  fake.Attach(new test_support::FakeServerConnection(4321));
  struct Case {
    const char* name;
    bool makesOne;  // the maker hands out the fake; false: it makes nothing
    const char* kind;
    HRESULT result;
    bool isTheFake;
  };
  const Case cases[] = {
      {"socket kind", true, "SOCKET", S_OK, true},
      {"another kind", true, "PIPE", E_INVALIDARG, false},
      {"nothing made", false, "SOCKET", E_OUTOFMEMORY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelTarvoConnectionFactory::InstallConnectionMaker([&]() -> VelITarvoConnection* {
      if (!c.makesOne) return nullptr;
      fake->AddRef();  // the caller's reference
      return fake.ptr();
    });
    VelITarvoConnection* made = nullptr;
    EXPECT_EQ(factory->CreateConnectionObject(c.kind, &made), c.result);
    EXPECT_EQ(made == static_cast<VelITarvoConnection*>(fake.ptr()), c.isTheFake);
    if (made) made->Release();
  }

  VelTarvoConnectionFactory::InstallConnectionMaker({});
  VelITarvoConnection* made = nullptr;
  ASSERT_EQ(factory->CreateConnectionObject("SOCKET", &made), S_OK);
  EXPECT_NE(made, static_cast<VelITarvoConnection*>(fake.ptr()));
  EXPECT_EQ(made->GetPort(), 0);  // a socket connection, not connected yet
  made->Release();
  VelTarvoConnectionFactory::DeleteConnectionFactory();
}

}  // namespace
