// TRequestTable: a session's outstanding requests, keyed by TRN and OT.
//
// A request is held under its key from just before its frame is written until it ends; the reader
// thread routes each result frame to the requests held under the result's key, and a result that
// none of them takes goes on as any received frame does (the backlog, the host). The holders are
// the engine's one-at-a-time command (login, keepalive, Submit, TestConnection) and the windowed
// submitter, one key per message in its window. Several holders may share a TRN (the engine's
// commands all use 00, a session keeper's keepalive beside a host's Submit, and a full window uses
// 00 too): each is offered the result in the order they took the key, and an owner that finds it is
// not its answer (an ACK naming another recipient) passes it on.
//
// Threads: Hold and Release from any thread, also under an owner's own lock: the table's lock is a
// leaf, never held while an owner is called. Route on the reader thread. Detach from the owner's
// thread, under no lock that its TakeAnswer takes: it waits for a call under way.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "emi/frame.h"

namespace tavrel {

class TRequestOwner {
public:
  // Reader thread: a result under a key this owner holds (or held a moment ago). True takes it;
  // false passes it on.
  virtual bool TakeAnswer(const TEmiFrame& Frame) = 0;
  // Reader thread, under no lock of the table: the answers of one read that this owner took are all
  // in (see TRequestTable::EndBatch). Only for an owner made with TellAtEndOfRead, which may tell its
  // waiters once here instead of per answer; its Detach then also waits for the end of the read, so
  // it must not be detached by a thread that the reader may wait for (a log sink's, say).
  virtual void RoutingEnded() {}

protected:
  explicit TRequestOwner(bool TellAtEndOfRead = false) : FTellAtEndOfRead(TellAtEndOfRead) {}
  ~TRequestOwner() = default;
  TRequestOwner(const TRequestOwner&) = delete;
  TRequestOwner& operator=(const TRequestOwner&) = delete;

private:
  friend class TRequestTable;
  const bool FTellAtEndOfRead;
  int FRouting = 0;  // calls of TakeAnswer under way, and a read's end to tell: under the table's lock
};

class TRequestTable {
public:
  // Holds the key for Owner. False when kHoldersPerTRN owners hold that TRN already: the request
  // must then not be written, as no answer would reach it.
  bool Hold(std::uint8_t TRN, std::uint8_t OT, TRequestOwner& Owner);
  void Release(std::uint8_t TRN, std::uint8_t OT, TRequestOwner& Owner);
  // Releases every key of Owner and waits until no TakeAnswer of Owner runs: after it, Owner may go.
  void Detach(TRequestOwner& Owner);
  // Reader thread: offers a result to the holders of its key; true when one took it.
  bool Route(const TEmiFrame& Frame);
  // Reader thread: tells each owner that took an answer since the last call (RoutingEnded). Called
  // after every read, and before the reader may wait for anything (the host, back-pressure): an
  // owner stays attached until then.
  void EndBatch();

private:
  // Far above what a session meets: the windowed submitter and commands on a few threads at once.
  static constexpr int kHoldersPerTRN = 4;
  struct THolder {
    TRequestOwner* Owner = nullptr;
    std::uint8_t OT = 0;
  };

  std::mutex FLock;                  // guards FHolders, FDetaching and the owners' FRouting; a leaf
  std::condition_variable FRouted;   // a call of an owner being detached ended
  int FDetaching = 0;                // Detach calls waiting
  // Owners that took an answer since the last EndBatch, each holding one count of FRouting until
  // then: reader thread only.
  std::array<TRequestOwner*, 4> FBatch{};
  int FBatchCount = 0;
  using THolders = std::array<THolder, kHoldersPerTRN>;  // one TRN's, oldest first, empty ones last
  static void RemoveHolder(THolders& Holders, int Index);

  std::array<THolders, 256> FHolders;  // by TRN
};

} // namespace tavrel
