// Components: an owner frees what it owns, a state set tells what the component is going through.
//
// Destruction pattern (used by every class in this tree that derives from TComponent): a component is
// never deleted directly. TComponent::Free() first calls the virtual BeforeDestruction() while the
// object is still whole, so a connection's most-derived DoClose() runs before any destructor does;
// only then is it deleted. TOwned<T> is the unique_ptr that frees this way.
//
// Thread contract: a component and its owned list belong to the thread that created them (the main
// thread). Only the state set may be read from other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

enum TComponentStateFlag : unsigned {
  csReading = 1u << 0,     // properties are being restored from a stream
  csLoading = 1u << 1,     // restored, Loaded() not yet run
  csDesigning = 1u << 2,   // sits in a form designer (the container is in design mode)
  csDestroying = 1u << 3,  // destruction has started (set on the component and everything it owns)
};

class TComponent {
public:
  explicit TComponent(TComponent* owner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The one way to destroy a component (null is allowed).
  static void Free(TComponent* component);

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  std::intptr_t Tag() const { return FTag; }
  void SetTag(std::intptr_t tag) { FTag = tag; }

  unsigned ComponentState() const { return FState.load(std::memory_order_acquire); }
  bool InState(TComponentStateFlag flag) const { return (ComponentState() & flag) != 0; }

  // Restoring from a stream: BeginRead() sets csReading and csLoading; EndRead() clears csReading and
  // then calls Loaded(), which clears csLoading. Descendants that override Loaded() call the base first.
  void BeginRead();
  void EndRead();
  virtual void Loaded();

  // Design mode of this component and, recursively, of everything it owns.
  void SetDesigning(bool designing);

  // Marks this component and, recursively, everything it owns as being destroyed.
  void Destroying();

protected:
  virtual ~TComponent();
  // Runs first in Free(), while the object is whole: marks it destroying. Connections close here.
  virtual void BeforeDestruction();

  void SetStateFlag(TComponentStateFlag flag, bool on);

private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* FOwner;
  std::vector<TComponent*> FComponents;  // owned, freed last-created first
  std::string FName;
  std::intptr_t FTag = 0;
  std::atomic<unsigned> FState{0};  // written on the owning thread, read anywhere
};

struct TComponentDeleter {
  void operator()(TComponent* component) const { TComponent::Free(component); }
};

// Ownership by a plain C++ holder (a test, a tool's main) instead of an owner component.
template <class T>
using TOwned = std::unique_ptr<T, TComponentDeleter>;

template <class T, class... Args>
TOwned<T> MakeOwned(Args&&... args) {
  return TOwned<T>(new T(std::forward<Args>(args)...));
}

} // namespace tavrel
