// The request table: routing by TRN and OT, holders that pass a result on, detaching while the
// reader is inside an owner, and the once-per-read notice.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "emi/format.h"
#include "emi/request_table.h"

namespace tavrel::test {
namespace {

TEmiFrame Result(int TRN, int OT, const std::string& Data) {
  TEmiFrame F;
  ParseFrame((TRN < 10 ? "0" : "") + std::to_string(TRN) + "/00000/R/" + std::to_string(OT) + "/" + Data + "/", F);
  return F;
}

struct TOwner : TRequestOwner {
  TOwner() : TRequestOwner(true) {}
  bool Accept = true;
  int Taken = 0;
  int Ended = 0;
  bool TakeAnswer(const TEmiFrame&) override {
    ++Taken;
    return Accept;
  }
  void RoutingEnded() override { ++Ended; }
};

TEST(RequestTable, RoutesByTRNAndOTOnly) {
  TRequestTable T;
  TOwner A;
  ASSERT_TRUE(T.Hold(7, 51, A));
  struct TCase {
    int TRN, OT;
    std::string Data;
    bool Routed;
  } Cases[] = {
      {7, 51, "A//123:010125120000", true},
      {7, 31, "A//", false},   // another operation under the same TRN
      {8, 51, "A//123:010125120000", false},
      {263, 51, "A//", false},  // a TRN cut to 8 bits (263 -> 7) answers nothing
  };
  for (const auto& C : Cases) EXPECT_EQ(T.Route(Result(C.TRN, C.OT, C.Data)), C.Routed) << C.TRN << "/" << C.OT;
  T.Release(7, 51, A);
  EXPECT_FALSE(T.Route(Result(7, 51, "A//")));
  T.EndBatch();
  T.Detach(A);
}

TEST(RequestTable, HoldersAreAskedInTheOrderTheyHeldTheKey) {
  TRequestTable T;
  TOwner First, Second, Third, Fourth, Fifth;
  ASSERT_TRUE(T.Hold(0, 51, First));
  ASSERT_TRUE(T.Hold(0, 51, Second));
  ASSERT_TRUE(T.Hold(0, 31, Third));
  ASSERT_TRUE(T.Hold(0, 60, Fourth));
  EXPECT_FALSE(T.Hold(0, 51, Fifth));  // four per TRN
  First.Accept = false;                 // not its answer: passed on
  EXPECT_TRUE(T.Route(Result(0, 51, "A//")));
  EXPECT_EQ(First.Taken, 1);
  EXPECT_EQ(Second.Taken, 1);
  Second.Accept = false;
  EXPECT_FALSE(T.Route(Result(0, 51, "A//")));  // nobody's: goes on as an unsolicited result
  T.EndBatch();
  EXPECT_EQ(First.Ended, 0);
  EXPECT_EQ(Second.Ended, 1) << "told once for the read, after its answers";
  for (TOwner* O : {&First, &Second, &Third, &Fourth}) T.Detach(*O);
  EXPECT_TRUE(T.Hold(0, 51, Fifth)) << "detaching freed the places";
  T.Detach(Fifth);
}

TEST(RequestTable, DetachWaitsForTheReaderInsideTheOwnerAndForTheEndOfItsRead) {
  TRequestTable T;
  struct TBlocking : TRequestOwner {
    TBlocking() : TRequestOwner(true) {}
    std::mutex M;
    std::condition_variable Cv;
    bool Inside = false, Release = false;
    bool TakeAnswer(const TEmiFrame&) override {
      std::unique_lock<std::mutex> L(M);
      Inside = true;
      Cv.notify_all();
      Cv.wait(L, [&] { return Release; });
      return true;
    }
  } Owner;
  ASSERT_TRUE(T.Hold(3, 51, Owner));
  std::promise<void> RouteDone;
  std::promise<void> EndRead;
  std::thread Reader([&] {
    T.Route(Result(3, 51, "A//"));
    RouteDone.set_value();
    EndRead.get_future().wait();
    T.EndBatch();
  });
  {
    std::unique_lock<std::mutex> L(Owner.M);
    ASSERT_TRUE(Owner.Cv.wait_for(L, std::chrono::seconds(10), [&] { return Owner.Inside; }));
  }
  std::atomic<bool> Detached{false};
  std::thread Closer([&] {
    T.Detach(Owner);
    Detached = true;
  });
  {
    std::lock_guard<std::mutex> L(Owner.M);
    Owner.Release = true;
    Owner.Cv.notify_all();
  }
  ASSERT_EQ(RouteDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(Detached.load()) << "the owner took an answer of a read that has not ended";
  EndRead.set_value();
  Closer.join();
  Reader.join();
  EXPECT_TRUE(Detached.load());
}

TEST(RequestTable, AnOwnerThatIsNotToldAtTheEndOfTheReadDetachesAtOnce) {
  // The engine's command: detached by its thread as soon as its answer is in, whatever the reader
  // is still doing with the rest of the read.
  struct TCommand : TRequestOwner {
    bool TakeAnswer(const TEmiFrame&) override { return true; }
  } Command;
  TRequestTable T;
  ASSERT_TRUE(T.Hold(0, 51, Command));
  ASSERT_TRUE(T.Route(Result(0, 51, "A//")));
  auto Detached = std::async(std::launch::async, [&] { T.Detach(Command); });
  EXPECT_EQ(Detached.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  T.EndBatch();
}

} // namespace
} // namespace tavrel::test
