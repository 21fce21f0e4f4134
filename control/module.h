// The library module: its handle and file name, and the count that decides whether it may unload.
//
// The count is the number of live objects the library has handed out (controls, pages, items, list
// views) plus the class-factory locks. Any thread changes it (objects of the "Both" threading model
// die where their last reference is released).
#pragma once

#include <windows.h>

#include <string>

namespace tavrel {

// The module that holds this code (the library, or a test program linking the same sources).
HMODULE ThisModule();
// Full file name of ThisModule().
std::wstring ThisModuleFileName();

void ServerLock();
void ServerUnlock();
LONG ServerLockCount();

// A member of every object the library hands out: counts the object while it lives.
class TServerObjectRef {
public:
  TServerObjectRef() { ServerLock(); }
  TServerObjectRef(const TServerObjectRef&) = delete;
  TServerObjectRef& operator=(const TServerObjectRef&) = delete;
  ~TServerObjectRef() { ServerUnlock(); }
};

} // namespace tavrel
