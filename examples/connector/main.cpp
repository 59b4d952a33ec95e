// example-connector: a connector written on the Tarvo connector kit. It finds the running agent,
// asks it a few things (one at a time, then several at once from several threads, then an
// asynchronous command), shows how a failure comes back, and prints what it learnt.
//
//   example-connector [PORT_FILE_DIR]      (default: the agent's default port-file directory)
//
// Exit status: 0 when every step went as expected, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <tarvo/connect/Connect.h>

namespace tc = tarvo::connect;

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: example-connector [PORT_FILE_DIR]\n");
    return 2;
  }
  try {
    tc::Connection agent = tc::Connection::Open(argc == 2 ? argv[1] : "");
    agent.SetIntegration("example-connector");  // the "cse" of every command
    std::printf("agent: port %d, process %ld\n", agent.Address().port, agent.Address().pid);

    tc::Result status = agent.Call(tc::Command("status"));
    std::printf("status: registry %s, up %s s\n", status.Get("registry").c_str(),
                status.Get("uptime").c_str());

    // Several requests in flight on one connection, each thread waiting for its own reply.
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 4; ++i) {
      replies.push_back(std::async(std::launch::async, [&agent, i] {
        return agent.Call(tc::Command("echo").Set("n", std::to_string(i))).Get("n");
      }));
    }
    for (int i = 0; i < 4; ++i) {
      if (replies[i].get() != std::to_string(i)) throw tc::Error("a reply went astray");
    }
    std::printf("echo: 4 replies, each to its own request\n");

    // An asynchronous command: accepted at once, its final document later.
    tc::Result accepted =
        agent.Call(tc::Command("longtask").Set("synchronous", "false").Set("ms", "200"));
    tc::Result final = agent.WaitForFinal(accepted, std::chrono::seconds(30));
    std::printf("longtask: %s, then %s\n", accepted.Get("stage").c_str(),
                final.Get("stage").c_str());

    // A failure document comes back as FailureError, with its reason and code.
    try {
      agent.Call(tc::Command("nosuchcommand"));
      std::fprintf(stderr, "example-connector: an unknown command succeeded\n");
      return 1;
    } catch (const tc::FailureError& failure) {
      std::printf("nosuchcommand: refused: %s\n", failure.Reason().c_str());
    }
    return 0;
  } catch (const tc::NoAgentError& e) {
    std::fprintf(stderr, "example-connector: %s (is tarvo-agent running?)\n", e.what());
  } catch (const tc::Error& e) {
    std::fprintf(stderr, "example-connector: %s\n", e.what());
  }
  return 1;
}
