// The command-handler factory: registries by name, the per-thread choice of registry, handler
// creation (creators that fail are contained), the shared instance, and the handler base.
#include "VelTarvoCmdHdlrFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QorComponentRegistry.h"
#include "QorThreads.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoCmdHdlrBase.h"

namespace {

// A handler that says which registry made it.
class TaggedHandler : public VelTarvoCmdHdlrBase {
 public:
  explicit TaggedHandler(std::string tag) : tag_(std::move(tag)) {}
  HRESULT ExecuteCommand() override { return S_OK; }
  const std::string& tag() const { return tag_; }
  // The base's members, for the setter test.
  VelITarvoClientContext_var& context() { return _spiClientContext; }
  VelITarvoRequest_var& request() { return _spiRequest; }
  VelITarvoResponse_var& response() { return _spiResponse; }
  const QorUnicodeString& commandName() const { return _commandName; }

 private:
  std::string tag_;
};

VelTarvoCmdHdlrFactory::Creator Tagged(const std::string& tag) {
  // The tag is captured by value because the creator stays in the registry long after this
  // function has returned. A new handler is made for each call, and its first reference goes to
  // the caller.
  return [tag]() -> VelITarvoCmdHdlr* { return new TaggedHandler(tag); };
}

// Creates the handler for command on the calling thread; "" when there is none.
std::string CreatedTag(const char* command) {
  VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  VelITarvoCmdHdlr* raw = nullptr;
  HRESULT hr = factory->CreateCmdHdlrObject(command, &raw);
  // The factory is given back before the result is examined, so both the failing and the
  // successful way out leave the calls paired.
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
  // A failed creation must also leave the pointer null. If it does not, this returns a text that
  // matches no expected tag and the calling test fails.
  if (FAILED(hr)) return raw == nullptr ? "" : "failed but returned a handler";
  VelITarvoCmdHdlr_var handler;
  // The variable takes over the handler's reference and frees it on return. The tag is copied into
  // the result before that happens.
  handler.Attach(raw);
  auto* tagged = dynamic_cast<TaggedHandler*>(raw);
  return tagged ? tagged->tag() : "untagged";
}

class CmdHdlrFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registries are shared by the whole process, so handlers from an earlier test are dropped
    // first. The choice of registry belongs to the thread, and an earlier test on this thread may
    // have left another one chosen, so the default is chosen again.
    VelTarvoCmdHdlrFactory::ResetRegistries();
    ASSERT_EQ(
        VelTarvoCmdHdlrFactory::InitializeCommandRegistry(VelTarvoCmdHdlrFactory::kDefaultRegistry),
        S_OK);
  }
  void TearDown() override { VelTarvoCmdHdlrFactory::ResetRegistries(); }
};

TEST_F(CmdHdlrFactoryTest, StandardRegistriesExistAndStartEmpty) {
  for (const char* name :
       {"VelTarvoClientRegistry", "VelTarvoWLNClientRegistry", "MorvTarvoClientRegistry"}) {
    ASSERT_EQ(VelTarvoCmdHdlrFactory::InitializeCommandRegistry(name), S_OK) << name;
    EXPECT_EQ(VelTarvoCmdHdlrFactory::GetThreadRegistry(), name);
    EXPECT_EQ(CreatedTag("login"), "") << name;
  }
}

TEST_F(CmdHdlrFactoryTest, UnknownRegistryFailsAndKeepsTheThreadsChoice) {
  // Starts from a registry other than the default. If a failed choice fell back to the default,
  // the last check would notice; starting from the default would hide it.
  ASSERT_EQ(VelTarvoCmdHdlrFactory::InitializeCommandRegistry("VelTarvoWLNClientRegistry"), S_OK);
  EXPECT_TRUE(FAILED(VelTarvoCmdHdlrFactory::InitializeCommandRegistry("NoSuchRegistry")));
  EXPECT_TRUE(FAILED(VelTarvoCmdHdlrFactory::InitializeCommandRegistry("")));
  EXPECT_TRUE(FAILED(
      VelTarvoCmdHdlrFactory::InitializeCommandRegistry("velTarvoClientRegistry")));  // exact
  EXPECT_EQ(VelTarvoCmdHdlrFactory::GetThreadRegistry(), "VelTarvoWLNClientRegistry");
}

