/* c-connector: a connector written in C on the connector kit's C interface (tarvo/connect.h). It
   finds the running agent, asks for its status, sends a command with numbers and a flag, sends
   two requests at once, and shows how a failure comes back.

     c-connector [PORT_FILE_DIR]      (default: the agent's default port-file directory)

   Exit status: 0 when every step went as expected, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include <tarvo/connect.h>

/* Prints what failed and says so. */
static int failed(const char* what, int status) {
  fprintf(stderr, "%s: %s: %s\n", what, tarvo_connect_status_name(status),
          tarvo_connect_last_error());
  return 1;
}

static void log_line(void* context, const char* event, int ok, const char* text) {
  (void)context;
  if (!ok) fprintf(stderr, "kit %s: %s\n", event, text);
}

int main(int argc, char** argv) {
  tarvo_connect_connection* agent = NULL;
  tarvo_connect_command* command = NULL;
  tarvo_connect_result* result = NULL;
  tarvo_connect_ticket* tickets[2] = {NULL, NULL};
  long long ms = 0;
  int status, i, rc = 1;

  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    fprintf(stderr, "usage: c-connector [PORT_FILE_DIR]\n");
    return 2;
  }
  tarvo_connect_set_log_hook(log_line, NULL);
  status = tarvo_connect_open(argc == 2 ? argv[1] : NULL, 10000, &agent);
  if (status != TARVO_CONNECT_OK) return failed("open", status);
  tarvo_connect_set_integration(agent, "c-connector");
  printf("agent: port %d\n", tarvo_connect_port(agent));

  /* One request: its document's attributes. */
  tarvo_connect_command_new("status", &command);
  status = tarvo_connect_call(agent, command, 30000, &result);
  tarvo_connect_command_free(command);
  if (status != TARVO_CONNECT_OK) {
    rc = failed("status", status);
    goto done;
  }
  printf("status: registry %s\n", tarvo_connect_result_get(result, "registry"));
  tarvo_connect_result_free(result);
  result = NULL;

  /* Numbers and flags, written as the agent reads them, and read back. */
  tarvo_connect_command_new("sleep", &command);
  tarvo_connect_command_set_int(command, "ms", 20);
  status = tarvo_connect_call(agent, command, 30000, &result);
  tarvo_connect_command_free(command);
  if (status != TARVO_CONNECT_OK) {
    rc = failed("sleep", status);
    goto done;
  }
  status = tarvo_connect_result_get_int(result, "ms", &ms);
  if (status != TARVO_CONNECT_OK || ms != 20) {
    rc = failed("sleep's ms", status);
    goto done;
  }
  printf("slept: %lld ms\n", ms);
  tarvo_connect_result_free(result);
  result = NULL;

  /* Two in flight: the second one's reply comes first. */
  for (i = 0; i < 2; ++i) {
    tarvo_connect_command_new(i == 0 ? "sleep" : "echo", &command);
    tarvo_connect_command_set_int(command, "ms", 300);
    tarvo_connect_command_set_bool(command, "second", i == 1);
    status = tarvo_connect_submit(agent, command, &tickets[i]);
    tarvo_connect_command_free(command);
    if (status != TARVO_CONNECT_OK) {
      rc = failed("submit", status);
      goto done;
    }
  }
  for (i = 1; i >= 0; --i) {
    status = tarvo_connect_wait(agent, tickets[i], 30000, &result);
    if (status != TARVO_CONNECT_OK) {
      rc = failed("wait", status);
      goto done;
    }
    printf("in flight: %s\n", tarvo_connect_result_get(result, "cname"));
    tarvo_connect_result_free(result);
    result = NULL;
  }

  /* A failure document: TARVO_CONNECT_FAILURE, and the document all the same. */
  tarvo_connect_command_new("nosuchcommand", &command);
  status = tarvo_connect_call(agent, command, 30000, &result);
  tarvo_connect_command_free(command);
  if (status != TARVO_CONNECT_FAILURE || !tarvo_connect_result_is_failure(result)) {
    rc = failed("nosuchcommand", status);
    goto done;
  }
  printf("refused: %s\n", tarvo_connect_result_reason(result));
  rc = 0;

done:
  tarvo_connect_result_free(result);
  for (i = 0; i < 2; ++i) tarvo_connect_ticket_free(tickets[i]);
  tarvo_connect_connection_free(agent);
  tarvo_connect_set_log_hook(NULL, NULL);
  return rc;
}
