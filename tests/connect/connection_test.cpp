// One connection, several requests in flight from several threads, against a stand-in listener
// whose script decides the order and the shape of the replies.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_listener.h"
#include "framework/scoped_temp_dir.h"
#include "support/files.h"
#include "support/os.h"
#include "tarvo/connect/Connect.h"

namespace kit = tarvo::connect;
using connect_test::Document;
using connect_test::FakeListener;
using connect_test::Received;
using namespace std::chrono_literals;

namespace {

constexpr auto kLong = 30s;  // only a hang reaches it

class ConnectionTest : public ::testing::Test {
 protected:
  kit::Connection Open() {
    kit::Connection connection = kit::Connection::Open(run_.path(), kLong);
    connection.SetRequestBase(requests_.path());
    return connection;
  }
  static bool Exists(const std::string& path) { return test_support::FileExists(path); }

  ScopedTempDir run_;
  ScopedTempDir requests_;
  // Built from run_'s path, so run_ must stay declared above it. Members go in reverse order,
  // which also ends the listener before its directory is removed.
  FakeListener listener_{run_.path()};
};

// The echo of the stand-in: the command's "n" comes back in its response document.
std::string EchoOf(const Received& request) {
  return Document("result=\"success\" cname=\"echo\" n=\"" + request.Attribute("n") + "\"");
}

// The script takes all eight requests before it answers one, so every call is in flight at once.
// Whichever thread reads a reply must pass it to the thread whose request it names.
TEST_F(ConnectionTest, RepliesInAnyOrderReachTheThreadThatWaitsForThem) {
  constexpr int kThreads = 8;
  listener_.Serve([](FakeListener& l) {
    std::vector<Received> requests(kThreads);
    // An ASSERT that fails in a script returns from the script alone; the test's own body runs on.
    for (Received& r : requests) ASSERT_TRUE(l.Read(r));
    // Last asked, first answered; each reply may find another thread reading.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) l.Answer(*it, EchoOf(*it));
  });
  kit::Connection connection = Open();
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kThreads; ++i) {
    answers.push_back(std::async(std::launch::async, [&connection, i] {
      return connection.Call(kit::Command("echo").Set("n", std::to_string(i)), kLong).Get("n");
    }));
  }
  // Each call must get its own number back: thread 0 asks with "0", and a reply handed to the
  // wrong thread would show another number here.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[i].get(), std::to_string(i));
}

// The script holds both replies until the first wait has timed out. By then the thread waiting for
// the second ticket must have taken over the reading, or its reply would lie unread until kLong.
TEST_F(ConnectionTest, AReaderWhoseTimeRunsOutHandsTheReadingOnAndItsTicketStaysValid) {
  std::promise<void> firstTimedOut;
  std::shared_future<void> timedOut = firstTimedOut.get_future().share();
  listener_.Serve([timedOut](FakeListener& l) {
    Received first, second;
    ASSERT_TRUE(l.Read(first));
    ASSERT_TRUE(l.Read(second));
    timedOut.wait();
    l.Answer(second, EchoOf(second));  // only a thread that took over the reading sees it
    l.Answer(first, EchoOf(first));
  });
  kit::Connection connection = Open();
  kit::Ticket first = connection.Submit(kit::Command("echo").Set("n", "1"));
  kit::Ticket second = connection.Submit(kit::Command("echo").Set("n", "2"));
  auto reader = std::async(std::launch::async, [&] {
    // EXPECT and not ASSERT: the promise below must be kept even when this check fails, since the
    // script waits for it without a time limit.
    EXPECT_THROW(connection.Wait(first, 300ms), kit::TimeoutError);  // reads, then gives up
    firstTimedOut.set_value();
  });
  // Well short of the first wait's 300 ms, so the second wait starts while the first still reads.
  std::this_thread::sleep_for(50ms);  // let the first waiter be the reader
  EXPECT_EQ(connection.Wait(second, kLong).Get("n"), "2");
  // The other thread is done with the first ticket before this one waits for it again. The earlier
  // timeout did not use the ticket up; taking the reply does.
  reader.get();
  EXPECT_EQ(connection.Wait(first, kLong).Get("n"), "1");
  EXPECT_THROW(connection.Wait(first, kLong), kit::Error);  // taken already
}

