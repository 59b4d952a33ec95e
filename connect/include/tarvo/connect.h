/* The connector kit's C interface, for connectors in C and in every language that calls C
   (ctypes, P/Invoke, a foreign-function interface): the same operations as the C++ kit
   (tarvo/connect/Connect.h) through opaque handles. Every function that can fail returns a status
   (TARVO_CONNECT_OK or an error code); the message of the last failure on the calling thread is
   tarvo_connect_last_error(). No C++ exception leaves the kit.

   Ownership: each handle a function gives (*out) belongs to the caller, who frees it with its
   _free function (NULL is ignored). A string the kit returns stays valid until its handle is
   freed (tarvo_connect_last_error: until the thread's next call of the kit).
   Thread-safety: a connection may be used from any number of threads at once (tarvo_connect_close
   too), as in C++; a command, a result and a ticket by one thread at a time. */
#ifndef TARVO_CONNECT_H
#define TARVO_CONNECT_H

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define TARVO_CONNECT_C_API __attribute__((visibility("default")))
#else
#define TARVO_CONNECT_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tarvo_connect_status {
  TARVO_CONNECT_OK = 0,
  TARVO_CONNECT_ERROR = 1,            /* anything else (a file, a value XML cannot carry, ...) */
  TARVO_CONNECT_NO_AGENT = 2,         /* no port-file directory, port file or listener */
  TARVO_CONNECT_FOREIGN_LISTENER = 3, /* the port belongs to another user, or nobody can tell */
  TARVO_CONNECT_TIMEOUT = 4,          /* no reply in time (a ticket may be waited for again) */
  TARVO_CONNECT_CONNECTION_LOST = 5,  /* the connection ended, or was closed */
  TARVO_CONNECT_PROTOCOL = 6,         /* a reply or document that is not what it must be */
  TARVO_CONNECT_FAILURE = 7,          /* a failure document: *result is set all the same */
  TARVO_CONNECT_INVALID_ARGUMENT = 8, /* a NULL handle or string where one is needed */
  TARVO_CONNECT_NOT_FOUND = 9,        /* no such attribute */
  TARVO_CONNECT_NO_MEMORY = 10
} tarvo_connect_status;

typedef struct tarvo_connect_connection tarvo_connect_connection;
typedef struct tarvo_connect_command tarvo_connect_command;
typedef struct tarvo_connect_result tarvo_connect_result;
typedef struct tarvo_connect_ticket tarvo_connect_ticket;

/* The kit's version ("1.0.0") and a status's name ("TARVO_CONNECT_TIMEOUT"). */
TARVO_CONNECT_C_API const char* tarvo_connect_version(void);
TARVO_CONNECT_C_API const char* tarvo_connect_status_name(int status);
/* What the last call that failed on this thread said ("" when none has). */
TARVO_CONNECT_C_API const char* tarvo_connect_last_error(void);

/* A connection: port_file_dir NULL or "" for the default directory; timeout in milliseconds. */
TARVO_CONNECT_C_API int tarvo_connect_open(const char* port_file_dir, long timeout_ms,
                                           tarvo_connect_connection** out);
/* Ends every wait on it (TARVO_CONNECT_CONNECTION_LOST); the handle stays until freed. */
TARVO_CONNECT_C_API void tarvo_connect_close(tarvo_connect_connection* connection);
TARVO_CONNECT_C_API void tarvo_connect_connection_free(tarvo_connect_connection* connection);
/* The "cse" of every command without one (default "tarvo_connect"), where request directories
   are made, the port it is connected to. */
TARVO_CONNECT_C_API int tarvo_connect_set_integration(tarvo_connect_connection* connection,
                                                      const char* cse);
TARVO_CONNECT_C_API int tarvo_connect_set_request_base(tarvo_connect_connection* connection,
                                                       const char* base);
TARVO_CONNECT_C_API int tarvo_connect_port(const tarvo_connect_connection* connection);

/* A command: its cname, then attributes in order (text, or numbers and flags written as the agent
   reads them). */
