// Guard notes that the compiler checks: clang's thread-safety analysis (-Wthread-safety and
// -Wthread-safety-beta, errors in the project's clang builds) holds every access to a member marked
// QOR_GUARDED_BY to its lock, every call of a function marked QOR_REQUIRES to its caller's lock,
// and the lock order that QOR_ACQUIRED_BEFORE/AFTER names. Other compilers see nothing: the macros
// are empty there.
// A lock must be a type marked QOR_CAPABILITY (QorMutex, QorMutex.h); a scoped lock
// QOR_SCOPED_CAPABILITY (QorMutexLock).
//
// QOR_NO_THREAD_SAFETY_ANALYSIS turns the check off for one function. It is for what the analysis
// cannot follow (a lock taken in one function and let go in another, as around a fork), and each
// use says why beside it.
//
// Thread-safety: macros only.
#pragma once

#if defined(__clang__)
#define QOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QOR_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex").
#define QOR_CAPABILITY(name) QOR_THREAD_ANNOTATION(capability(name))
// On a class: its objects hold a lock from their construction to their destruction.
#define QOR_SCOPED_CAPABILITY QOR_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only while the lock is held.
#define QOR_GUARDED_BY(lock) QOR_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer member: what it points to is read and written only while the lock is held.
#define QOR_PT_GUARDED_BY(lock) QOR_THREAD_ANNOTATION(pt_guarded_by(lock))

// On a lock member: the order in which a thread may hold it with the others named.
#define QOR_ACQUIRED_BEFORE(...) QOR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QOR_ACQUIRED_AFTER(...) QOR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: its caller holds the locks named, or holds none of them.
#define QOR_REQUIRES(...) QOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QOR_EXCLUDES(...) QOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes the lock, lets go of it, or tries to take it (true: taken).
#define QOR_ACQUIRE(...) QOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QOR_RELEASE(...) QOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QOR_TRY_ACQUIRE(...) QOR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// On a function: the check is off for its body (each use says why).
#define QOR_NO_THREAD_SAFETY_ANALYSIS QOR_THREAD_ANNOTATION(no_thread_safety_analysis)
