#include "connection/connection.h"

#include "platform/string_table.h"

namespace tavrel {

void TConnection::SetActive(bool value) {
  // While the properties are restored the wish is only remembered, so that the open runs in Loaded()
  // with the address, port and events already in place. A false value must not cancel it.
  if (InState(csReading)) {
    if (value) FStreamedActive = true;
    return;
  }
  if (value == Active()) return;

  if (value) {
    DoBeforeOpen();
    try {
      DoOpen();
    } catch (...) {
      // DoClose copes with a half-open resource; an exception it raises replaces DoOpen's.
      DoClose();
      throw;
    }
    FActive.store(true, std::memory_order_release);
    DoAfterOpen();
  } else {
    // A component being torn down has handlers that may already point at freed objects.
    const bool destroying = InState(csDestroying);
    if (!destroying) DoBeforeClose();
    DoClose();
    FActive.store(false, std::memory_order_release);
    if (!destroying) DoAfterClose();
  }
}

void TConnection::CheckInactive() const {
  if (Active()) ConnectError(LoadResString(SConnectionActive));
}

void TConnection::CheckActive() const {
  if (!Active()) ConnectError(LoadResString(SConnectionInactive));
}

void TConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TConnection::DoBeforeOpen() {
  if (BeforeOpen) BeforeOpen(this);
}

void TConnection::DoBeforeClose() {
  if (BeforeClose) BeforeClose(this);
}

void TConnection::DoAfterOpen() {
  if (AfterOpen) AfterOpen(this);
}

void TConnection::DoAfterClose() {
  if (AfterClose) AfterClose(this);
}

void TConnection::ConnectError(const std::string& message) const {
  throw EConnectError(message);
}

void TConnection::BeforeDestruction() {
  TComponent::BeforeDestruction();
  // Runs inside Free(), which an owner's destructor or a unique_ptr deleter calls: an exception
  // leaving here would terminate the process, and the object is released either way.
  try {
    Close();
  } catch (...) {
  }
}

} // namespace tavrel