// Both replies lack the request's own directory: one names another directory, the other is empty.
// With a single request in flight there is no doubt whose they are, so the call ends at once and
// does not wait for its time to run out.
TEST_F(ConnectionTest, AReplyThatNamesNoRequestGoesToTheOnlyOneInFlight) {
  ScopedTempDir agentTemp;
  listener_.Serve([&agentTemp](FakeListener& l) {
    Received r;
    ASSERT_TRUE(l.Read(r));
    // The listener's own failure reply names its temporary directory.
    l.Answer(agentTemp.path(), "Response.xml",
             Document("result=\"failure\"",
                      "<info><reason>Internal error occurred while processing "
                      "request.</reason></info>"));
    ASSERT_TRUE(l.Read(r));
    l.Send("");  // an empty reply: no failure document could be written
  });
  kit::Connection connection = Open();
  try {
    connection.Call(kit::Command("echo"), kLong);
    ADD_FAILURE() << "no failure";
  } catch (const kit::FailureError& e) {
    EXPECT_EQ(e.Reason(), "Internal error occurred while processing request.");
    // The result points to the directory that the reply named, not to the one made for the
    // request.
    EXPECT_EQ(e.GetResult().dir, agentTemp.path());
  }
  // With false in the options a failure comes back as a result; the call above, without options,
  // threw it.
  kit::Result empty = connection.Call(kit::Command("echo"), kLong, kit::CallOptions{false});
  EXPECT_TRUE(empty.IsFailure());
  EXPECT_NE(empty.Reason().find("empty reply"), std::string::npos) << empty.Reason();
}

TEST_F(ConnectionTest, WithSeveralInFlightAnUnmatchedReplyIsToldAboutNotGuessed) {
  ScopedTempDir agentTemp;
  listener_.Serve([&agentTemp](FakeListener& l) {
    Received a, b;
    ASSERT_TRUE(l.Read(a));
    ASSERT_TRUE(l.Read(b));
    // Names neither request's directory while two are in flight, so it could belong to a or to b.
    // The connection counts it and gives it to neither.
    l.Answer(agentTemp.path(), "Response.xml", Document("result=\"failure\""));
    l.Answer(b, EchoOf(b));
  });
  kit::Connection connection = Open();
  kit::Ticket a = connection.Submit(kit::Command("echo").Set("n", "a"));
  kit::Ticket b = connection.Submit(kit::Command("echo").Set("n", "b"));
  EXPECT_EQ(connection.Wait(b, kLong).Get("n"), "b");
  try {
    // The reply to b has been read, and the stray one came before it, so the count is already 1
    // when this short wait runs out.
    connection.Wait(a, 200ms);
    ADD_FAILURE() << "a was answered";
  } catch (const kit::TimeoutError& e) {
    EXPECT_NE(std::string(e.what()).find("1 replies named no request in flight"), std::string::npos)
        << e.what();
  }
}

// The script answers only after it has both requests, so the reply to the dropped ticket arrives
// while the kept one is alone in flight. It must not fall to that one by the rule for replies that
// name no request.
TEST_F(ConnectionTest, TheLateReplyOfAGivenUpTicketIsNotTakenForAnother) {
  listener_.Serve([](FakeListener& l) {
    Received first, second;
    ASSERT_TRUE(l.Read(first));
    ASSERT_TRUE(l.Read(second));
    l.Answer(first, EchoOf(first));
    l.Answer(second, EchoOf(second));
  });
  kit::Connection connection = Open();
  std::string firstDir;
  {
    kit::Ticket given = connection.Submit(kit::Command("echo").Set("n", "given up"));
    // Noted now, because the ticket cannot be asked once it has gone.
    firstDir = given.Dir();
  }  // the ticket goes: its request directory goes with it
  EXPECT_FALSE(Exists(firstDir));
  kit::Ticket kept = connection.Submit(kit::Command("echo").Set("n", "wanted"));
  EXPECT_EQ(connection.Wait(kept, kLong).Get("n"), "wanted");
}

TEST_F(ConnectionTest, TheRequestDirectoryLivesAsLongAsItsResult) {
  listener_.Serve([](FakeListener& l) {
    Received r;
    while (l.Read(r)) l.Answer(r, EchoOf(r));
  });
  kit::Connection connection = Open();
  connection.SetIntegration("my-cad");
  std::string dir;
  {
    kit::Result result = connection.Call(kit::Command("echo").Set("n", "1"), kLong);
    dir = result.dir;
    // rfind with position 0 looks only at the start, so this checks that the directory's path
    // begins with the request base and "request-".
    EXPECT_EQ(dir.rfind(test_support::JoinPath(requests_.path(), "request-"), 0), 0u) << dir;
    std::string why;
    EXPECT_TRUE(test_support::IsOwnersAlone(dir, why)) << why;
    const std::string command = ScopedTempDir::ReadAll(dir + "/Request.xml");
    // The integration's name is added as cse after the command's own attributes.
    EXPECT_NE(command.find("cname=\"echo\" n=\"1\" cse=\"my-cad\""), std::string::npos) << command;
    kit::Result copy = result;  // a copy holds it too
    // Lets go of the first holder. The directory must remain for the copy and go when the copy
    // leaves the block.
    result = kit::Result();
    EXPECT_TRUE(Exists(dir));
  }
  EXPECT_FALSE(Exists(dir));
  {
    kit::Result result = connection.Call(kit::Command("echo").Set("cse", "own"), kLong);
    // A cse that the command sets itself wins over the one from SetIntegration.
    EXPECT_NE(ScopedTempDir::ReadAll(result.dir + "/Request.xml").find("cse=\"own\""),
              std::string::npos);
    // After this the end of the result no longer removes the directory, so the test removes it by
    // hand below.
    result.KeepDirectory();
    dir = result.dir;
  }
  EXPECT_TRUE(Exists(dir));
  kit::RemoveRequestDirectory(dir);
}

