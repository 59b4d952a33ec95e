// Components and their _var handles: reference counts, casts between interfaces, the null-handle
// error, and components made by class name.
#include "QorVar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "QorComponentRegistry.h"

namespace {

// Follows one small component, TestThing, through handles, casts and creation by name, checking
// its reference count on the way. The component answers for a reader and a writer interface but
// not for ITestMissing, which serves for the refusals. g_liveThings counts the objects that exist,
// and the fixture expects zero after each test, so a reference that is never given back fails the
// test that took it.
std::atomic<int> g_liveThings{0};

class ITestReader : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(ITestReader)
  virtual int Read() = 0;
};
class ITestWriter : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(ITestWriter)
  virtual void Write(int value) = 0;
};
class ITestMissing : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(ITestMissing)
};
QOR_DECLARE_VAR(ITestReader);
QOR_DECLARE_VAR(ITestWriter);
QOR_DECLARE_VAR(ITestMissing);

class TestThing : public QorBaseUnknown, public ITestReader, public ITestWriter {
 public:
  TestThing() { ++g_liveThings; }
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    // The listed interfaces are the ones the component answers for. ITestMissing is left out, so a
    // query for it is refused.
    return QorQueryInterface<TestThing, ITestReader, ITestWriter>(this, iid, out);
  }
  int Read() override { return value_; }
  void Write(int value) override { value_ = value; }
  // The count that one more reference would give, less one: for tests only.
  unsigned long Count() {
    // The count is only visible as the result of Release, so a reference is added and given back
    // at once.
    AddRef();
    return Release();
  }

 protected:
  // Protected, so outside code cannot delete the object directly and it goes away through Release.
  ~TestThing() override { --g_liveThings; }

 private:
  int value_ = 0;
};

QorIUnknown* MakeTestThing() {
  // The creation reference passes to the caller, which has to release it.
  return static_cast<ITestReader*>(new TestThing);
}
QorIUnknown* MakeNothing() {
  return nullptr;
}

class VarTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(g_liveThings.load(), 0) << "a component leaked"; }
};

TEST_F(VarTest, HandlesHoldOneReferenceEachAndReleaseOnDestruction) {
  auto* thing = new TestThing;  // creation reference
  {
    // Building a handle from a raw pointer adds a reference: 1 from creation plus 1 makes 2.
    ITestReader_var reader(thing);
    EXPECT_EQ(thing->Count(), 2u);
    ITestReader_var copy = reader;
    EXPECT_EQ(thing->Count(), 3u);
    // A move hands the reference over, so the count stays at 3 and the source becomes empty.
    ITestReader_var moved = std::move(copy);
    EXPECT_TRUE(!copy);
    EXPECT_EQ(thing->Count(), 3u);
    moved = nullptr;
    EXPECT_EQ(thing->Count(), 2u);
    ITestReader_var& alias = reader;
    reader = alias;  // self-assignment keeps the reference
    EXPECT_EQ(thing->Count(), 2u);
  }
  EXPECT_EQ(thing->Count(), 1u);
  // The usual hand-over: attach, release the creation reference, the handle is the only owner.
  ITestReader_var owner(thing);
  thing->Release();
  EXPECT_EQ(g_liveThings.load(), 1);
  owner.Clear();
  EXPECT_EQ(g_liveThings.load(), 0);
}

TEST_F(VarTest, AssignmentAcrossInterfacesCastsAndCounts) {
  ITestReader_var reader;
  // Attach takes over the creation reference without adding one, so the count stays at 1.
  reader.Attach(new TestThing);
  reader->AddRef();
  unsigned long before = reader->Release();
  EXPECT_EQ(before, 1u);

  ITestWriter_var writer = reader;  // cross-cast through the component
  ASSERT_FALSE(!writer);
  writer->Write(7);
  EXPECT_EQ(reader->Read(), 7);
  // The handle must point at the ITestWriter part of the same object, so the expected address is
  // found by casting down to TestThing and up again.
  EXPECT_TRUE(writer == static_cast<ITestWriter*>(dynamic_cast<TestThing*>(reader.ptr())));

  QorIUnknown_var unknown = writer;
  ITestReader_var back;
  back = unknown;
  EXPECT_EQ(back->Read(), 7);

  ITestMissing_var missing = reader;  // the component lacks the interface: empty, no reference
  EXPECT_TRUE(!missing);
  EXPECT_TRUE(missing == nullptr);

  // The static_cast is right only because this test made the object as a TestThing.
  auto* impl = static_cast<TestThing*>(reader->GetImpl(0));
  EXPECT_EQ(impl->Count(), 4u);  // reader, writer, unknown, back
  writer = nullptr;
  unknown.Clear();
  back.Clear();
  EXPECT_EQ(impl->Count(), 1u);
}

