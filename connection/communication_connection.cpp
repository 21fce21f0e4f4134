#include "connection/communication_connection.h"

#include <algorithm>

namespace tavrel {

int TCommunicationConnection::SendString(const std::string& S) {
  // Logged first: a sink that fails stops the bytes from going out.
  Log(LogChannelTx, S);
  return Write(S.data(), static_cast<int>(S.size()));
}

std::string TCommunicationConnection::ReceiveString(int Count) {
  std::string received(static_cast<std::size_t>(std::max(Count, 0)), '\0');
  const int got = Read(received.data(), static_cast<int>(received.size()));
  // A device reporting an error as a negative count, or more than asked, must not size the result.
  received.resize(static_cast<std::size_t>(std::clamp(got, 0, static_cast<int>(received.size()))));
  Log(LogChannelRx, received);
  return received;
}

TCommRxCharEvent TCommunicationConnection::OnRxChar() const {
  std::lock_guard<std::mutex> lock(FHandlerMutex);
  return FOnRxChar ? *FOnRxChar : TCommRxCharEvent();
}

void TCommunicationConnection::SetOnRxChar(TCommRxCharEvent handler) {
  auto published = handler ? std::make_shared<const TCommRxCharEvent>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(FHandlerMutex);
  FOnRxChar.swap(published);
  // The replaced handler is released after the lock, outside any delivery still holding its copy.
}

void TCommunicationConnection::SetThreadedRxChar(bool value) {
  std::lock_guard<std::mutex> lock(FHandlerMutex);
  FThreadedRxChar.store(value, std::memory_order_release);
}

void TCommunicationConnection::SetOnRxChar(TCommRxCharEvent handler, bool threaded) {
  auto published = handler ? std::make_shared<const TCommRxCharEvent>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(FHandlerMutex);
  FOnRxChar.swap(published);
  FThreadedRxChar.store(threaded, std::memory_order_release);
}

void TCommunicationConnection::SetOnLinkBroken(TLinkBrokenEvent handler) {
  auto published = handler ? std::make_shared<const TLinkBrokenEvent>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(FHandlerMutex);
  FOnLinkBroken.swap(published);
}

void TCommunicationConnection::NotifyLinkBroken() {
  std::shared_ptr<const TLinkBrokenEvent> handler;
  {
    std::lock_guard<std::mutex> lock(FHandlerMutex);
    handler = FOnLinkBroken;
  }
  if (handler) (*handler)(this);
}

TCommunicationConnection::TRxRoute TCommunicationConnection::RxRoute() const {
  std::lock_guard<std::mutex> lock(FHandlerMutex);
  return {FOnRxChar, FThreadedRxChar.load(std::memory_order_acquire)};
}

void TCommunicationConnection::DoRxChar(int Count) {
  // A snapshot, called outside the lock: the handler may replace itself, and a delivery under way
  // keeps the handler it started with alive until it returns.
  std::shared_ptr<const TCommRxCharEvent> handler;
  {
    std::lock_guard<std::mutex> lock(FHandlerMutex);
    handler = FOnRxChar;
  }
  if (handler) (*handler)(this, Count);
}

} // namespace tavrel
