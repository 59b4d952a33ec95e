// Streams of requests against a real tarvo-agent: many connect/disconnect cycles with several
// requests in flight whose replies come in any order, and sixteen connectors that each get a
// secondary listener of their own while the main listener serves a stream from another one.
// Nothing is lost, nothing is crossed, and nothing is left behind.
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TarvoClient.h"
#include "TarvoThinMessages.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

// Launches queue at the main listener, which checks each new listener for a second.
constexpr auto kLongWait = std::chrono::seconds(120);

class RequestStreamTest : public HostileAgentTest {
 protected:
  // A request whose reply document carries its tag: "echo" answers with the document's
  // attributes; every third one first sleeps a little, so that replies overtake each other.
  e2e::Request TaggedRequest(const std::string& tag, int index) {
    if (index % 3 == 0) return NewRequest("sleep", {{"ms", std::to_string(index % 7)}});
    return NewRequest("echo", {{"tag", tag}});
  }
  static bool RepliedAsItsOwn(const e2e::Request& request, const std::string& tag, int index,
                              const TarvoThinResponse& reply) {
    if (reply.dirname != request.dir) return false;
    std::map<std::string, std::string> document = e2e::ReplyDocument(reply);
    if (document["result"] != "success") return false;
    return index % 3 == 0 || document["tag"] == tag;
  }
};

TEST_F(RequestStreamTest, TwoHundredCyclesOfTenRequestsEachGetExactlyTheirOwnReplies) {
  constexpr int kCycles = 200;
  constexpr int kPerCycle = 10;
  const ProcessCounts baseline = Baseline();
  int answered = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    TarvoClient client(agent_->portFile());
    std::string error;
    ASSERT_TRUE(client.Open(kWait, error)) << "cycle " << cycle << ": " << error;
    std::map<std::string, std::pair<e2e::Request, int>> outstanding;  // by request directory
    std::map<std::string, std::string> tags;
    for (int i = 0; i < kPerCycle; ++i) {
      const int index = cycle * kPerCycle + i;
      const std::string tag = "t" + std::to_string(index);
      e2e::Request request = TaggedRequest(tag, index);
      ASSERT_TRUE(client.Send(request.thin, error)) << error;
      tags[request.dir] = tag;
      outstanding.emplace(request.dir, std::make_pair(request, index));
    }
    std::set<std::string> seen;
    for (int i = 0; i < kPerCycle; ++i) {
      TarvoThinResponse reply;
      ASSERT_TRUE(client.WaitForAny(kWait, reply, error)) << "cycle " << cycle << ": " << error;
      auto found = outstanding.find(reply.dirname);
      ASSERT_NE(found, outstanding.end()) << "a reply for no request of this cycle: " << reply.text;
      EXPECT_TRUE(seen.insert(reply.dirname).second) << "a second reply: " << reply.text;
      EXPECT_TRUE(
          RepliedAsItsOwn(found->second.first, tags[reply.dirname], found->second.second, reply))
          << reply.text;
      ++answered;
    }
    // A last request on the same connection: a duplicate reply of the cycle would come first.
    e2e::Request sentinel = NewRequest("ping");
    ASSERT_TRUE(client.Send(sentinel.thin, error)) << error;
    TarvoThinResponse last;
    ASSERT_TRUE(client.WaitForAny(kWait, last, error)) << error;
    EXPECT_EQ(last.dirname, sentinel.dir) << "an extra reply: " << last.text;
    client.Close();
  }
  EXPECT_EQ(answered, kCycles * kPerCycle);
  ExpectNothingLeftBehind(baseline, "after the cycles");
}

TEST_F(RequestStreamTest, SixteenSecondaryListenersServeTheirOwnRequestsBesideTheMainStream) {
  constexpr int kConnectors = 16;
  const ProcessCounts baseline = Baseline();
  std::atomic<int> launchersDone{0};
  std::atomic<int> streamAnswered{0};

  // The first connector: short connections of three requests each, until every launcher is done.
  std::thread stream([&] {
    int index = 0;
    while (launchersDone.load() < kConnectors) {
      TarvoClient client(agent_->portFile());
      std::string error;
      if (!client.Open(kWait, error)) {
        ADD_FAILURE() << error;
        return;
      }
      std::vector<std::pair<e2e::Request, std::string>> sent;
      for (int i = 0; i < 3; ++i, ++index) {
        const std::string tag = "main" + std::to_string(index);
        sent.emplace_back(NewRequest("echo", {{"tag", tag}}), tag);
        if (!client.Send(sent.back().first.thin, error)) ADD_FAILURE() << error;
      }
      for (const auto& [request, tag] : sent) {
        TarvoThinResponse reply;
        if (!client.WaitForReply(request.dir, kLongWait, reply, error)) {
          ADD_FAILURE() << "main stream: " << error;
          return;
        }
        EXPECT_EQ(e2e::ReplyDocument(reply)["tag"], tag) << reply.text;
        ++streamAnswered;
      }
    }
  });

  std::vector<std::thread> launchers;
  for (int n = 0; n < kConnectors; ++n) {
    launchers.emplace_back([&, n] {
      const std::string secondaryDir = scratch_.Make("secondary" + std::to_string(n));
      const std::string secondaryPortFile = secondaryDir + "/vutengine.port";
      std::string error;
      {
        TarvoClient main(agent_->portFile());
        e2e::Request selection = NewRequest("ping");
        TarvoThinResponse launch;
        if (!main.Open(kWait, error) ||
            !main.Send(TarvoMakeLaunchRequest(secondaryDir, selection.dir, kTarvoCommandFile),
                       error) ||
            !main.WaitForAny(kLongWait, launch, error)) {
          ADD_FAILURE() << "connector " << n << ": " << error;
          ++launchersDone;
          return;
        }
        EXPECT_TRUE(launch.launch && launch.result == "success") << launch.text;
      }
      EXPECT_TRUE(e2e::WaitForPath(secondaryPortFile));
      TarvoClient secondary(secondaryPortFile);
      const std::string tag = "secondary" + std::to_string(n);
      e2e::Request request = NewRequest("echo", {{"tag", tag}});
      TarvoThinResponse reply;
      if (secondary.Open(kWait, error) && secondary.Send(request.thin, error) &&
          secondary.WaitForReply(request.dir, kLongWait, reply, error)) {
        EXPECT_EQ(e2e::ReplyDocument(reply)["tag"], tag) << reply.text;
      } else {
        ADD_FAILURE() << "connector " << n << " at its secondary listener: " << error;
      }
      secondary.Close();
      // One request, then the secondary listener ends and takes its port file with it.
      EXPECT_TRUE(e2e::WaitForPath(secondaryPortFile, false)) << secondaryPortFile;
      ++launchersDone;
    });
  }
  for (std::thread& launcher : launchers) launcher.join();
  stream.join();
  EXPECT_GT(streamAnswered.load(), 0);
  EXPECT_TRUE(PingServed());
  ExpectNothingLeftBehind(baseline, "after sixteen secondary listeners");
}

}  // namespace
}  // namespace hostile