// The first reply is only an acceptance that names a file in the request's directory; WaitForFinal
// then waits for that file. The "write" attribute tells the script whether the file ever appears.
TEST_F(ConnectionTest, AnAsynchronousCommandIsFollowedToItsFinalDocument) {
  listener_.Serve([](FakeListener& l) {
    Received r;
    while (l.Read(r)) {
      const std::string final = r.Attribute("final");
      l.Answer(r.dirname, "Accepted.xml",
               Document("result=\"success\" stage=\"accepted\" final=\"" + final + "\""));
      if (r.Attribute("write") == "yes") {
        std::this_thread::sleep_for(100ms);
        // Written under another name and then renamed, so the waiting side finds either no final
        // document or a whole one, never half of it.
        ScopedTempDir::WriteAll(r.dirname + "/Final.part",
                                Document("result=\"success\" stage=\"final\""));
        // A rename that failed would show in the test as a timeout of WaitForFinal.
        std::error_code ignored;
        std::filesystem::rename(std::filesystem::u8path(r.dirname + "/Final.part"),
                                std::filesystem::u8path(r.dirname + "/" + final), ignored);
      }
    }
  });
  kit::Connection connection = Open();
  kit::Result accepted = connection.Call(
      kit::Command("longtask").Set("final", "Final.xml").Set("write", "yes"), kLong);
  EXPECT_EQ(accepted.Get("stage"), "accepted");
  EXPECT_EQ(connection.WaitForFinal(accepted, kLong).Get("stage"), "final");

  kit::Result never =
      connection.Call(kit::Command("longtask").Set("final", "Final.xml").Set("write", "no"), kLong);
  EXPECT_THROW(connection.WaitForFinal(never, 200ms), kit::TimeoutError);

  // "../x" would lead out of the request's directory. It is refused as a protocol error, although
  // kLong would have left plenty of time to wait.
  kit::Result escaping =
      connection.Call(kit::Command("longtask").Set("final", "../x").Set("write", "no"), kLong);
  EXPECT_THROW(connection.WaitForFinal(escaping, kLong), kit::ProtocolError);

  kit::Result plain =
      connection.Call(kit::Command("longtask").Set("final", "F").Set("write", "no"), kLong);
  // The attribute final still names "F", which nobody writes. Without a stage the result already
  // counts as the last one and comes back unchanged.
  plain.attributes.erase("stage");
  EXPECT_EQ(connection.WaitForFinal(plain, kLong).path, plain.path);  // nothing to follow
}

