// What the connector kit exports: only the names of namespace tarvo::connect that its headers
// declare. Everything else in the library is hidden, so that a large host process that links it
// (a CAD plug-in) meets none of its internals.
// Thread-safety: not applicable (a macro).
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TARVO_CONNECT_API __attribute__((visibility("default")))
#else
#define TARVO_CONNECT_API
#endif
