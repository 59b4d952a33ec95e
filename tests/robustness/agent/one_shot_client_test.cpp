// One-shot clients against a real tarvo-agent: a client that sends its requests and then
// half-closes its connection (as `nc -N` does) gets every reply it is owed, then the agent closes
// the connection; the next client is served, and nothing is left behind.
#include <set>
#include <string>
#include <vector>

#include "TarvoThinMessages.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

struct OneShot {
  const char* what;
  std::vector<std::pair<std::string, TarvoCommandAttributes>> commands;  // in the order sent
  std::string after;  // bytes sent after the requests, before the half-close
};

class OneShotClientTest : public HostileAgentTest {};

TEST_F(OneShotClientTest, GetsEveryReplyItIsOwedThenTheConnectionCloses) {
  const ProcessCounts baseline = Baseline();
  const OneShot cases[] = {
      {"one request", {{"ping", {}}}, ""},
      {"a slow request and a quick one in flight", {{"sleep", {{"ms", "300"}}}, {"ping", {}}}, ""},
      {"a request, then a message cut short", {{"ping", {}}}, LengthHeader(100) + "<request"},
  };
  for (const OneShot& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client;
    ASSERT_TRUE(client.Connect(Port()));
    std::set<std::string> owed;  // request directories
    std::string bytes;
    for (const auto& [cname, attributes] : c.commands) {
      const e2e::Request request = NewRequest(cname, attributes);
      owed.insert(request.dir);
      bytes += Frame(request.thin);
    }
    ASSERT_TRUE(client.SendBytes(bytes + c.after));
    ASSERT_TRUE(client.FinishSending());
    while (!owed.empty()) {
      std::string reply;
      ASSERT_TRUE(client.ReadFrame(reply)) << owed.size() << " replies never came";
      const TarvoThinResponse parsed = TarvoParseThinResponse(reply);
      EXPECT_EQ(owed.erase(parsed.dirname), 1u) << "not a reply owed: " << reply;
      EXPECT_EQ(e2e::ReplyDocument(parsed)["result"], "success") << reply;
    }
    EXPECT_TRUE(client.WaitForClose()) << "the agent kept the connection after its last reply";
    EXPECT_TRUE(PingServed()) << "the next client was not served";
    ExpectNothingLeftBehind(baseline, c.what);
  }
}

}  // namespace
}  // namespace hostile
