// TInterruptibleInput: the bytes of a file, a pipe, a FIFO or standard input, read by one thread
// while another may end the reading at any moment. A read from a pipe or a terminal can block for
// as long as its writer likes; a program that reads its input beside other work (a campaign that
// submits while it reads, and must stop on Ctrl-C) needs that read to end when it stops.
#pragma once

#include <atomic>
#include <memory>
#include <streambuf>
#include <string>

namespace tavrel {

class TInterruptibleInput : public std::streambuf {
public:
  // Raises Exception (with the system's reason) when Path cannot be opened for reading. Opening a
  // FIFO waits for its writer, as opening one always does.
  static std::unique_ptr<TInterruptibleInput> Open(const std::string& Path);
  // The process's standard input (not closed by the destructor).
  static std::unique_ptr<TInterruptibleInput> StandardInput();
  ~TInterruptibleInput() override;
  TInterruptibleInput(const TInterruptibleInput&) = delete;
  TInterruptibleInput& operator=(const TInterruptibleInput&) = delete;

  // Any thread: the read under way, and every later one, end as the end of the input.
  void Interrupt();
  bool Interrupted() const { return FInterrupted.load(); }
  // A read failed (an interruption is not a failure); the input ended there. Reading thread.
  bool Failed() const { return FFailed; }

  struct TImpl;  // each system's: the descriptor or handle, and what wakes a blocked read

protected:
  int_type underflow() override;

private:
  explicit TInterruptibleInput(std::unique_ptr<TImpl> Impl);
  // Fills FBuffer; 0 at the end (or after Interrupt), -1 on a failure. Reading thread.
  long ReadSome();

  std::unique_ptr<TImpl> FImpl;
  std::atomic<bool> FInterrupted{false};  // set by Interrupt, read by the reading thread
  bool FFailed = false;                   // reading thread only
  char FBuffer[64 * 1024];                // reading thread only: the get area
};

} // namespace tavrel