TARVO_CONNECT_C_API int tarvo_connect_command_new(const char* cname, tarvo_connect_command** out);
TARVO_CONNECT_C_API int tarvo_connect_command_set(tarvo_connect_command* command, const char* name,
                                                  const char* value);
TARVO_CONNECT_C_API int tarvo_connect_command_set_int(tarvo_connect_command* command,
                                                      const char* name, long long value);
TARVO_CONNECT_C_API int tarvo_connect_command_set_double(tarvo_connect_command* command,
                                                         const char* name, double value);
TARVO_CONNECT_C_API int tarvo_connect_command_set_bool(tarvo_connect_command* command,
                                                       const char* name, int value);
TARVO_CONNECT_C_API void tarvo_connect_command_free(tarvo_connect_command* command);

/* Sends the command and waits for its response document. A failure document gives
   TARVO_CONNECT_FAILURE and sets *out too; every other error leaves *out NULL. */
TARVO_CONNECT_C_API int tarvo_connect_call(tarvo_connect_connection* connection,
                                           const tarvo_connect_command* command, long timeout_ms,
                                           tarvo_connect_result** out);
/* Several in flight: submit, then wait for each ticket (again after TARVO_CONNECT_TIMEOUT). */
TARVO_CONNECT_C_API int tarvo_connect_submit(tarvo_connect_connection* connection,
                                             const tarvo_connect_command* command,
                                             tarvo_connect_ticket** out);
TARVO_CONNECT_C_API int tarvo_connect_wait(tarvo_connect_connection* connection,
                                           const tarvo_connect_ticket* ticket, long timeout_ms,
                                           tarvo_connect_result** out);
/* Freed before its reply was taken, the ticket gives its request up. */
TARVO_CONNECT_C_API void tarvo_connect_ticket_free(tarvo_connect_ticket* ticket);

/* The response document: its root element's name, its path, an attribute (NULL when missing),
   the attributes by index (0 .. count-1, in name order), whether it is a failure and its reason
   ("" when none). */
TARVO_CONNECT_C_API const char* tarvo_connect_result_root(const tarvo_connect_result* result);
TARVO_CONNECT_C_API const char* tarvo_connect_result_path(const tarvo_connect_result* result);
TARVO_CONNECT_C_API const char* tarvo_connect_result_get(const tarvo_connect_result* result,
                                                         const char* name);
TARVO_CONNECT_C_API size_t tarvo_connect_result_attribute_count(const tarvo_connect_result* result);
TARVO_CONNECT_C_API int tarvo_connect_result_attribute(const tarvo_connect_result* result,
                                                       size_t index, const char** name,
                                                       const char** value);
TARVO_CONNECT_C_API int tarvo_connect_result_is_failure(const tarvo_connect_result* result);
TARVO_CONNECT_C_API const char* tarvo_connect_result_reason(const tarvo_connect_result* result);
/* An attribute as a whole number, a number or a flag (1 or 0): TARVO_CONNECT_NOT_FOUND when it
   is missing, TARVO_CONNECT_ERROR when it holds no such value. */
TARVO_CONNECT_C_API int tarvo_connect_result_get_int(const tarvo_connect_result* result,
                                                     const char* name, long long* value);
TARVO_CONNECT_C_API int tarvo_connect_result_get_double(const tarvo_connect_result* result,
                                                        const char* name, double* value);
TARVO_CONNECT_C_API int tarvo_connect_result_get_bool(const tarvo_connect_result* result,
                                                      const char* name, int* value);
TARVO_CONNECT_C_API void tarvo_connect_result_free(tarvo_connect_result* result);

/* The logging hook of every connection (NULL: none): called on the thread of each step with the
   event ("connect", "owner-check", "send", "reply", "timeout", "lost"), whether it went well, a
   line that says what happened and the context given here. */
typedef void (*tarvo_connect_log_function)(void* context, const char* event, int ok,
                                           const char* text);
TARVO_CONNECT_C_API void tarvo_connect_set_log_hook(tarvo_connect_log_function hook, void* context);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_CONNECT_H */