TEST_F(CmdHdlrFactoryTest, LookupNamesTheHandlerOfTheThreadsRegistry) {
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "login", Tagged("d"));
  VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  QorUnicodeString name = "stale";
  // The looked-up name is made of the thread's registry, two colons and the command. If that
  // registry has no such handler, the output is emptied rather than left as it was.
  factory->LookupCommandName("login", name, 0);
  EXPECT_EQ(name, "VelTarvoClientRegistry::login");
  factory->LookupCommandName("logout", name, 0);
  EXPECT_TRUE(name.IsEmpty());
  ASSERT_EQ(VelTarvoCmdHdlrFactory::InitializeCommandRegistry("MorvTarvoClientRegistry"), S_OK);
  // The same command as at first, but this thread now uses a registry without it; the handler in
  // the default registry must not be found from here.
  factory->LookupCommandName("login", name, 0);
  EXPECT_TRUE(name.IsEmpty());
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
}

TEST_F(CmdHdlrFactoryTest, RegisteringAgainReplacesAndNewRegistriesCanBeChosen) {
  // No registry of this name exists yet, so registering a handler creates it. The second
  // registration of the same command takes the place of the first.
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("Custom", "login", Tagged("first"));
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("Custom", "login", Tagged("second"));
  ASSERT_EQ(VelTarvoCmdHdlrFactory::InitializeCommandRegistry("Custom"), S_OK);
  EXPECT_EQ(CreatedTag("login"), "second");
  VelTarvoCmdHdlrFactory::RegisterRegistry("Empty");
  EXPECT_EQ(VelTarvoCmdHdlrFactory::InitializeCommandRegistry("Empty"), S_OK);
  EXPECT_EQ(CreatedTag("login"), "");
}

TEST_F(CmdHdlrFactoryTest, ThreadsWithDifferentRegistriesGetTheirOwnHandlers) {
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "login",
                                                 Tagged("default"));
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoWLNClientRegistry", "login",
                                                 Tagged("wln"));
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  // Runs on both threads. Failures are added up in wrong and checked after the joins, on the
  // test's own thread.
  auto run = [&](const char* registry, const char* expected) {
    if (FAILED(VelTarvoCmdHdlrFactory::InitializeCommandRegistry(registry))) ++wrong;
    // Counted even when the choice failed, so the other thread is not kept waiting. The spin that
    // follows has a limit as well, so a thread that never arrives cannot hang the test.
    ++ready;
    // Both threads have chosen before either creates: the choices overlap in time.
    for (int spins = 0; ready.load() < 2 && spins < 10'000'000; ++spins) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      // Both registries know "login", so a choice that leaked from one thread to the other would
      // give a valid handler with the wrong tag, not an error.
      if (CreatedTag("login") != expected) ++wrong;
    }
  };
  std::thread a(run, "VelTarvoClientRegistry", "default");
  std::thread b(run, "VelTarvoWLNClientRegistry", "wln");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CmdHdlrFactoryTest, ThreadThatNeverChoseUsesTheDefault) {
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "login",
                                                 Tagged("default"));
  // The test's thread moves to a registry without "login". If a new thread took over this choice,
  // it would get an empty tag.
  ASSERT_EQ(VelTarvoCmdHdlrFactory::InitializeCommandRegistry("MorvTarvoClientRegistry"), S_OK);
  std::string tag;
  QorUnicodeString registry;
  std::thread fresh([&] {
    registry = VelTarvoCmdHdlrFactory::GetThreadRegistry();
    tag = CreatedTag("login");
  });
  fresh.join();
  EXPECT_EQ(registry, "VelTarvoClientRegistry");
  EXPECT_EQ(tag, "default");
}