TEST_F(VarTest, QueryInterfaceAddsAReferenceOrRefuses) {
  ITestReader_var reader;
  reader.Attach(new TestThing);
  // A non-null start value proves that a refused query writes null to the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(reader->QueryInterface(ITestMissing::IID(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(reader->QueryInterface(ITestWriter::IID(), nullptr), E_INVALIDARG);
  ASSERT_EQ(reader->QueryInterface(QorIUnknown::IID(), &out), S_OK);
  ITestWriter_var writer;
  // The handle takes a reference of its own, so the one that QueryInterface added must still be
  // released on the next line.
  writer = static_cast<QorIUnknown*>(out);
  static_cast<QorIUnknown*>(out)->Release();
  EXPECT_FALSE(!writer);
}

TEST_F(VarTest, BaseUnknownAnswersOnlyQorIUnknown) {
  class Plain : public QorBaseUnknown {};
  QorIUnknown_var plain;
  plain.Attach(new Plain);
  void* out = nullptr;
  EXPECT_EQ(plain->QueryInterface(ITestReader::IID(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(plain->QueryInterface(QorIUnknown::IID(), &out), S_OK);
  // Creation and the query make 2 references, so this Release leaves 1, held by the handle.
  EXPECT_EQ(static_cast<QorIUnknown*>(out)->Release(), 1u);
}

TEST_F(VarTest, CallThroughEmptyHandleThrowsTheNullHandleError) {
  ITestReader_var empty;
  // The arrow operator throws before Read is reached, so no null pointer is used.
  EXPECT_THROW(empty->Read(), QorNullVarError);
  EXPECT_THROW(*empty, QorNullVarError);
  try {
    empty->Read();
    FAIL() << "no exception";
  } catch (const QorNullVarError& error) {
    EXPECT_NE(std::string(error.what()).find("ITestReader"), std::string::npos) << error.what();
  }
  EXPECT_THROW(ThrowErrorNullVar(nullptr), QorNullVarError);
}

TEST_F(VarTest, CountsStayExactAcrossThreads) {
  ITestReader_var shared;
  shared.Attach(new TestThing);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 2000; ++i) {
        // Each pass takes references through two handles and gives them back, 8000 passes over
        // four threads. A single lost update would leave a final count other than 1. The threads
        // only read the shared handle itself; what they change is the component's count.
        ITestWriter_var writer = shared;
        ITestReader_var reader = writer;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(static_cast<TestThing*>(shared->GetImpl(0))->Count(), 1u);
}

TEST_F(VarTest, InstantiateComponentByClassName) {
  QorRegisterComponentClass("TestThing", MakeTestThing);
  QorRegisterComponentClass("TestThing", MakeTestThing);  // registering twice is harmless
  QorRegisterComponentClass("TestNothing", MakeNothing);

  void* out = nullptr;
  ASSERT_EQ(QorInstantiateComponent("TestThing", ITestWriter::IID(), &out), S_OK);
  ITestWriter_var writer;
  // Attach, not assignment: the pointer already carries a reference, and assigning would add a
  // second that nobody releases.
  writer.Attach(static_cast<ITestWriter*>(out));  // the new object's one reference
  EXPECT_EQ(static_cast<TestThing*>(writer->GetImpl(0))->Count(), 1u);

  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(QorInstantiateComponent("NoSuchClass", ITestWriter::IID(), &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  // The factory does make an object here before the interface turns out to be missing. It has to
  // be released inside the call, or TearDown would report a leak.
  EXPECT_EQ(QorInstantiateComponent("TestThing", ITestMissing::IID(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A factory that returns null fails in the same way as an unknown class name.
  EXPECT_EQ(QorInstantiateComponent("TestNothing", ITestWriter::IID(), &out), E_FAIL);
  EXPECT_EQ(QorInstantiateComponent(nullptr, ITestWriter::IID(), &out), E_INVALIDARG);
  EXPECT_EQ(QorInstantiateComponent("TestThing", ITestWriter::IID(), nullptr), E_INVALIDARG);

  // The registrations would outlast this test. One call is enough although the name was registered
  // twice, as the failed lookup below shows.
  QorUnregisterComponentClass("TestThing");
  QorUnregisterComponentClass("TestNothing");
  EXPECT_EQ(QorInstantiateComponent("TestThing", ITestWriter::IID(), &out), E_FAIL);
}

}  // namespace
