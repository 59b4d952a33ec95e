// The client context: defaults, every operation, copies that share nothing with their original,
// use from several threads, and the transient login value kept out of traces.
#include "VelTarvoClientContextAdapter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VelTarvoClientTrace.h"

namespace {

VelITarvoClientContext_var MakeContext() {
  VelITarvoClientContext_var context;
  context.Attach(new VelTarvoClientContextAdapter);
  return context;
}

// Copies through the concrete class, because the copy constructor is not part of the interface.
// The original must hold a VelTarvoClientContextAdapter: for another type the cast gives null, and
// the next step dereferences it.
VelITarvoClientContext_var CopyOf(VelITarvoClientContext_var& original) {
  auto* impl = dynamic_cast<VelTarvoClientContextAdapter*>(original.ptr());
  VelITarvoClientContext_var copy;
  copy.Attach(new VelTarvoClientContextAdapter(*impl));
  return copy;
}

// One text value of the context: how to set it and how to read it back.
struct TextField {
  const char* name;
  std::function<void(VelITarvoClientContext&, const QorUnicodeString&)> set;
  std::function<QorUnicodeString(VelITarvoClientContext&)> get;
};

// Reads the three values with one call, in the order TransientField counts them: 0 is the login
// value, 1 the passport URL, 2 the tenant.
std::array<QorUnicodeString, 3> TransientInfo(VelITarvoClientContext& context) {
  std::array<QorUnicodeString, 3> values;
  context.GetRUVTransInfo(values[0], values[1], values[2]);
  return values;
}

// One of the three transient login values, through the operations that handle all three.
TextField TransientField(const char* name, std::size_t index) {
  return {name,
          [index](VelITarvoClientContext& c, const QorUnicodeString& value) {
            // The setter takes all three values together, so the other two are read first and
            // written back unchanged. These are two separate calls, which makes this field fit for
            // single-threaded tests: a write from another thread in between would be lost.
            std::array<QorUnicodeString, 3> values = TransientInfo(c);
            values[index] = value;
            c.SetRUVTransInfo(values[0], values[1], values[2]);
          },
          [index](VelITarvoClientContext& c) { return TransientInfo(c)[index]; }};
}

// One row for each text value, so that the tests can loop over them; a new value joins those loops
// once it has a row here. The directory for the secondary thread has no row and is covered by a
// test of its own.
std::vector<TextField> TextFields() {
  using C = VelITarvoClientContext;
  using S = const QorUnicodeString&;
  // SetPortRange takes both ends at once, so the PortRangeMin and PortRangeMax rows read the other
  // end and pass it back. The tests depend on this: setting the maximum must not wipe the minimum
  // set one row earlier.
  return {
      {"PortFileDirPath", [](C& c, S v) { c.SetPortFileDirPath(v); },
       [](C& c) { return c.GetPortFileDirPath(); }},
      {"PortRangeMin", [](C& c, S v) { c.SetPortRange(v, c.GetPortRangeMax()); },
       [](C& c) { return c.GetPortRangeMin(); }},
      {"PortRangeMax", [](C& c, S v) { c.SetPortRange(c.GetPortRangeMin(), v); },
       [](C& c) { return c.GetPortRangeMax(); }},
      {"ShmKeyForFCS", [](C& c, S v) { c.SetShmKeyForFCS(v); },
       [](C& c) { return c.GetShmKeyForFCS(); }},
      {"ShmKeyForMCS", [](C& c, S v) { c.SetShmKeyForMCS(v); },
       [](C& c) { return c.GetShmKeyForMCS(); }},
      {"CommandRegistry", [](C& c, S v) { c.SetCommandRegistry(v); },
       [](C& c) { return c.GetClientCmdRegistry(); }},
      {"IntegrationName", [](C& c, S v) { c.SetIntegrationName(v); },
       [](C& c) { return c.GetIntegrationName(); }},
      {"IID", [](C& c, S v) { c.SetIID(v); }, [](C& c) { return c.GetIID(); }},
      {"SecurityContextName", [](C& c, S v) { c.SetSecurityContextName(v); },
       [](C& c) { return c.GetSecurityContextName(); }},
      TransientField("CasTransient", 0),
      TransientField("PassportUrl", 1),
      TransientField("Tenant", 2),
  };
}

TEST(ClientContext, StartsEmptyAndNotSecondary) {
  VelITarvoClientContext_var context = MakeContext();
  for (const TextField& field : TextFields()) {
    EXPECT_TRUE(field.get(*context).IsEmpty()) << field.name;
  }
  EXPECT_EQ(context->IsRUVSecondaryMode(), 0);
}

TEST(ClientContext, EveryValueKeepsItsOwnPlace) {
  VelITarvoClientContext_var context = MakeContext();
  const std::vector<TextField> fields = TextFields();
  // All values are written before the first is read. If two of them shared a place, the later
  // write would show up under the earlier name.
  for (const TextField& field : fields) field.set(*context, std::string("value of ") + field.name);
  for (const TextField& field : fields) {
    EXPECT_EQ(field.get(*context), QorUnicodeString(std::string("value of ") + field.name))
        << field.name;
  }
  // The mode is a flag, not a number: 7 goes in and 1 comes back.
  context->SetRUVSecondaryMode(7);
  EXPECT_EQ(context->IsRUVSecondaryMode(), 1);
  context->SetRUVSecondaryMode(0);
  EXPECT_EQ(context->IsRUVSecondaryMode(), 0);
}

TEST(ClientContext, SecondaryListenerDirectoryIsUsedOnlyWhenAskedFor) {
  VelITarvoClientContext_var context = MakeContext();
  context->SetPortFileDirPath("/run/main");
  context->SetPortFileDirPathForSecThread("/run/secondary");
  EXPECT_EQ(context->GetPortFileDirPath(), "/run/main");
  // Until this call the secondary directory is merely remembered; the call makes it the one that
  // GetPortFileDirPath returns.
  context->UpdatePortFileDirPathForSecThread();
  EXPECT_EQ(context->GetPortFileDirPath(), "/run/secondary");
}

TEST(ClientContext, CopySharesNothingWithItsOriginal) {
  VelITarvoClientContext_var original = MakeContext();
  const std::vector<TextField> fields = TextFields();
  for (const TextField& field : fields) field.set(*original, std::string("old ") + field.name);
  original->SetRUVSecondaryMode(1);

  VelITarvoClientContext_var copy = CopyOf(original);
  for (const TextField& field : fields) {
    EXPECT_EQ(field.get(*copy), QorUnicodeString(std::string("old ") + field.name)) << field.name;
  }
  EXPECT_EQ(copy->IsRUVSecondaryMode(), 1);

  // Changing the copy after its values were checked shows whether any storage is shared: a shared
  // string would turn the original's "old" text into "new".
  for (const TextField& field : fields) field.set(*copy, std::string("new ") + field.name);
  copy->SetRUVSecondaryMode(0);
  for (const TextField& field : fields) {
    EXPECT_EQ(field.get(*original), QorUnicodeString(std::string("old ") + field.name))
        << field.name;
  }
  EXPECT_EQ(original->IsRUVSecondaryMode(), 1);

  // This drops the one reference the test holds on the original, so a copy that still pointed into
  // it would now read freed memory.
  original.Clear();  // the copy outlives its original
  EXPECT_EQ(copy->GetIID(), "new IID");
}

TEST(ClientContext, AnswersItsInterfaces) {
  VelITarvoClientContext_var context = MakeContext();
  QorIUnknown_var unknown(context);
  ASSERT_TRUE(unknown);
  VelITarvoClientContext_var again(unknown);
  // Going to QorIUnknown and back must end at the same pointer, which shows that both conversions
  // were answered by the one object.
  EXPECT_EQ(again.ptr(), context.ptr());
}

TEST(ClientContext, OperationsFromSeveralThreadsStandAlone) {
  VelITarvoClientContext_var context = MakeContext();
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // A thread puts the same text into all three transient values, so any mix of texts in a
      // later read means that two writes were interleaved.
      const QorUnicodeString mine = std::string("thread-") + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        context->SetRUVTransInfo(mine, mine, mine);
        QorUnicodeString cas, passport, tenant;
        context->GetRUVTransInfo(cas, passport, tenant);
        // The text may well be another thread's: thread 0 can read "thread-1" three times and that
        // is correct. What must not happen is "thread-0" beside "thread-1" in one read.
        if (cas != passport || passport != tenant) torn = true;  // one operation, one state
        context->SetIntegrationName(mine);
        // The values read from here on are not compared, since another thread may have replaced
        // them a moment ago. The calls are there to overlap with the writes.
        context->GetIntegrationName();
        context->SetPortFileDirPathForSecThread(mine);
        context->UpdatePortFileDirPathForSecThread();
        context->GetPortFileDirPath();
      }
    });
  }
  // A fifth thread copies the context while the other four change it, so the copy constructor is
  // exercised against a moving source too.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) CopyOf(context)->GetIntegrationName();
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(torn);
}

TEST(ClientContext, TransientValueNeverReachesATrace) {
  static VelTarvoClientTrace channel("ContextTest", "ContextTest", "STDOUT", 1024, 0);
  VelITarvoClientContext_var context = MakeContext();
  context->SetRUVTransInfo("TGT-4711-secret", "https://passport", "acme");
  VelTarvoTraceCapture capture("ContextTest");
  VelTarvoClientTraceStep step(channel, "S");
  QorUnicodeString cas, passport, tenant;
  context->GetRUVTransInfo(cas, passport, tenant);
  // Nothing in this statement asks for masking, yet the login value must come out as ***. The
  // tenant took the same way through the context and still prints in clear, so masking is not
  // simply applied to all that the call returns.
  step << " transient " << cas << " tenant " << tenant;
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"S: transient *** tenant acme"}));
}

}  // namespace