// A body that notes the registry it starts with and the handler it gets, then may choose another.
class RegistryProbe : public QorThreads {
 public:
  explicit RegistryProbe(const char* choose) : QorThreads("RegistryProbe"), choose_(choose) {}
  // Joins here and not in the base class: Begin uses members of this class, and they are already
  // gone when the base destructor runs.
  ~RegistryProbe() override { JoinFromDestructor(); }
  int Begin(void*) override {
    // What the worker starts with is noted before anything is chosen, since a choice made first
    // would hide what the previous body left behind.
    startRegistry = VelTarvoCmdHdlrFactory::GetThreadRegistry().str();
    startTag = CreatedTag("login");
    threadId = GetCurrentThreadId();
    if (choose_ != nullptr && FAILED(VelTarvoCmdHdlrFactory::InitializeCommandRegistry(choose_))) {
      return 1;
    }
    return 0;
  }
  // Written by the worker and read by the test after Join, so they need no lock.
  std::string startRegistry, startTag;
  unsigned long threadId = 0;

 private:
  // Just the pointer is kept, so the text must outlive the probe; the test passes literals. Null
  // means that the body makes no choice.
  const char* choose_;
};

TEST_F(CmdHdlrFactoryTest, NextBodyOnAReusedWorkerStartsWithTheDefault) {
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "login",
                                                 Tagged("default"));
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoWLNClientRegistry", "login",
                                                 Tagged("wln"));
  // Sequential bodies usually land on the same idle worker; try until one pair did.
  bool reused = false;
  // The default is checked on each attempt, but the check says something about reuse just when
  // both bodies ran on the same thread. The loop therefore repeats until the thread ids match, at
  // most 20 times.
  for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
    RegistryProbe chooser("VelTarvoWLNClientRegistry"), next(nullptr);
    ASSERT_EQ(chooser.Run(0), S_OK);
    ASSERT_EQ(chooser.Join(), S_OK);
    // Code 0 shows that the choice was made. Had it failed, the next body would find the default
    // for the wrong reason.
    ASSERT_EQ(chooser.GetThreadReturnCode(), 0);
    // Give the worker a moment to go back to the pool.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(next.Run(0), S_OK);
    ASSERT_EQ(next.Join(), S_OK);
    EXPECT_EQ(next.startRegistry, "VelTarvoClientRegistry");
    EXPECT_EQ(next.startTag, "default") << "a request inherited the previous request's registry";
    reused = next.threadId == chooser.threadId;
  }
  EXPECT_TRUE(reused) << "no body ever ran on a reused worker";
}

TEST_F(CmdHdlrFactoryTest, FailingCreatorsAreContained) {
  VelTarvoCmdHdlrFactory::RegisterCommandHandler(
      "VelTarvoClientRegistry", "throws",
      []() -> VelITarvoCmdHdlr* { throw std::runtime_error("no handler today"); });
  // An int is not a std::exception, so a handler for that type alone would let this one escape
  // from the factory.
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "throwsInt",
                                                 []() -> VelITarvoCmdHdlr* { throw 42; });
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "null",
                                                 []() -> VelITarvoCmdHdlr* { return nullptr; });
  VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  for (const char* command : {"throws", "throwsInt", "null", "unknown"}) {
    // A junk address instead of null, so the check for null proves that the failing call wrote to
    // the output.
    VelITarvoCmdHdlr* handler = reinterpret_cast<VelITarvoCmdHdlr*>(0x1);  // overwritten
    EXPECT_EQ(factory->CreateCmdHdlrObject(command, &handler), E_FAIL) << command;
    EXPECT_EQ(handler, nullptr) << command;
  }
  // The creator for "throws" would lead to E_FAIL, as in the loop. E_INVALIDARG therefore shows
  // that the missing output pointer was reported in its own right.
  EXPECT_EQ(factory->CreateCmdHdlrObject("throws", nullptr), E_INVALIDARG);
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
}

