// send_and_listen: the smallest complete program on the installed engine. It opens an EMI session to
// an SMSC, submits one short message with a delivery notification requested, then listens for a while
// and prints every message and notification the SMSC delivers.
//
//   send_and_listen HOST PORT RECIPIENT TEXT [SECONDS]
//
// A login is made when TAVREL_USER is set; its password is read from TAVREL_PASSWORD (never from the
// command line, which any user can read in the process list). Exit status: 0 when the SMSC accepted
// the message, 1 when it refused it or the link failed, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "emi/delivery_items.h"
#include "emi/emi_session_keeper.h"
#include "platform/dispatcher.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: send_and_listen HOST PORT RECIPIENT TEXT [SECONDS]\n");
    return 2;
  }
  const double seconds = argc == 6 ? std::atof(argv[5]) : 5;

  // Events from the engine reach this thread when it pumps its dispatcher (RunUntil below).
  auto mainThread = tavrel::TDispatcher::ForCurrentThread();
  auto keeper = tavrel::MakeOwned<tavrel::TEMISessionKeeper>(nullptr);
  tavrel::TEMIClient& engine = *keeper->Engine();
  engine.SetParam("IP", argv[1]);
  engine.SetParam("PORT", argv[2]);
  if (const char* user = std::getenv("TAVREL_USER")) {
    engine.SetParam("USER", user);
    const char* password = std::getenv("TAVREL_PASSWORD");
    engine.SetParam("PASSWORD", password ? password : "");
  }

  // Operations from the SMSC (not the answers to ours): 52 a message, 53 a delivery notification.
  // The engine has acknowledged each before it arrives here.
  engine.OnRxCommand = [](tavrel::TComponent*, std::uint8_t ot, std::uint8_t, bool result, const std::string& data) {
    if (result) return;
    try {
      if (ot == 52) {
        const auto item = tavrel::DecodeDeliverySM(data);
        std::printf("message from %s to %s: %s\n", item->SourceNumber.c_str(), item->TargetNumber.c_str(),
                    item->Bin ? "(binary)" : item->Msg.c_str());
      } else if (ot == 53) {
        const auto item = tavrel::DecodeDeliveryNotification(data);
        std::printf("notification about %s: status %d reason %d\n", item->TargetNumber.c_str(), item->Status,
                    item->ReasonCode);
      }
    } catch (const std::exception& e) {
      std::printf("unreadable operation %d: %s\n", ot, e.what());
    }
    std::fflush(stdout);
  };

  try {
    keeper->SetActive(true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot open the session: %s\n", e.what());
    return 1;
  }
  // NT 1 asks for a delivery notification; validity 0 leaves it to the SMSC.
  const tavrel::TDateTime stamp = keeper->Submit(argv[3], "", argv[4], false, 255, 0, 1, 0, 0);
  if (stamp == 0) {
    std::fprintf(stderr, "not submitted: %s\n", keeper->LastErrorText().c_str());
    return 1;
  }
  std::printf("submitted to %s\n", argv[3]);
  std::fflush(stdout);

  mainThread->RunUntil([] { return false; }, static_cast<std::uint32_t>(seconds * 1000));
  keeper->SetActive(false);
  mainThread->ProcessMessages();  // what was acknowledged before the close is handed over here
  return 0;
}
