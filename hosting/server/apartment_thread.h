// The library's own single-threaded apartment for controls created from the multithreaded apartment.
// The library is registered ThreadingModel=Both, so the COM runtime hands an MTA caller the object
// itself, made on the caller's thread; but a control's window, timer, engine hand-off and deferred
// teardown belong to the thread that made it, and an MTA thread may end at any time and runs no
// message loop. Such controls are therefore made on this thread instead, which runs a message loop
// for as long as any of them lives, and the members that drive their session, called from any MTA
// thread, run there.
//
// Threads: RunOnApartment from any thread (it waits); Enter/Leave on the apartment's thread, by each
// control made there (the last Leave ends the thread once its loop regains control). The thread holds
// a reference on the library's module and ends with FreeLibraryAndExitThread, so the library is never
// unloaded beneath its last instructions.
#pragma once

#include <functional>

namespace tavrel {

// True when the calling thread is in the multithreaded apartment (explicitly or implicitly).
bool CallerInMultithreadedApartment();

// Runs fn on the apartment's thread, starting it when none runs, and waits; fn's exception is raised
// here. On the apartment's thread itself, runs fn at once.
void RunOnApartment(const std::function<void()>& fn);

// True on the apartment's thread.
bool OnApartmentThread();

// A control made on the apartment's thread counts itself while it lives.
void EnterApartment();
void LeaveApartment();

} // namespace tavrel