TEST_F(CmdHdlrFactoryTest, InstanceIsSharedAndOutlivesItsReleases) {
  VelTarvoCmdHdlrFactory* first = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  VelTarvoCmdHdlrFactory* second = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  EXPECT_EQ(first, second);
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();  // one too many: harmless
  VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "login", Tagged("d"));
  VelITarvoCmdHdlr* raw = nullptr;
  // The pointer obtained at the start is used after all the releases, so the factory must still
  // exist and still take part in new registrations.
  ASSERT_EQ(first->CreateCmdHdlrObject("login", &raw), S_OK);
  VelITarvoCmdHdlr_var handler;
  handler.Attach(raw);
  EXPECT_EQ(handler->ExecuteCommand(), S_OK);
}

TEST_F(CmdHdlrFactoryTest, RegistrationWhileOtherThreadsCreate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> creators;
  for (int t = 0; t < 3; ++t) {
    creators.emplace_back([&stop] {
      // The results are ignored: before the first registration there is no handler, and later the
      // tag can be that of any round. The limit of 100000 ends the loop even if stop is never set.
      for (int i = 0; i < 100000 && !stop.load(); ++i) CreatedTag("cmd");
    });
  }
  for (int i = 0; i < 300; ++i) {
    // Each round replaces a creator that another thread may be calling at that moment, so a call
    // in progress must not lose the creator it is running.
    VelTarvoCmdHdlrFactory::RegisterCommandHandler("VelTarvoClientRegistry", "cmd",
                                                   Tagged(std::to_string(i)));
  }
  stop.store(true);
  for (std::thread& creator : creators) creator.join();
  // The last round used i = 299, so once all threads have finished that creator must be the one in
  // place.
  EXPECT_EQ(CreatedTag("cmd"), "299");
}

TEST(CmdHdlrBase, SettersKeepWhatTheyAreGiven) {
  VelITarvoCmdHdlr_var handler;
  // A second, non-owning pointer to the handler, kept to reach the accessors that the interface
  // lacks. It is valid as long as handler holds the object.
  auto* impl = new TaggedHandler("t");
  handler.Attach(impl);
  VelITarvoClientContext_var context;
  context.Attach(new VelTarvoClientContextAdapter);
  VelITarvoRequest_var request;
  VelITarvoResponse_var response;
  void* out = nullptr;
  // The component comes back as an untyped pointer that carries a reference. The cast below must
  // name the very interface asked for here, and Attach takes the reference over before out is used
  // again for the response.
  ASSERT_EQ(QorInstantiateComponent("VelTarvoRequest", IID_VelITarvoRequest, &out), S_OK);
  request.Attach(static_cast<VelITarvoRequest*>(out));
  ASSERT_EQ(QorInstantiateComponent("VelTarvoResponse", IID_VelITarvoResponse, &out), S_OK);
  response.Attach(static_cast<VelITarvoResponse*>(out));

  handler->SetClientContext(context);
  handler->SetRequest(request);
  handler->SetResponse(response);
  handler->SetCommandName("checkoutEx");
  // Comparing pointers shows that the handler keeps the objects it was given and not copies of
  // them.
  EXPECT_EQ(impl->context().ptr(), context.ptr());
  EXPECT_EQ(impl->request().ptr(), request.ptr());
  EXPECT_EQ(impl->response().ptr(), response.ptr());
  EXPECT_EQ(impl->commandName(), "checkoutEx");
  EXPECT_EQ(handler->Initialize(), S_OK);
  EXPECT_TRUE(FAILED(handler->ExecuteAsynchronousCommand()));  // unless a handler has one
  // The handler must be reachable from its QorIUnknown too, and the way back must lead to the same
  // object.
  QorIUnknown_var unknown(handler);
  VelITarvoCmdHdlr_var again(unknown);
  EXPECT_EQ(again.ptr(), handler.ptr());
}

}  // namespace