// Two tickets wait in two threads, so one of them reads while the other depends on it. When the
// stream breaks, both must end with ConnectionLostError, not just the reader.
TEST_F(ConnectionTest, ABrokenStreamEndsEveryWait) {
  struct Case {
    const char* label;
    std::function<void(FakeListener&)> answer;
    const char* told;
    bool byTheAgent;  // the agent ended the stream (else the kit gave it up)
  };
  const Case cases[] = {
      {"closed", [](FakeListener& l) { l.CloseClient(); }, "closed the connection", true},
      {"closed in a message",
       [](FakeListener& l) {
         // A message starts with its length in four bytes, highest first: 0x20 announces 32 bytes,
         // but only the 9 of "<response" follow. The size 13 is given because the text starts with
         // zeros, which would otherwise end it. The over-long case sends a length alone,
         // 0x7fffffff, far above 1 MiB.
         l.Send(std::string("\0\0\0\x20<response", 13), false);
         l.CloseClient();
       },
       "in the middle of a reply", true},
      {"over-long message", [](FakeListener& l) { l.Send("\x7f\xff\xff\xff", false); },
       "longer than 1 MiB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own directory and listener, because a case leaves its stream broken.
    ScopedTempDir run;
    FakeListener listener(run.path());
    listener.Serve([&c](FakeListener& l) {
      Received a, b;
      ASSERT_TRUE(l.Read(a));
      ASSERT_TRUE(l.Read(b));
      c.answer(l);
    });
    kit::Connection connection = kit::Connection::Open(run.path(), kLong);
    connection.SetRequestBase(requests_.path());
    kit::Ticket a = connection.Submit(kit::Command("echo"));
    kit::Ticket b = connection.Submit(kit::Command("echo"));
    auto other = std::async(std::launch::async, [&] {
      try {
        connection.Wait(b, kLong);
      } catch (const kit::ConnectionLostError&) {
        return true;
      }
      return false;
    });
    try {
      connection.Wait(a, kLong);
      ADD_FAILURE() << "answered";
    } catch (const kit::ConnectionLostError& e) {
      // The words about a request that may have run are expected only when the agent ended the
      // stream, not when the kit gave it up over a bad length.
      EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
      // Requests that had gone out are never sent again.
      EXPECT_EQ(
          std::string(e.what()).find("may have run, so it is not sent again") != std::string::npos,
          c.byTheAgent)
          << e.what();
    }
    EXPECT_TRUE(other.get());
    EXPECT_FALSE(connection.IsOpen());
    if (c.byTheAgent) {
      // A new request goes out on a new connection (the stand-in listens on).
      EXPECT_NO_THROW(connection.Submit(kit::Command("echo")));
      EXPECT_TRUE(connection.IsOpen());
    } else {
      // After the kit itself gave the stream up, the connection stays closed and does not connect
      // anew.
      EXPECT_THROW(connection.Submit(kit::Command("echo")), kit::ConnectionLostError);
    }
    listener.Join();
  }
}

// All three calls share one connection: a reply that arrives whole but makes no sense fails its
// own call and leaves the stream usable for the next.
TEST_F(ConnectionTest, RepliesThatAreNotThinResponsesAreProtocolErrors) {
  listener_.Serve([](FakeListener& l) {
    Received r;
    ASSERT_TRUE(l.Read(r));
    l.Send("not xml at all");
    ASSERT_TRUE(l.Read(r));
    // The directory is the right one, but the file name climbs out of it, so no document may be
    // read from there.
    l.Send("<response dirname=\"" + r.dirname + "\" filename=\"../../etc/passwd\">x</response>");
    ASSERT_TRUE(l.Read(r));
    l.Answer(r, "<response result=");  // a document that is cut short
  });
  kit::Connection connection = Open();
  // In the script's order: a reply that is no XML, a file name that is refused, and a good reply
  // whose document is broken.
  for (const char* told : {"not well-formed XML", "names no document", "not a well-formed XML"}) {
    try {
      connection.Call(kit::Command("echo"), kLong);
      ADD_FAILURE() << "accepted";
    } catch (const kit::ProtocolError& e) {
      EXPECT_NE(std::string(e.what()).find(told), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConnectionTest, CloseFromAnotherThreadEndsAWait) {
  listener_.Serve([](FakeListener& l) {
    Received r;
    l.Read(r);
    // Keeps the listener's end open, so the wait can only be ended by the Close below.
    l.Read(r);  // until the client goes
  });
  kit::Connection connection = Open();
  kit::Ticket ticket = connection.Submit(kit::Command("sleep"));
  auto waiting = std::async(std::launch::async, [&] { return connection.Wait(ticket, kLong); });
  // Gives the other thread time to be inside its wait before the connection is closed.
  std::this_thread::sleep_for(50ms);
  connection.Close();
  EXPECT_THROW(waiting.get(), kit::ConnectionLostError);
}

TEST(ConnectionOpenTest, APortThatNobodyListensOnIsNamed) {
  ScopedTempDir run;
  int port = 0;
  {
    // The directory still names the port after the listener has gone, as it would after an agent
    // that ended without cleaning up.
    FakeListener gone(run.path());  // its port is free again once it is gone
    port = gone.port();
  }
  try {
    kit::Connection::Open(run.path(), kLong);
    ADD_FAILURE() << "connected";
  } catch (const kit::NoAgentError& e) {
    EXPECT_EQ(e.Reason(), kit::NoAgentReason::kNothingListening);
    EXPECT_NE(
        std::string(e.what()).find("names port " + std::to_string(port) + ", but nothing listens"),
        std::string::npos)
        << e.what();
  }
  try {
    // Asked about the port directly, without the directory, the answer must carry the same reason.
    kit::CheckListenerOwner(port);
    ADD_FAILURE() << "a listener";
  } catch (const kit::NoAgentError& e) {
    EXPECT_EQ(e.Reason(), kit::NoAgentReason::kNothingListening);
  }
}

}  // namespace
