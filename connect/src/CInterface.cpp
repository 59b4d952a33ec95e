// The C interface (tarvo/connect.h) over the C++ kit: handles that hold the C++ objects, every
// exception turned into a status and the calling thread's last message.
#include "tarvo/connect.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tarvo/connect/Connect.h"

namespace tc = tarvo::connect;

struct tarvo_connect_connection {
  tc::Connection connection;
};
struct tarvo_connect_command {
  tc::Command command;
};
struct tarvo_connect_ticket {
  tc::Ticket ticket;
};
// Owns a Result and gives its attributes index numbers. byIndex points at the nodes of the
// member's own map, not of the parameter, which has been moved from. The nodes stay put as long as
// the map is not changed, so attributes must not be altered after construction, and a copy of this
// struct would point into the original. Indexes follow the map's order, sorted by name: with
// "result" and "errorcode", index 0 is "errorcode".
struct tarvo_connect_result {
  explicit tarvo_connect_result(tc::Result r) : result(std::move(r)) {
    for (const auto& attribute : result.attributes) byIndex.push_back(&attribute);
  }
  tc::Result result;
  std::vector<const std::pair<const std::string, std::string>*> byIndex;
};

namespace {

// One message for each thread, so a failure on one thread does not overwrite what another is about
// to read. Successful calls do not clear it; the status tells whether it is current.
thread_local std::string lastError;

// Copying the message can itself run out of memory. The message is then emptied, so that an older
// one is not taken for this failure, and the status is still returned. Guard calls this from its
// handlers, where a new exception would leave Guard and reach the C caller.
int Fail(int status, const char* what) {
  try {
    lastError = what;
  } catch (...) {
    lastError.clear();
  }
  return status;
}

// Runs body, which returns a status; every exception becomes one.
template <typename Body>
int Guard(Body&& body) {
  try {
    return body();
  } catch (const tc::FailureError& e) {
    return Fail(TARVO_CONNECT_FAILURE, e.what());
  } catch (const tc::NoAgentError& e) {
    return Fail(TARVO_CONNECT_NO_AGENT, e.what());
  } catch (const tc::ForeignListenerError& e) {
    return Fail(TARVO_CONNECT_FOREIGN_LISTENER, e.what());
  } catch (const tc::TimeoutError& e) {
    return Fail(TARVO_CONNECT_TIMEOUT, e.what());
  } catch (const tc::ConnectionLostError& e) {
    return Fail(TARVO_CONNECT_CONNECTION_LOST, e.what());
  } catch (const tc::ProtocolError& e) {
    return Fail(TARVO_CONNECT_PROTOCOL, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(TARVO_CONNECT_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(TARVO_CONNECT_ERROR, e.what());
  } catch (...) {
    return Fail(TARVO_CONNECT_ERROR, "an unknown error");
  }
}

int Missing(const char* what) {
  return Fail(TARVO_CONNECT_INVALID_ARGUMENT, (std::string(what) + " is NULL").c_str());
}

// A Result handed out: a failure document is one too, with its status.
int GiveResult(tc::Result result, tarvo_connect_result** out) {
  // The flag and the message are taken before result is moved into the handle below.
  const bool failure = result.IsFailure();
  std::string what = failure ? tc::FailureError(result).what() : "";
  *out = new tarvo_connect_result(std::move(result));
  return failure ? Fail(TARVO_CONNECT_FAILURE, what.c_str()) : TARVO_CONNECT_OK;
}

// Null stands for a missing result, a missing name or an absent attribute alike. The pointer leads
// into the result's map and lasts as long as the result.
const std::string* Attribute(const tarvo_connect_result* result, const char* name) {
  if (!result || !name) return nullptr;
  auto it = result->result.attributes.find(name);
  return it == result->result.attributes.end() ? nullptr : &it->second;
}

template <typename T, typename Read>
int Typed(const tarvo_connect_result* result, const char* name, T* value, Read read) {
  if (!result) return Missing("result");
  if (!name) return Missing("name");
  if (!value) return Missing("value");
  if (!Attribute(result, name)) {
    return Fail(TARVO_CONNECT_NOT_FOUND, ("no attribute " + std::string(name)).c_str());
  }
  return Guard([&] {
    *value = read(result->result, name);
    return TARVO_CONNECT_OK;
  });
}

std::chrono::milliseconds Ms(long timeout) {
  return std::chrono::milliseconds(timeout);
}

// Sets one attribute of command through set, after the common checks.
template <typename Set>
int SetAttribute(tarvo_connect_command* command, const char* name, Set set) {
  if (!command) return Missing("command");
  if (!name) return Missing("name");
  return Guard([&] {
    set(command->command);
    return TARVO_CONNECT_OK;
  });
}

// Only the context pointer is kept, not what it points to, so the caller must keep that alive for
// as long as the hook may be called.
struct CLogHook {
  tarvo_connect_log_function function;
  void* context;
};

}  // namespace

extern "C" {

const char* tarvo_connect_version(void) {
  return "1.0.0";
}

// There is no default label: a number outside the list drops out of the switch to the last return.
// A new status needs a case here.
const char* tarvo_connect_status_name(int status) {
  switch (status) {
    case TARVO_CONNECT_OK:
      return "TARVO_CONNECT_OK";
    case TARVO_CONNECT_ERROR:
      return "TARVO_CONNECT_ERROR";
    case TARVO_CONNECT_NO_AGENT:
      return "TARVO_CONNECT_NO_AGENT";
    case TARVO_CONNECT_FOREIGN_LISTENER:
      return "TARVO_CONNECT_FOREIGN_LISTENER";
    case TARVO_CONNECT_TIMEOUT:
      return "TARVO_CONNECT_TIMEOUT";
    case TARVO_CONNECT_CONNECTION_LOST:
      return "TARVO_CONNECT_CONNECTION_LOST";
    case TARVO_CONNECT_PROTOCOL:
      return "TARVO_CONNECT_PROTOCOL";
    case TARVO_CONNECT_FAILURE:
      return "TARVO_CONNECT_FAILURE";
    case TARVO_CONNECT_INVALID_ARGUMENT:
      return "TARVO_CONNECT_INVALID_ARGUMENT";
    case TARVO_CONNECT_NOT_FOUND:
      return "TARVO_CONNECT_NOT_FOUND";
    case TARVO_CONNECT_NO_MEMORY:
      return "TARVO_CONNECT_NO_MEMORY";
  }
  return "(no such status)";
}

// The pointer leads into this thread's message, which the next failure on the same thread
// replaces, so a caller that wants to keep the text must copy it. It is an empty string before the
// first failure.
const char* tarvo_connect_last_error(void) {
  return lastError.c_str();
}

// *out is cleared before anything else can fail, so after an error it holds NULL and not an old
// pointer. The other functions that hand out a handle do the same.
int tarvo_connect_open(const char* port_file_dir, long timeout_ms, tarvo_connect_connection** out) {
  if (!out) return Missing("out");
  *out = nullptr;
  return Guard([&] {
    tc::Connection connection =
        tc::Connection::Open(port_file_dir ? port_file_dir : "", Ms(timeout_ms));
    *out = new tarvo_connect_connection{std::move(connection)};
    return TARVO_CONNECT_OK;
  });
}

// Ends the connection but not the handle, which still has to go to tarvo_connect_connection_free.
void tarvo_connect_close(tarvo_connect_connection* connection) {
  if (connection) connection->connection.Close();
}

void tarvo_connect_connection_free(tarvo_connect_connection* connection) {
  delete connection;
}

// A NULL cse is passed on as the empty string; it is not an invalid argument.
int tarvo_connect_set_integration(tarvo_connect_connection* connection, const char* cse) {
  if (!connection) return Missing("connection");
  return Guard([&] {
    connection->connection.SetIntegration(cse ? cse : "");
    return TARVO_CONNECT_OK;
  });
}

int tarvo_connect_set_request_base(tarvo_connect_connection* connection, const char* base) {
  if (!connection) return Missing("connection");
  return Guard([&] {
    connection->connection.SetRequestBase(base ? base : "");
    return TARVO_CONNECT_OK;
  });
}

// 0 stands for a NULL handle; it lies outside the range of real ports, 1 to 65535.
int tarvo_connect_port(const tarvo_connect_connection* connection) {
  return connection ? connection->connection.Address().port : 0;
}

int tarvo_connect_command_new(const char* cname, tarvo_connect_command** out) {
  if (!out) return Missing("out");
  *out = nullptr;
  if (!cname) return Missing("cname");
  return Guard([&] {
    *out = new tarvo_connect_command{tc::Command(cname)};
    return TARVO_CONNECT_OK;
  });
}

// value is checked first, since SetAttribute knows nothing of it. The explicit std::string matters
// for overloading: a bare const char* prefers a bool parameter to a std::string one, because
// pointer to bool is a standard conversion.
int tarvo_connect_command_set(tarvo_connect_command* command, const char* name, const char* value) {
  if (!value) return Missing("value");
  return SetAttribute(command, name, [&](tc::Command& c) { c.Set(name, std::string(value)); });
}

int tarvo_connect_command_set_int(tarvo_connect_command* command, const char* name,
                                  long long value) {
  return SetAttribute(command, name, [&](tc::Command& c) { c.Set(name, value); });
}

int tarvo_connect_command_set_double(tarvo_connect_command* command, const char* name,
                                     double value) {
  return SetAttribute(command, name, [&](tc::Command& c) { c.Set(name, value); });
}

// C has passed an int, so the comparison makes it a real bool and picks the overload for flags: 2
// is set as true, not as the number 2.
int tarvo_connect_command_set_bool(tarvo_connect_command* command, const char* name, int value) {
  return SetAttribute(command, name, [&](tc::Command& c) { c.Set(name, value != 0); });
}

void tarvo_connect_command_free(tarvo_connect_command* command) {
  delete command;
}

int tarvo_connect_call(tarvo_connect_connection* connection, const tarvo_connect_command* command,
                       long timeout_ms, tarvo_connect_result** out) {
  if (!out) return Missing("out");
  *out = nullptr;
  if (!connection) return Missing("connection");
  if (!command) return Missing("command");
  // A failure document that Call returns goes through GiveResult and reaches the caller as a
  // result. Were it thrown as FailureError, Guard would give the same status but *out would stay
  // NULL.
  return Guard([&] {
    return GiveResult(
        connection->connection.Call(command->command, Ms(timeout_ms), tc::CallOptions{false}), out);
  });
}

int tarvo_connect_submit(tarvo_connect_connection* connection, const tarvo_connect_command* command,
                         tarvo_connect_ticket** out) {
  if (!out) return Missing("out");
  *out = nullptr;
  if (!connection) return Missing("connection");
  if (!command) return Missing("command");
  return Guard([&] {
    *out = new tarvo_connect_ticket{connection->connection.Submit(command->command)};
    return TARVO_CONNECT_OK;
  });
}

// The ticket is only read, not used up: after TARVO_CONNECT_TIMEOUT the same one can be passed
// again, and it still has to be freed in the end.
int tarvo_connect_wait(tarvo_connect_connection* connection, const tarvo_connect_ticket* ticket,
                       long timeout_ms, tarvo_connect_result** out) {
  if (!out) return Missing("out");
  *out = nullptr;
  if (!connection) return Missing("connection");
  if (!ticket) return Missing("ticket");
  return Guard([&] {
    return GiveResult(
        connection->connection.Wait(ticket->ticket, Ms(timeout_ms), tc::CallOptions{false}), out);
  });
}

void tarvo_connect_ticket_free(tarvo_connect_ticket* ticket) {
  delete ticket;
}

// The text belongs to the result and ends with it. A NULL result gives an empty string, so the
// return value can be printed without a check.
const char* tarvo_connect_result_root(const tarvo_connect_result* result) {
  return result ? result->result.root.c_str() : "";
}

const char* tarvo_connect_result_path(const tarvo_connect_result* result) {
  return result ? result->result.path.c_str() : "";
}

// NULL means that there is no such attribute, while an attribute with an empty value gives "".
const char* tarvo_connect_result_get(const tarvo_connect_result* result, const char* name) {
  const std::string* value = Attribute(result, name);
  return value ? value->c_str() : nullptr;
}

size_t tarvo_connect_result_attribute_count(const tarvo_connect_result* result) {
  return result ? result->byIndex.size() : 0;
}

int tarvo_connect_result_attribute(const tarvo_connect_result* result, size_t index,
                                   const char** name, const char** value) {
  if (!result) return Missing("result");
  if (!name || !value) return Missing("name or value");
  // Valid indexes run from 0 to the count less one: with two attributes, index 2 is
  // TARVO_CONNECT_NOT_FOUND, and name and value are left as they were.
  if (index >= result->byIndex.size()) {
    return Fail(TARVO_CONNECT_NOT_FOUND,
                ("no attribute at index " + std::to_string(index)).c_str());
  }
  *name = result->byIndex[index]->first.c_str();
  *value = result->byIndex[index]->second.c_str();
  return TARVO_CONNECT_OK;
}

int tarvo_connect_result_is_failure(const tarvo_connect_result* result) {
  return result && result->result.IsFailure() ? 1 : 0;
}

const char* tarvo_connect_result_reason(const tarvo_connect_result* result) {
  return result ? result->result.Reason().c_str() : "";
}

int tarvo_connect_result_get_int(const tarvo_connect_result* result, const char* name,
                                 long long* value) {
  return Typed(result, name, value, [](const tc::Result& r, const char* n) { return r.GetInt(n); });
}

int tarvo_connect_result_get_double(const tarvo_connect_result* result, const char* name,
                                    double* value) {
  return Typed(result, name, value,
               [](const tc::Result& r, const char* n) { return r.GetDouble(n); });
}

// The flag is stored as 1 or 0 in an int, the form in which tarvo_connect_command_set_bool takes
// it.
int tarvo_connect_result_get_bool(const tarvo_connect_result* result, const char* name,
                                  int* value) {
  return Typed(result, name, value,
               [](const tc::Result& r, const char* n) { return r.GetBool(n) ? 1 : 0; });
}

// Ends every string obtained from this result, and lets go of its hold on the request directory.
void tarvo_connect_result_free(tarvo_connect_result* result) {
  delete result;
}

void tarvo_connect_set_log_hook(tarvo_connect_log_function hook, void* context) {
  try {
    // A null function must become an empty hook here. Wrapped in the lambda below it would make a
    // hook that is not empty, and the first record would call through a null pointer.
    if (!hook) {
      tc::SetLogHook(nullptr);
      return;
    }
    CLogHook c{hook, context};
    // c is captured by copy because the local is gone when this function returns, long before the
    // hook is called.
    tc::SetLogHook([c](const tc::LogRecord& record) {
      // The text pointer is good only during the call, so a hook that keeps the line must copy it.
      c.function(c.context, tc::LogEventName(record.event), record.ok ? 1 : 0, record.text.c_str());
    });
  } catch (...) {
    // Out of memory: the hook stays as it was.
  }
}

}  // extern "C"
