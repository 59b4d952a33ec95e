// Helpers for the agent's socket, port-file and shared-memory tests: raw loopback peers, a
// replaceable system-call table, directory listings and bounded waits (most of them the tests'
// shared support, named here for these tests).
#pragma once

#include <string>
#include <vector>

#include "agent/agent_test_support.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/held_port.h"
#include "support/loopback.h"
#include "support/raw_client.h"
#include "support/scoped_syscalls.h"
#include "support/wait.h"

namespace nettest {

// Temporary directories and whole-file reads and writes come from the agent tests' support.
using agent_test::ReadAll;
using agent_test::TempDir;
using agent_test::WriteAll;

using test_support::FileExists;
using test_support::Frame;
using test_support::FreePort;
using test_support::HeldPort;
using test_support::LengthHeader;
using test_support::RawClient;
using test_support::ScopedSysCalls;
using test_support::WaitUntil;

// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// Whether 127.0.0.1:port can be bound right now (SO_REUSEADDR, like the server).
bool CanBind(int port);

}  // namespace nettest
